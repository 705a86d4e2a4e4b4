// trackcheck's system calls on Windows: wide names underneath, UTF-8 above.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cerrno>
#include <cwchar>
#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>
#include <utility>
#include <string>

#include "trackcheck/system.h"

namespace {

// Converts in two calls, the first only to learn the length. The size is passed explicitly, so no
// terminator is counted and empty text gives an empty string.
std::wstring wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// The -1 makes both counts include the terminator: "abc" measures 4 and the string gets 3
// characters, the final zero landing on the string's own terminator. A count of 1 is empty text
// and 0 a failure; both give "".
std::string utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return "";
    std::string out(static_cast<std::size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    return out;
}

// Must run straight after the call that failed, since a later system call may overwrite the last
// error. A file held open by another program reads as EACCES, and any code not listed as EIO.
void setErrnoFromLastError() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT: errno = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO;
    }
}

bool fileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Access 0 asks for the metadata alone, so files that others hold open can still be
    // identified. The backup flag is what lets a folder be opened, which fileKey needs. Links are
    // followed, so a link gets its target's identity.
    HANDLE file = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool got = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return got;
}

}  // namespace

// The argv passed in is ignored because it has been through the ANSI code page, which cannot hold
// every name. Counting from 1 skips the program's name, and one LocalFree releases the whole
// array.
std::vector<std::string> commandLineArguments(int, char**) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i) out.push_back(utf8(arguments[i]));
    LocalFree(arguments);
    return out;
}

void setUpConsole() {
    SetConsoleOutputCP(CP_UTF8);
}

void failWritesToClosedPipes() {}  // a write to a closed pipe fails already; there is no signal

void writeText(std::FILE* stream, const std::string& text) {
    // Any stream but stderr is judged by the standard output handle, so callers pass only stdout
    // or stderr. The NUL device is a character file as well; it is GetConsoleMode that tells a
    // real console from it.
    HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode;
    if (text.empty() || console == nullptr || console == INVALID_HANDLE_VALUE || GetFileType(console) != FILE_TYPE_CHAR ||
        !GetConsoleMode(console, &mode)) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    std::fflush(stream);  // whatever the C runtime still holds goes first
    const std::wstring utf16 = wide(text);
    DWORD written = 0;
    WriteConsoleW(console, utf16.data(), static_cast<DWORD>(utf16.size()), &written, nullptr);
}

std::FILE* binaryStandardOutput() {
    // Text already buffered goes out under the old mode before the switch. In text mode a CR LF
    // from the recorder would come out as CR CR LF.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    return stdout;
}

std::FILE* openFile(const std::string& path, const char* mode) {
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

std::FILE* createNewFile(const std::string& path) {
    // CREATE_NEW makes the existence check and the creation one step, failing with EEXIST if the
    // name is taken. Share mode 0 keeps other programs from opening the file until it is closed.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        setErrnoFromLastError();
        return nullptr;
    }
    // From here the descriptor owns the handle, and closing the stream closes both. Only when this
    // call fails must the handle be closed directly.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    return _fdopen(fd, "wb");
}

PathKind pathKind(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    // Every failure to read the attributes counts as missing, not just a name that isn't there.
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::directory;
    // A device or a pipe under a file's name (NUL, or /dev/full seen through Wine) is not a disk file.
    HANDLE file = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return PathKind::other;
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    return type == FILE_TYPE_DISK ? PathKind::regularFile : PathKind::other;
}

// Either separator counts, and folder + name always gives the path back: "a\b/c.txt" splits into
// "a\b/" and "c.txt", and a path ending in a separator has an empty name.
PathParts splitPath(const std::string& path) {
    const std::size_t slash = path.find_last_of(pathSeparators);
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string fileKey(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info;
    // Reads info when called, not when defined: first it holds the file's identity, later the
    // folder's. The kind put in front keeps the two sorts of key from ever being equal.
    auto key = [&](const char* kind) {
        return std::string(kind) + std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
               ":" + std::to_string(info.nFileIndexLow);
    };
    if (fileIdentity(path, info)) return key("file ");
    // For a file not made yet, "Out.txt" and "OUT.TXT." in one folder both end as "OUT.TXT" after
    // the folder's identity, so they compare equal.
    const PathParts parts = splitPath(path);
    const std::string folder = parts.folder.empty() ? "." : parts.folder;
    std::wstring name = wide(parts.name);
    // Stored names drop trailing dots and spaces and compare without case.
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
    if (!name.empty())
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()), name.data(),
                      static_cast<int>(name.size()), nullptr, nullptr, 0);
    // With no folder to identify, the path is used just as it was spelled.
    if (!fileIdentity(folder, info)) return "name " + path;
    return key("in ") + " " + utf8(name.c_str());
}

std::uint64_t fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    // The size comes in two 32-bit halves: high 1 and low 0 is 4294967296 bytes. Without the cast
    // the shift would be done in 32 bits.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Looks at the read-only attribute alone; a missing file is not read-only, and a refusal by access
// rights shows only when the file is opened.
bool isReadOnly(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

std::string linkTarget(const std::string& path) {
    return path;  // the rename replaces a link on Windows; links to files are rare there
}

void copyPermissions(const std::string&, std::FILE*) {}  // a new file takes its folder's, as the old one did

std::FILE* openDevice(const std::string& path) {
    return openFile(path, "wb");
}

namespace {

// A set, so that the many files of --split are each added and taken off in logarithmic time.
std::mutex pendingLock;
// Names are kept wide so that the handler can delete them without converting. A name added twice
// has to be taken off twice. Read and changed only under pendingLock.
std::multiset<std::wstring> pendingFiles;
// The moves of a replaceFiles under way, and the first not yet made.
const std::vector<std::pair<std::wstring, std::wstring>>* movesUnderWay = nullptr;
std::size_t nextMove = 0;

// Windows runs this on a thread of its own, so a mutex guards the shared state where POSIX blocks
// signals. Sources the loop has moved are still listed, but their names no longer exist and
// deleting them does nothing.
BOOL WINAPI removePendingFiles(DWORD) {
    // Held to the end: the program's own thread makes no move and no file after this.
    pendingLock.lock();
    // Moves begun as one are finished, so that their targets are all new, not some of each.
    if (movesUnderWay != nullptr)
        for (std::size_t i = nextMove; i < movesUnderWay->size(); ++i)
            MoveFileExW((*movesUnderWay)[i].first.c_str(), (*movesUnderWay)[i].second.c_str(), MOVEFILE_REPLACE_EXISTING);
    for (const std::wstring& path : pendingFiles) DeleteFileW(path.c_str());
    return FALSE;  // and then the default: the program ends
}

void installHandler() {
    // A static's initialiser runs once, so the handler is registered a single time however many
    // files are added.
    static const bool installed = SetConsoleCtrlHandler(removePendingFiles, TRUE);
    (void)installed;
}

}  // namespace

void removeOnInterrupt(const std::string& path) {
    installHandler();
    std::lock_guard<std::mutex> hold(pendingLock);
    pendingFiles.insert(wide(path));
}

void keepOnInterrupt(const std::string& path) {
    const std::wstring name = wide(path);
    std::lock_guard<std::mutex> hold(pendingLock);
    const auto at = pendingFiles.find(name);
    if (at != pendingFiles.end()) pendingFiles.erase(at);
}

// The lock is taken anew for each move, so an interrupt can come in between two of them, and the
// handler then carries on from nextMove.
bool replaceFiles(const std::vector<FileMove>& moves, std::size_t& failedAt) {
    // Converted beforehand, so the handler has only system calls to make. It reads this vector
    // through movesUnderWay, which must be cleared under the lock before the vector goes.
    std::vector<std::pair<std::wstring, std::wstring>> wideMoves;
    wideMoves.reserve(moves.size());
    for (const FileMove& move : moves) wideMoves.emplace_back(wide(move.from), wide(move.to));
    {
        std::lock_guard<std::mutex> hold(pendingLock);
        nextMove = 0;
        movesUnderWay = &wideMoves;
    }
    bool moved = true;
    for (failedAt = 0; failedAt < wideMoves.size() && moved; ++failedAt) {
        std::lock_guard<std::mutex> hold(pendingLock);
        const auto& [from, to] = wideMoves[failedAt];
        moved = MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        if (moved) {
            // Changed in the same hold as the move itself, so the handler never sees a move made
            // but not counted. The source leaves the pending set here too, or a later file of that
            // name could be deleted.
            nextMove = failedAt + 1;
            const auto at = pendingFiles.find(from);
            if (at != pendingFiles.end()) pendingFiles.erase(at);
        } else {
            setErrnoFromLastError();
        }
    }
    std::lock_guard<std::mutex> hold(pendingLock);
    movesUnderWay = nullptr;
    if (moved) return true;
    // The loop steps failedAt once more after a failure: if the second of three moves fails, it
    // leaves the loop as 2 and goes back to 1, the index of that move.
    --failedAt;
    return false;
}

bool canReplace(const std::string& path) {
    // Asks for the right to delete without deleting. This fails when another program has the file
    // open without sharing deletion, the same thing that would stop the rename.
    HANDLE file = CreateFileW(wide(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    // Nothing there to replace, so nothing stands in the way.
    if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) return true;
    setErrnoFromLastError();
    return false;
}

bool replaceFile(const std::string& from, const std::string& to) {
    // Copying is not allowed by these flags, so a move to another volume fails; the new file has
    // to be made on the target's volume.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    setErrnoFromLastError();
    return false;
}

void removeFile(const std::string& path) {
    DeleteFileW(wide(path).c_str());
}

std::string temporaryFolder() {
    wchar_t path[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    // When the buffer is too small the call returns the size it needs, hence the upper check. The
    // result already ends in a backslash, as the fallback to the current folder does.
    return length > 0 && length <= MAX_PATH ? utf8(path) : std::string(".\\");
}

std::FILE* createScratchFile() {
    // CREATE_NEW fails on any name already there, a link included; the system removes the
    // file when its handle closes, also when the program is ended.
    static unsigned made = 0;
    // The process id separates programs running at once, the counter the files of one run, and the
    // tick count a reused id. Only a name already taken is tried again; any other failure ends the
    // search with errno set.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryFolder() + "trackcheck-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++made) + "-" + std::to_string(GetTickCount64()) + ".tmp";
        HANDLE file = CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            setErrnoFromLastError();
            if (errno == EEXIST) continue;
            return nullptr;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(file);
            return nullptr;
        }
        return _fdopen(fd, "w+b");
    }
    return nullptr;
}

std::string documentsFolder() {
    wchar_t* path = nullptr;
    std::string folder;
    if (SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path) == S_OK) folder = utf8(path);
    // Needed whether or not the call succeeded; freeing null does nothing.
    CoTaskMemFree(path);
    return folder;
}

bool consoleClosesWithProgram() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetFileType(input) != FILE_TYPE_CHAR ||
        !GetConsoleMode(input, &mode))
        return false;
    DWORD processes[2];
    // Room for two is enough: the call returns the full count even when the list doesn't fit, and
    // 0 on failure, so 1 means this program alone.
    return GetConsoleProcessList(processes, 2) == 1;  // nobody else, such as a command prompt, shares it
}

void waitForEnter() {
    std::fputs("Press Enter to close this window.", stdout);
    std::fflush(stdout);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Drops keys pressed while the program was working, so that an earlier Enter doesn't close the
    // window unread.
    FlushConsoleInputBuffer(input);
    wchar_t buffer[64];
    DWORD got = 0;
    // A line longer than 64 characters arrives in pieces, so reading goes on until a piece holds
    // the line end. A failed or empty read also ends the wait.
    while (ReadConsoleW(input, buffer, 64, &got, nullptr) && got > 0) {
        if (std::wmemchr(buffer, L'\r', got) || std::wmemchr(buffer, L'\n', got)) break;
    }
}

int currentProcessId() {
    return static_cast<int>(GetCurrentProcessId());
}

void adviseHugePages(void*, std::size_t) {}  // Windows gives large pages only to a privileged process
