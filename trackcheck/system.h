// What trackcheck needs of the operating system, with UTF-8 paths on both builds.
// system_posix.cpp and system_windows.cpp implement it; the build picks one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The arguments as UTF-8; on Windows from the wide command line.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// UTF-8 console output where the console needs telling.
void setUpConsole();

// A write to a pipe or FIFO whose reader has quit fails (EPIPE), to be reported like any
// other failed write, instead of ending the program with its temporary files left behind.
void failWritesToClosedPipes();

// Writes UTF-8 text to stdout or stderr: to a Windows console as UTF-16, so that any name
// shows as it is; anywhere else (a file, a pipe) as the UTF-8 bytes.
void writeText(std::FILE* stream, const std::string& text);

std::FILE* openFile(const std::string& path, const char* mode);

// Standard output for an output's bytes (`--out -`): on Windows switched to binary, so that
// the recorder's CR LF pass unchanged.
std::FILE* binaryStandardOutput();

// Creates a file that must not exist yet. Null (errno set) when it cannot.
std::FILE* createNewFile(const std::string& path);

enum class PathKind { missing, regularFile, directory, other };
PathKind pathKind(const std::string& path);

// What a name reaches, equal for any two names of one file: the file itself where it
// exists, and otherwise its folder and its name as the system would store it.
std::string fileKey(const std::string& path);

// True for a file this user may not write (a read-only file on Windows).
bool isReadOnly(const std::string& path);

// The file's size in bytes, 0 when it cannot be had.
std::uint64_t fileSize(const std::string& path);

// The file a symbolic link leads to, followed to the end; the path itself for any other.
std::string linkTarget(const std::string& path);

// Gives a new file the permissions of the file it will replace.
void copyPermissions(const std::string& from, std::FILE* to);

// Opens a device or FIFO for writing without waiting for a reader: null (errno set) when it
// cannot, with ENXIO for a FIFO that no program reads.
std::FILE* openDevice(const std::string& path);

// Files to remove if the run is interrupted (Ctrl+C, SIGTERM, the console window closed)
// before they are renamed into place or removed.
void removeOnInterrupt(const std::string& path);
void keepOnInterrupt(const std::string& path);

// False (errno set) when a file that exists cannot be replaced now: on Windows, one that
// another program holds open without letting it be deleted.
bool canReplace(const std::string& path);

// Moves from over to, replacing it. False (errno set) on failure.
bool replaceFile(const std::string& from, const std::string& to);

// Moves each from over its to, in order, as one: an interrupt part way through makes the
// rest before the program ends, so that the targets are all old or all new. Each from
// moved is no longer removed on interrupt. False (errno set) at the first that fails, with
// failedAt its index; the moves before it stay made.
struct FileMove {
    std::string from, to;
};
bool replaceFiles(const std::vector<FileMove>& moves, std::size_t& failedAt);
void removeFile(const std::string& path);

// The folder for scratch files, with its last separator.
std::string temporaryFolder();

// A new scratch file in the temporary folder, open to write and read back: a name of its
// own, never a file, FIFO, folder or link already there, and gone once closed or the
// program ends, however it ends. Null (errno set) when it cannot be made.
std::FILE* createScratchFile();

// The user's Documents folder, or "" when there is none.
std::string documentsFolder();

// True when the program has a console of its own that will close with it (started
// from Explorer, or by dropping a file on it) and its standard input is that console.
bool consoleClosesWithProgram();
void waitForEnter();

int currentProcessId();

// Asks for huge pages for a large block, where the system gives them on request (Linux): the
// block is then first touched at a fault every 2 MB rather than every 4 KB. Elsewhere nothing.
void adviseHugePages(void* data, std::size_t bytes);

constexpr char pathSeparators[] = "/\\";

// A path as its folder (with its last separator, or "") and its name.
struct PathParts {
    std::string folder, name;
};
PathParts splitPath(const std::string& path);
