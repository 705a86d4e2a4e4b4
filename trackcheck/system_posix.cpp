// trackcheck's system calls on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include "trackcheck/system.h"

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

void setUpConsole() {}

std::FILE* binaryStandardOutput() {
    return stdout;
}

void failWritesToClosedPipes() {
    signal(SIGPIPE, SIG_IGN);
}

std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* createNewFile(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
}

PathKind pathKind(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return PathKind::missing;
    if (S_ISREG(status.st_mode)) return PathKind::regularFile;
    if (S_ISDIR(status.st_mode)) return PathKind::directory;
    return PathKind::other;
}

PathParts splitPath(const std::string& path) {
    const std::size_t slash = path.find_last_of("/");
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string fileKey(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0)
        return "file " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    // A link to a file not made yet reaches the name it leads to, as a write through it would.
    const PathParts parts = splitPath(linkTarget(path));
    if (stat(parts.folder.empty() ? "." : parts.folder.c_str(), &status) != 0) return "name " + path;
    return "in " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + " " + parts.name;
}

std::uint64_t fileSize(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

bool isReadOnly(const std::string& path) {
    return access(path.c_str(), W_OK) != 0 && errno == EACCES;
}

std::string linkTarget(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) return resolved;
    // A link to a file not made yet: its target, beside the link when relative, through each
    // link on the way (as many as the system itself follows).
    std::string reached = path;
    for (int hop = 0; hop < 40 && lstat(reached.c_str(), &status) == 0 && S_ISLNK(status.st_mode); ++hop) {
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(reached.c_str(), target.data(), target.size());
        if (length <= 0) break;
        target.resize(static_cast<std::size_t>(length));
        reached = target[0] == '/' ? target : splitPath(reached).folder + target;
    }
    return reached;
}

void copyPermissions(const std::string& from, std::FILE* to) {
    struct stat status;
    if (stat(from.c_str(), &status) == 0) fchmod(fileno(to), status.st_mode & 07777);
}

std::FILE* openDevice(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
}

namespace {

// Changed only with the signals held off, so that the handler never sees it half changed.
// A set, so that the many files of --split are each added and taken off in logarithmic time.
std::multiset<std::string>& pendingFiles() {
    static std::multiset<std::string> files;
    return files;
}

// The moves of a replaceFiles under way, and the first not yet made.
const std::vector<FileMove>* volatile movesUnderWay = nullptr;
volatile std::size_t nextMove = 0;

extern "C" void removePendingFiles(int signal) {
    // Moves begun as one are finished, so that their targets are all new, not some of each.
    if (const std::vector<FileMove>* moves = movesUnderWay)
        for (std::size_t i = nextMove; i < moves->size(); ++i) std::rename((*moves)[i].from.c_str(), (*moves)[i].to.c_str());
    for (const std::string& path : pendingFiles()) unlink(path.c_str());
    ::signal(signal, SIG_DFL);
    raise(signal);
}

template <typename Change>
void changePending(Change change) {
    static const bool installed = [] {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, removePendingFiles);
        return true;
    }();
    (void)installed;
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    change(pendingFiles());
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

void removeOnInterrupt(const std::string& path) {
    changePending([&](std::multiset<std::string>& files) { files.insert(path); });
}

void keepOnInterrupt(const std::string& path) {
    changePending([&](std::multiset<std::string>& files) {
        const auto at = files.find(path);
        if (at != files.end()) files.erase(at);
    });
}

bool replaceFiles(const std::vector<FileMove>& moves, std::size_t& failedAt) {
    changePending([&](std::multiset<std::string>&) {
        nextMove = 0;
        movesUnderWay = &moves;
    });
    bool moved = true;
    for (failedAt = 0; failedAt < moves.size() && moved; ++failedAt) {
        moved = std::rename(moves[failedAt].from.c_str(), moves[failedAt].to.c_str()) == 0;
        if (moved) nextMove = failedAt + 1;
    }
    const int error = errno;
    changePending([&](std::multiset<std::string>& files) {
        movesUnderWay = nullptr;
        for (std::size_t i = 0; i < nextMove; ++i) {
            const auto at = files.find(moves[i].from);
            if (at != files.end()) files.erase(at);
        }
    });
    errno = error;
    if (moved) return true;
    --failedAt;
    return false;
}

bool canReplace(const std::string&) {
    return true;  // a rename replaces a file whoever holds it open
}

bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void removeFile(const std::string& path) {
    unlink(path.c_str());
}

void writeText(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') return "/tmp/";
    const std::string path = folder;
    return path.back() == '/' ? path : path + "/";
}

std::FILE* createScratchFile() {
    std::string name = temporaryFolder() + "trackcheck-XXXXXX";
    // mkostemp creates with O_EXCL, which follows no link; the name goes at once, with the
    // signals held off between, so that not even a kill leaves the file behind.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) close(fd);
    return file;
}

std::string documentsFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return "";
    const std::string documents = std::string(home) + "/Documents";
    return pathKind(documents) == PathKind::directory ? documents : home;
}

bool consoleClosesWithProgram() {
    return false;  // a terminal outlives the programs it runs
}

void waitForEnter() {}

int currentProcessId() {
    return static_cast<int>(getpid());
}

void adviseHugePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    // Only whole huge pages inside the block: the advice is for the block alone.
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t from = (start + huge - 1) & ~(huge - 1), to = (start + bytes) & ~(huge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data, (void)bytes;
#endif
}
