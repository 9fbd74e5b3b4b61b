// Whole-file reading and atomic whole-file writing; errors are the operating system's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumbrevane::platform {

// The file's bytes. Throws std::system_error with the operating system's error.
std::string readFile(const std::filesystem::path& file);

// Replaces `file` with `bytes` so that readers see either the old or the new content, never a part.
// Throws std::system_error with the operating system's error; `file` is then left as it was.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

} // namespace lumbrevane::platform
