// The file calls that appendCoordinate makes, drawn at the platform seam so that each
// record costs as few system calls as the format allows: open, one positioned read,
// one append, close (and on Windows a lock between processes). Linux implements them
// on POSIX descriptors, Windows on file handles.
#pragma once

#include <cstddef>
#include <cstdint>

using FileHandle = std::intptr_t;
constexpr FileHandle noFile = -1;

// Opens a file for reading and appending, created when missing, with no sharing
// restriction on other processes. noFile when it cannot be opened.
FileHandle openForAppend(const char* name);

// Keeps other processes' appends through these calls off the file until unlockAppends.
// False when another process holds them off for longer than a game frame. Readers are
// never held off. On Windows also false, at once, for a pipe (a FIFO seen through Wine),
// whose appends would stall the game: there this is what refuses one.
bool lockAppends(FileHandle file);
void unlockAppends(FileHandle file);

// After an append that failed part-way (a full disk), cuts the file named back to size,
// while the appends are held off, so that it keeps whole lines. False where it cannot.
bool cutAppendBack(const char* name, std::int64_t size);

// The file's size in bytes, or -1; on POSIX also -1 for a pipe, FIFO or socket, whose reads
// and writes could stall the game (on Windows lockAppends has refused those before). readAt
// fails at once on those.
std::int64_t fileSize(FileHandle file);

// Reads up to count bytes at offset, leaving the append position alone. Bytes read, or -1.
std::int64_t readAt(FileHandle file, char* buffer, std::size_t count, std::int64_t offset);

// Writes all of data at the end of the file; false when any of it failed.
bool appendAll(FileHandle file, const char* data, std::size_t size);

// False when the close reports an error (a deferred write that failed).
bool closeFile(FileHandle file);
