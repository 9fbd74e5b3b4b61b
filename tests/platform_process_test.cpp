/*
 * Runs real shell commands through run and checks the number it returns, what the child can read
 * and where its output goes; a last test covers how the home folder is found. Two tests redirect
 * this process's own standard descriptors, since the child inherits them, and put them back before
 * the test ends.
 */
#include "platform/process.h"

#include "platform_temp_home.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace lumbrevane::platform {
namespace {

using testenv::TempHome;
namespace fs = std::filesystem;
using ProcessTest = TempHome;

TEST_F(ProcessTest, RunReturnsTheExitStatusOrMinusOneWhenNothingStarted) {
  // Written without execute permission, so a valid script still cannot be started and must give
  // -1.
  write(root / "not-executable", "#!/bin/sh\nexit 0\n");
  struct Case {
    const char* name;
    std::vector<std::string> command;
    int expected;
  };
  const Case cases[] = {
      {"arguments", {"/bin/sh", "-c", "exit 3"}, 3},
      {"one element, no arguments", {"/bin/sh"}, 0}, // sh reads its (empty) script from standard input
      {"failure status", {"/bin/false"}, 1},
      {"arguments passed apart and in order",
       {"/bin/sh", "-c", R"([ $# -eq 2 ] && [ "$1" = "a b" ] && [ "$2" = '$c' ])", "sh", "a b", "$c"}, 0},
      {"ended by a signal", {"/bin/sh", "-c", "kill -TERM $$"}, SIGTERM},
      {"missing program", {(root / "no-such-program").string()}, -1},
      {"not executable", {(root / "not-executable").string()}, -1},
      {"a folder", {root.string()}, -1},
      {"empty command", {}, -1},
  };
  // An empty standard input for the case that reads it.
  int saved = ::dup(0);
  int devNull = ::open("/dev/null", O_RDONLY);
  ::dup2(devNull, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.command), c.expected);
  }
  ::dup2(saved, 0);
  ::close(saved);
  ::close(devNull);
}

// The child reads this process's standard input; what it writes to its output and error output goes nowhere.
TEST_F(ProcessTest, RunSharesStandardInputAndDiscardsOutput) {
  write(root / "input", "hello\n");
  auto captured = root / "captured";
  // Keeps copies of the real descriptors, because dup2 below closes 0, 1 and 2 as it replaces
  // them.
  int savedIn = ::dup(0), savedOut = ::dup(1), savedErr = ::dup(2);
  int in = ::open((root / "input").c_str(), O_RDONLY);
  int out = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);

  // The bracket test comes last, so its result is the shell's exit status: 0 only if the child
  // read "hello". The two echoes would land in captured if output were passed on. The status is
  // checked only after the descriptors are restored, as a failure message would otherwise go into
  // that file too.
  int status = run({"/bin/sh", "-c", R"(read line; echo out; echo err >&2; [ "$line" = hello ])"});

  ::dup2(savedIn, 0);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  for (int fd : {savedIn, savedOut, savedErr, in, out})
    ::close(fd);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read(captured), "");
}

TEST_F(ProcessTest, HomeIsTheVariableElseThePasswordDatabase) {
  EXPECT_EQ(platform::home(), home);

  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  // An empty HOME counts as unset: both this and the removed variable below lead to the password
  // database.
  setEnv("HOME", "");
  EXPECT_EQ(platform::home(), fs::path(pw->pw_dir));
  setEnv("HOME", std::nullopt);
  EXPECT_EQ(platform::home(), fs::path(pw->pw_dir));
}

} // namespace
} // namespace lumbrevane::platform
