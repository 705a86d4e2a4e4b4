// appendCoordinate: one whole record appended to trainsXYZ.dat per call.
#include "platform/coordinate_store.h"
#include "recorder/coordinate_format.h"
#include "recorder/recorder.h"

namespace {

const char coordinateFileName[] = "trainsXYZ.dat";

// Where the file ended after this script's last record, or -1 when unknown. Only a
// shortcut: a read of two bytes just before it that gets exactly one byte proves the
// file still ends there, whoever wrote to it since.
std::int64_t knownEnd = -1;

// A file whose last line lacks its break would glue the next record onto it.
// Only the last byte is read, so the cost does not grow with the file. False when
// the file has no size to append at (a FIFO).
bool findEnd(FileHandle file, std::int64_t& end, bool& insideALine) {
    char tail[2];
    if (knownEnd > 0 && readAt(file, tail, 2, knownEnd - 1) == 1) {
        end = knownEnd;
        insideALine = tail[0] != '\n';
        return true;
    }
    end = fileSize(file);
    if (end < 0) return false;
    insideALine = end > 0 && readAt(file, tail, 1, end - 1) == 1 && tail[0] != '\n';
    return true;
}

}  // namespace

void forgetFileEnd() {
    knownEnd = -1;
}

bool appendCoordinate() {
    const FileHandle file = openForAppend(coordinateFileName);
    const NativeVector3 position = GET_ENTITY_COORDS(playerPed, true);
    if (file == noFile) return false;
    if (!lockAppends(file)) {
        closeFile(file);
        return false;
    }

    // CR LF written as such gives the same bytes on every platform.
    char line[2 + maxRecordLength];
    std::size_t length = 0;
    std::int64_t end = -1;
    bool insideALine = false;
    if (!findEnd(file, end, insideALine)) {
        unlockAppends(file);
        closeFile(file);
        return false;
    }
    if (insideALine) {
        line[length++] = '\r';
        line[length++] = '\n';
    }
    length += formatRecord(position.x, position.y, position.z - 1.0f, line + length);

    const bool written = appendAll(file, line, length);
    // A short write leaves a torn line; where it cannot be cut off, the next record starts on a new line.
    if (!written && end >= 0) cutAppendBack(coordinateFileName, end);
    unlockAppends(file);
    const bool closed = closeFile(file);
    knownEnd = (written && end >= 0) ? end + static_cast<std::int64_t>(length) : -1;
    return written && closed;
}
