// Fresh folders for tests and benchmarks, each standing in for the game's main folder:
// under the temporary folder, in one folder per process that goes when it is empty.
#pragma once

#include <filesystem>
#include <string>

// Makes an empty folder of that name for this process and enters it.
std::filesystem::path enterFreshFolder(const std::string& name);

// Goes back to `previous` and removes the folder, and this process's folder once empty.
void leaveFreshFolder(const std::filesystem::path& folder, const std::filesystem::path& previous);
