#include "platform/login_item.h"

#include "platform/files.h"
#include "platform/linux/glib.h"
#include "platform/linux/xdg.h"
#include "platform/process.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace lumbrevane::platform::loginItem {
namespace {

namespace fs = std::filesystem;

// The argument by which an autostart launch tells itself from a launch by the user: freedesktop
// autostart passes nothing of its own to the program.
constexpr std::string_view loginMark = "--login-item";

// One argument of an Exec line, quoted by the Desktop Entry Specification's rules.
std::string quoteExecArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
    if (c == '%')
      quoted += '%'; // a lone % would start a field code
  }
  return quoted + '"';
}

// The Exec line's arguments as the desktop will pass them, or none when it cannot be parsed.
std::optional<std::vector<std::string>> execArguments(GKeyFile* entry) {
  glib::String exec(g_key_file_get_string(entry, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
  if (!exec)
    return std::nullopt;
  gchar** raw = nullptr;
  if (!g_shell_parse_argv(exec.get(), nullptr, &raw, nullptr))
    return std::nullopt;
  glib::Strv argv(raw);
  std::vector<std::string> args;
  for (gchar** a = argv.get(); *a; ++a) {
    std::string arg;
    for (const char* p = *a; *p; ++p) {
      arg += *p;
      if (p[0] == '%' && p[1] == '%')
        ++p;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

bool boolean(GKeyFile* entry, const char* key, bool absent) {
  glib::Error error;
  gboolean value = g_key_file_get_boolean(entry, G_KEY_FILE_DESKTOP_GROUP, key, error.out());
  return *error.out() ? absent : value;
}

} // namespace

fs::path entryLocation() { return xdg::configHome() / "autostart" / (std::string(xdg::appId) + ".desktop"); }

Status status() {
  glib::KeyFile entry(g_key_file_new());
  if (!g_key_file_load_from_file(entry.get(), entryLocation().c_str(), G_KEY_FILE_NONE, nullptr))
    return Status::notRegistered;
  // Hidden=true is the freedesktop way to switch an autostart entry off; GNOME's session manager and
  // its settings also use X-GNOME-Autostart-enabled=false.
  if (boolean(entry.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) ||
      !boolean(entry.get(), "X-GNOME-Autostart-enabled", true))
    return Status::notRegistered;
  auto args = execArguments(entry.get());
  if (!args || args->empty())
    return Status::notRegistered;
  std::error_code ec;
  bool thisExecutable = fs::equivalent((*args)[0], executablePath(), ec);
  bool marked = std::find(args->begin() + 1, args->end(), loginMark) != args->end();
  return thisExecutable && marked ? Status::enabled : Status::notRegistered;
}

std::error_code registerApp() {
  fs::path exe = executablePath();
  glib::KeyFile entry(g_key_file_new());
  auto set = [&](const char* key, const std::string& value) {
    g_key_file_set_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, key, value.c_str());
  };
  set(G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  set(G_KEY_FILE_DESKTOP_KEY_NAME, "Lumbrevane");
  set(G_KEY_FILE_DESKTOP_KEY_EXEC, quoteExecArgument(exe.string()) + " " + std::string(loginMark));
  set(G_KEY_FILE_DESKTOP_KEY_TERMINAL, "false");
  set(G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, "true");
  return glib::saveKeyFile(entry.get(), entryLocation());
}

std::error_code unregisterApp() {
  std::error_code ec;
  fs::remove(entryLocation(), ec);
  return ec;
}

bool launchedAtLogin(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == loginMark)
      return true;
  return false;
}

} // namespace lumbrevane::platform::loginItem
