#include <fstream>

#include "recorder/coordinate_format.h"
#include "recorder/recorder.h"

namespace {

const char coordinateFileName[] = "trainsXYZ.dat";

// A file whose last line lacks its break would glue the next record onto it.
// Only the last byte is read, so the cost does not grow with the file.
bool endsInsideALine(std::filebuf& file) {
    const auto size = file.pubseekoff(0, std::ios::end, std::ios::in);
    if (size <= 0) return false;
    file.pubseekoff(-1, std::ios::end, std::ios::in);
    const bool inside = file.sgetc() != '\n';
    file.pubseekoff(0, std::ios::end, std::ios::out);  // leave reading, so the write goes out in one piece
    return inside;
}

}  // namespace

bool appendCoordinate() {
    // Binary mode with an explicit CR LF gives the same bytes on every platform, and
    // reads the last byte as it is on disk. Unbuffered, so the record is one write.
    std::filebuf file;
    file.pubsetbuf(nullptr, 0);
    const bool opened =
        file.open(coordinateFileName, std::ios::in | std::ios::out | std::ios::app | std::ios::binary) != nullptr;

    const NativeVector3 position = GET_ENTITY_COORDS(playerPed, true);
    if (!opened) return false;

    char line[2 + maxRecordLength];
    std::size_t length = 0;
    if (endsInsideALine(file)) {
        line[length++] = '\r';
        line[length++] = '\n';
    }
    length += formatRecord(position.x, position.y, position.z - 1.0f, line + length);

    const bool written = file.sputn(line, static_cast<std::streamsize>(length)) == static_cast<std::streamsize>(length);
    const bool closed = file.close() != nullptr;
    return written && closed;
}
