// Fresh folders under the temporary folder, one folder per process.
#include "tests/support/fresh_folder.h"

#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// One folder per process; a random name serves where a process id is not portable.
const fs::path& processFolder() {
    static const fs::path folder = fs::temp_directory_path() / ("quillmoor-" + std::to_string(std::random_device{}()));
    return folder;
}

}  // namespace

fs::path enterFreshFolder(const std::string& name) {
    const fs::path path = processFolder() / name;
    fs::remove_all(path);
    fs::create_directories(path);
    fs::current_path(path);
    return path;
}

void leaveFreshFolder(const fs::path& folder, const fs::path& previous) {
    fs::current_path(previous);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove(processFolder(), ignored);  // only once no other folder of this process is left
}

