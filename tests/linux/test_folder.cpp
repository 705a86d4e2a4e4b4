// The fresh-folder fixture.
#include "tests/linux/test_folder.h"

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

void InFreshFolder::SetUp() {
    previous = fs::current_path().string();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path path = fs::temp_directory_path() / ("quillmoor-" + std::to_string(getpid())) / name;
    fs::remove_all(path);
    fs::create_directories(path);
    fs::current_path(path);
    folder = path.string();
}

void InFreshFolder::TearDown() {
    fs::current_path(previous);
    if (HasFailure()) return;  // a failing test leaves its folder to look at
    fs::remove_all(folder);
    std::error_code ignored;
    fs::remove(fs::path(folder).parent_path(), ignored);  // the process's folder, once no test holds one
}

bool fileExists(const std::string& path) {
    return fs::exists(path);
}
