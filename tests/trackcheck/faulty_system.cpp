// trackcheck's POSIX system seam, whole, with a fault table before the calls that can fail:
// the real file is compiled here with those calls renamed, and each name below counts its
// uses and fails the one the table names. Linked in place of the real seam.
#define createNewFile realCreateNewFile
#define openFile realOpenFile
#define createScratchFile realCreateScratchFile
#define canReplace realCanReplace
#define replaceFile realReplaceFile
#define replaceFiles realReplaceFiles
#include "trackcheck/system_posix.cpp"
#undef createNewFile
#undef openFile
#undef createScratchFile
#undef canReplace
#undef replaceFile
#undef replaceFiles

#include <cerrno>
#include <map>

#include "tests/trackcheck/faulty_system.h"

namespace {

struct Armed {
    SystemCall call;
    int nth = 0;  // 0: none armed
    Fault fault;
    bool struck = false;
};
Armed armed{SystemCall::createNewFile, 0, Fault::refused};
std::map<SystemCall, int> uses;

// Counts the use; the fault when this is the use it names.
const Fault* strikes(SystemCall call) {
    if (++uses[call] != armed.nth || armed.call != call) return nullptr;
    armed.struck = true;
    return &armed.fault;
}

// A made file whose writes fail, as on a full disk.
std::FILE* fullDisk(std::FILE* made) {
    if (made == nullptr) return nullptr;
    std::fclose(made);
    return std::fopen("/dev/full", "w");
}

}  // namespace

void armSystemFault(SystemCall call, int nth, Fault fault) {
    uses.clear();
    armed = {call, nth, fault, false};
}

void disarmSystemFaults() { armSystemFault(SystemCall::createNewFile, 0, Fault::refused); }

bool systemFaultStruck() { return armed.struck; }

const char* systemCallName(SystemCall call) {
    switch (call) {
    case SystemCall::createNewFile: return "createNewFile";
    case SystemCall::openFile: return "openFile";
    case SystemCall::createScratchFile: return "createScratchFile";
    case SystemCall::canReplace: return "canReplace";
    case SystemCall::replaceFile: return "replaceFile";
    case SystemCall::replaceFiles: return "replaceFiles";
    }
    return "";
}

std::FILE* createNewFile(const std::string& path) {
    const Fault* fault = strikes(SystemCall::createNewFile);
    if (fault && *fault == Fault::refused) return errno = EACCES, nullptr;
    std::FILE* made = realCreateNewFile(path);
    return fault ? fullDisk(made) : made;
}

std::FILE* openFile(const std::string& path, const char* mode) {
    if (strikes(SystemCall::openFile)) return errno = EACCES, nullptr;
    return realOpenFile(path, mode);
}

std::FILE* createScratchFile() {
    const Fault* fault = strikes(SystemCall::createScratchFile);
    if (fault && *fault == Fault::refused) return errno = EACCES, nullptr;
    std::FILE* made = realCreateScratchFile();
    return fault ? fullDisk(made) : made;
}

bool canReplace(const std::string& path) {
    if (strikes(SystemCall::canReplace)) return errno = EACCES, false;
    return realCanReplace(path);
}

bool replaceFile(const std::string& from, const std::string& to) {
    if (strikes(SystemCall::replaceFile)) return errno = EACCES, false;
    return realReplaceFile(from, to);
}

// The group's moves: a fault fails the last move, the ones before it made.
bool replaceFiles(const std::vector<FileMove>& moves, std::size_t& failedAt) {
    if (moves.empty() || !strikes(SystemCall::replaceFiles)) return realReplaceFiles(moves, failedAt);
    const std::vector<FileMove> before(moves.begin(), moves.end() - 1);
    if (!realReplaceFiles(before, failedAt)) return false;
    failedAt = moves.size() - 1;
    errno = EACCES;
    return false;
}
