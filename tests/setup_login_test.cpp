/*
 * Runs stopOldZELRuzuv, registerLoginItem and uninstall against a temporary home and checks what
 * they leave on disk, in the stored defaults and in the login item's status. The fixture builds
 * the Paths value p from that home, and the tests lay out files, make the calls and look at the
 * result. Folder listings are compared whole, so a stray extra file fails a test just as a missing
 * one does.
 */
#include "setup/setup.h"

#include "platform/defaults.h"
#include "platform/login_item.h"
#include "platform_temp_home.h"

namespace lumbrevane::Setup {
namespace {

namespace defaults = platform::defaults;
namespace loginItem = platform::loginItem;
using testenv::TempHome;
namespace fs = std::filesystem;

class LoginTest : public TempHome {
protected:
  void SetUp() override {
    TempHome::SetUp();
    // home and root are used only after the base set-up has run. The bundle path is merely
    // composed; nothing is created under it.
    p = paths(home, root / "Lumbrevane.app/Contents/Resources");
  }
  fs::path agent() { return home / "Library/LaunchAgents/com.zel.ruzuv-addin.plist"; }
  Paths p;
};

TEST_F(LoginTest, TheLegacyAgentFileIsRemovedWhateverLaunchctlDid) {
  // A Linux desktop has no /bin/launchctl: the bootout cannot start, and the file goes all the same.
  write(agent(), "<plist/>");
  // A neighbour in the same folder shows that one file is removed and the folder is not cleared.
  write(agent().parent_path() / "other.plist", "<plist/>");

  stopOldZELRuzuv(p);

  EXPECT_EQ(list(agent().parent_path()), std::vector<std::string>{"other.plist"});
}

TEST_F(LoginTest, WithoutALegacyAgentFileNothingIsTouched) {
  stopOldZELRuzuv(p);
  EXPECT_EQ(list(home), std::vector<std::string>{});
}

TEST_F(LoginTest, TheLoginItemIsRegisteredOnceAndThenLeftAlone) {
  registerLoginItem();
  ASSERT_EQ(loginItem::status(), loginItem::Status::enabled);

  // Status 1: the entry is not written again, so a line the user added survives.
  std::string entry = read(loginItem::entryLocation()) + "Comment=kept\n";
  write(loginItem::entryLocation(), entry);
  ASSERT_EQ(loginItem::status(), loginItem::Status::enabled);
  registerLoginItem();
  EXPECT_EQ(read(loginItem::entryLocation()), entry);

  // Switched off: registered again.
  write(loginItem::entryLocation(), entry + "Hidden=true\n");
  registerLoginItem();
  EXPECT_EQ(loginItem::status(), loginItem::Status::enabled);
}

TEST_F(LoginTest, UninstallWithNothingInstalledIsQuiet) {
  uninstall(p);
  // The listing of root would also reveal a bundle folder created as a side effect.
  EXPECT_EQ(list(root), (std::vector<std::string>{"home"}));
  EXPECT_EQ(list(home), std::vector<std::string>{});
}

TEST_F(LoginTest, UninstallUndoesTheInstallationAndNothingElse) {
  write(p.manifestDest, "<manifest/>");
  write(p.wefDir / "zel-ruzuv.xml", "old");
  write(agent(), "<plist/>");
  defaults::setString(std::string(stampKey), "2.1-980");
  defaults::setString("other", "kept");
  registerLoginItem();

  uninstall(p);

  EXPECT_EQ(defaults::stringForKey(std::string(stampKey)), std::nullopt);
  EXPECT_EQ(defaults::stringForKey("other"), "kept");
  EXPECT_EQ(loginItem::status(), loginItem::Status::notRegistered);
  EXPECT_FALSE(fs::exists(loginItem::entryLocation()));
  // The legacy manifest and the legacy agent both outlive uninstall, which takes away only the
  // current manifest, the stamp and the login item.
  EXPECT_EQ(list(p.wefDir), std::vector<std::string>{"zel-ruzuv.xml"});
  EXPECT_TRUE(fs::exists(agent()));
}

} // namespace
} // namespace lumbrevane::Setup
