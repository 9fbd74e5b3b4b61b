// The running process and the programs it starts: home folder, own executable, user ID, child processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumbrevane::platform {

// The current user's home folder.
std::filesystem::path home();

// The running program's executable, with symbolic links resolved.
std::filesystem::path executablePath();

// The real user ID of the process.
std::uint32_t getuid();

// Runs the program at command[0] with the remaining elements as its arguments, output and error output
// discarded, standard input shared, and waits for it to end. Returns its exit status (the signal number
// when a signal ended it), or -1 when it could not be started or `command` is empty.
int run(const std::vector<std::string>& command);

} // namespace lumbrevane::platform
