// A test fixture with a fresh temporary HOME and XDG base folders, restored after each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbrevane::testenv {

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lumbrevane-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    home = root / "home";
    configHome = root / "config";
    dataHome = root / "data";
    systemData = root / "system";
    fs::create_directories(home);
    setEnv("HOME", home.string());
    setEnv("XDG_CONFIG_HOME", configHome.string());
    setEnv("XDG_DATA_HOME", dataHome.string());
    setEnv("XDG_DATA_DIRS", systemData.string());
  }

  void TearDown() override {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }

public:
  // Sets (or with none, unsets) a variable until the end of the test.
  void setEnv(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

  static void write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  }

  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The names in a folder, sorted; empty when it does not exist.
  static std::vector<std::string> list(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A desktop entry that GIO accepts as an application.
  static std::string desktopEntry(std::string_view extra = "", std::string_view exec = "/bin/true") {
    return "[Desktop Entry]\nType=Application\nName=Test\nExec=" + std::string(exec) + "\n" + std::string(extra);
  }

  fs::path root, home, configHome, dataHome, systemData;

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace lumbrevane::testenv
