/*
 * Looks up one string in a property list by loading the whole file, parsing it into a tree and
 * copying the value out. Read errors and unsuitable content alike end as an empty optional.
 */
#include "platform/bundle.h"

#include "platform/files.h"

#include <plist/plist.h>

#include <limits>
#include <memory>

namespace lumbrevane::platform {

std::optional<std::string> infoDictionaryString(const std::filesystem::path& infoPlist, const std::string& key) {
  std::string bytes;
  try {
    bytes = readFile(infoPlist);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // The parser takes a 32-bit length; without this check the cast below would turn 4,294,967,297
  // bytes into 1.
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  plist_t root = nullptr;
  // Takes XML and binary property lists alike, as the bundle may hold either.
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
  if (!root || plist_get_node_type(root) != PLIST_DICT)
    return std::nullopt;
  plist_t value = plist_dict_get_item(root, key.c_str());
  if (!value || plist_get_node_type(value) != PLIST_STRING)
    return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(value, &length);
  if (!text)
    return std::nullopt;
  // The text belongs to the tree, so it is copied before owner frees that.
  return std::string(text, static_cast<std::size_t>(length));
}

} // namespace lumbrevane::platform
