/*
 * Registers the test program itself for autostart under the fixture's temporary configuration
 * folder and reads the resulting entry back through GIO. The parsed command must name this
 * executable and carry the argument that launchedAtLogin recognises. Further tests plant entries
 * that must not count and register over them, remove the entry, and block its folder to provoke an
 * error. One test runs another in a copied binary, because the path that gets registered is that
 * of the running program.
 */
#include "platform/login_item.h"

#include "platform/process.h"
#include "platform_temp_home.h"

#include <gio/gdesktopappinfo.h>

namespace lumbrevane::platform::loginItem {
namespace {

using testenv::TempHome;
namespace fs = std::filesystem;
using LoginItemTest = TempHome;

// The command line the desktop runs for the entry, parsed as the desktop parses it.
std::vector<std::string> launchCommand(const fs::path& entry) {
  // GIO returns null for a file it does not accept as an application; the empty result then fails
  // the caller's size check instead of crashing.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (!info)
    return {};
  std::vector<std::string> args;
  gchar** argv = nullptr;
  // Undoes the shell-style quoting of the Exec line. The argument array is set only on success, so
  // it is read and freed only inside this branch.
  if (g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr)) {
    for (gchar** a = argv; *a; ++a)
      args.emplace_back(*a);
    g_strfreev(argv);
  }
  g_object_unref(info);
  return args;
}

TEST_F(LoginItemTest, RegisteringWritesAnAutostartEntryThatStartsThisExecutableMarked) {
  EXPECT_EQ(status(), Status::notRegistered);
  EXPECT_EQ(entryLocation(), configHome / "autostart" / "app.lumbrevane.Lumbrevane.desktop");

  // The result converts to true when it holds an error, so EXPECT_FALSE here means that
  // registering succeeded.
  EXPECT_FALSE(registerApp());

  EXPECT_EQ(status(), Status::enabled);
  auto command = launchCommand(entryLocation());
  ASSERT_EQ(command.size(), 2u);
  EXPECT_EQ(fs::path(command[0]), executablePath());
  // Borrows pointers into the strings of command, which must stay alive and unchanged while argv
  // is in use.
  std::vector<const char*> argv;
  for (const auto& a : command)
    argv.push_back(a.c_str());
  EXPECT_TRUE(launchedAtLogin(int(argv.size()), argv.data()));
  EXPECT_EQ(list(entryLocation().parent_path()), std::vector<std::string>{entryLocation().filename().string()});
}

// The registration test again, run by a copy of this program in a folder whose name needs quoting in an
// Exec line. (No "%": GIO looks for the program before it undoes the "%%" escape, so no GIO desktop can
// start a program whose path holds one.)
TEST_F(LoginItemTest, TheEntryQuotesTheExecutablesPath) {
  // Holds characters special to a shell or an Exec line: spaces, both kinds of quotes, dollar,
  // backticks, backslash, semicolon and ampersand.
  fs::path odd = root / R"(odd "dir" $HOME `x` \z 'q' ;&)";
  fs::create_directories(odd);
  fs::copy_file(executablePath(), odd / "platform_tests");
  // The copy builds its own temporary home and registers its own path, the odd one. Its exit
  // status is 0 when the selected test passes. The filter spells out that test's name, so renaming
  // the test means changing it here too.
  EXPECT_EQ(run({(odd / "platform_tests").string(),
                 "--gtest_filter=LoginItemTest.RegisteringWritesAnAutostartEntryThatStartsThisExecutableMarked"}),
            0);
}

TEST_F(LoginItemTest, OnlyTheAutostartLaunchCarriesTheMark) {
  struct Case {
    std::vector<const char*> argv;
    bool expected;
  };
  const Case cases[] = {
      {{"/x/Lumbrevane"}, false},
      {{"/x/Lumbrevane", "--uninstall"}, false},
      {{"/x/Lumbrevane", "--login-itemx"}, false},
      {{"--login-item"}, false}, // the program's own name is no argument
      {{"/x/Lumbrevane", "-psn_0", "--login-item"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    // The mark must match as a whole argument but may stand anywhere after the program name:
    // "--login-itemx" fails, while "-psn_0" in front of the mark does no harm.
    EXPECT_EQ(launchedAtLogin(int(c.argv.size()), c.argv.data()), c.expected);
  }
}

TEST_F(LoginItemTest, AnEntryCountsOnlyWhenEnabledAndNamingThisExecutableMarked) {
  const std::string exe = executablePath().string();
  struct Case {
    const char* name;
    std::string entry;
  };
  const Case cases[] = {
      {"hidden", desktopEntry("Hidden=true\n", "\"" + exe + "\" --login-item")},
      {"switched off in GNOME", desktopEntry("X-GNOME-Autostart-enabled=false\n", "\"" + exe + "\" --login-item")},
      {"another program", desktopEntry("", "/bin/true --login-item")},
      {"without the mark", desktopEntry("", "\"" + exe + "\"")},
      {"no command", "[Desktop Entry]\nType=Application\nName=X\n"},
      {"broken quoting", desktopEntry("", "\"" + exe)},
      {"not a key file", "garbage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Truncates the file, so each faulty entry replaces the valid one that registerApp left in the
    // round before.
    write(entryLocation(), c.entry);
    EXPECT_EQ(status(), Status::notRegistered);
    EXPECT_FALSE(registerApp());
    EXPECT_EQ(status(), Status::enabled);
  }
}

TEST_F(LoginItemTest, UnregisteringRemovesTheEntry) {
  EXPECT_FALSE(unregisterApp()); // nothing registered: quiet
  registerApp();
  EXPECT_FALSE(unregisterApp());
  EXPECT_FALSE(fs::exists(entryLocation()));
  EXPECT_EQ(status(), Status::notRegistered);
}

TEST_F(LoginItemTest, AFailedRegistrationReportsTheError) {
  // A regular file named "autostart" keeps the folder from being created, which is the cause of
  // the not_a_directory error below.
  write(configHome / "autostart", "a file where the folder belongs");
  EXPECT_EQ(registerApp(), std::errc::not_a_directory);
  EXPECT_EQ(status(), Status::notRegistered);
}

} // namespace
} // namespace lumbrevane::platform::loginItem
