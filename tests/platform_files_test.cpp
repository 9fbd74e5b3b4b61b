/*
 * Checks whole-file reading and atomic writing against real folders on disk. The tests work below
 * root, which the TempHome fixture creates afresh and removes afterwards. They compare the bytes
 * read back or the names left in the folder, so a stray temporary file fails a test just as wrong
 * content does. Failures run from a table of cases and must surface as std::system_error.
 */
#include "platform/files.h"

#include "platform_temp_home.h"

#include <cstring>

namespace lumbrevane::platform {
namespace {

using testenv::TempHome;
namespace fs = std::filesystem;
using FilesTest = TempHome;

TEST_F(FilesTest, AtomicWriteReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  auto file = root / "out" / "file.xml";
  write(file, "an older and longer content that must vanish entirely");
  std::string bytes(200000, 'x');
  bytes[3] = '\0'; // bytes, not text
  bytes.back() = '\n';

  writeFileAtomically(file, bytes);

  EXPECT_EQ(readFile(file), bytes);
  // The listing must match exactly, so a temporary file left beside the target would show up as a
  // second name.
  EXPECT_EQ(list(file.parent_path()), std::vector<std::string>{"file.xml"});
}

TEST_F(FilesTest, AtomicWriteOfNothingCreatesAnEmptyFile) {
  writeFileAtomically(root / "empty", "");
  EXPECT_TRUE(fs::is_regular_file(root / "empty"));
  EXPECT_EQ(readFile(root / "empty"), "");
}

// Each failure carries the operating system's error, its message as what(), and leaves the folder as it was.
TEST_F(FilesTest, FailuresCarryTheSystemErrorAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& dir);
    bool write; // else read
    const char* target;
    std::errc expected;
  };
  const Case cases[] = {
      {"write into a missing folder", [](const fs::path&) {}, true, "missing/target",
       std::errc::no_such_file_or_directory},
      {"write over a folder", [](const fs::path& dir) { TempHome::write(dir / "target" / "inside", "x"); }, true,
       "target", std::errc::is_a_directory},
      {"read a missing file", [](const fs::path&) {}, false, "target", std::errc::no_such_file_or_directory},
      {"read a folder", [](const fs::path& dir) { fs::create_directories(dir / "target"); }, false, "target",
       std::errc::is_a_directory},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases get the folders 0, 1, 2 and 3, so nothing that one prepares can show up in another's
    // listing.
    fs::path dir = root / std::to_string(n++);
    fs::create_directories(dir);
    c.prepare(dir);
    // Taken after prepare, so the case's own "target" folder belongs to the expected state and
    // must survive the failed call.
    auto before = list(dir);
    fs::path target = dir / c.target;
    try {
      if (c.write)
        writeFileAtomically(target, "bytes");
      else
        readFile(target);
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(c.expected));
      // The text must be the bare strerror message; a path or function name put in front of it
      // would fail here.
      EXPECT_STREQ(e.what(), std::strerror(static_cast<int>(c.expected)));
    }
    EXPECT_EQ(list(dir), before);
  }
}

} // namespace
} // namespace lumbrevane::platform
