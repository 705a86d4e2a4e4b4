// The fresh-folder fixture.
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

void InFreshFolder::SetUp() {
    // Read before enterFreshFolder changes the process's current folder, since TearDown has to go
    // back to this one.
    previous = fs::current_path().string();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests carry slashes in their names, which a path would take as nested folders:
    // "All/Suite.Case/0" becomes "All_Suite.Case_0".
    for (char& c : name)
        if (c == '/') c = '_';
    folder = enterFreshFolder(name).string();
}

void InFreshFolder::TearDown() {
    if (HasFailure()) {  // a failing test leaves its folder to look at
        fs::current_path(previous);
        return;
    }
    leaveFreshFolder(folder, previous);
}

bool fileExists(const std::string& path) {
    return fs::exists(path);
}

std::size_t recordedLines() {
    const std::string text = readFile("trainsXYZ.dat");
    std::size_t lines = 0;
    // Counts line feeds, so a last line without one is left out.
    for (char c : text) lines += c == '\n';
    return lines;
}
