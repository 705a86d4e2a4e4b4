// libFuzzer target: trackcheck's line reader and summary on any bytes. Nothing may crash,
// every line must come out as a record or with a reason, and a line in the recorder's
// own format must read back to the same line through the recorder's formatter.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recorder/coordinate_format.h"
#include "trackcheck/records.h"
#include "trackcheck/track.h"
#include "trackcheck/walk.h"

namespace {

struct Accounting : TrackListener {
    std::uint64_t bad = 0;
    void badLine(std::uint64_t line, const std::string& problem) override {
        if (problem.empty() || line == 0) std::abort();
        ++bad;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TrackOptions options;
    if (size > 0 && data[0] % 2) options.gap = {false, 1.0 + data[0]};
    if (size > 1) options.maxGrade = data[1] % 10 + 0.5, options.minRadius = data[1] + 1.0;
    if (size > 2) {  // the events' options, and a few lines cut
        options.events.dropWalkedBack = data[2] & 1;
        options.events.ignored = data[2] >> 1;
        if (data[2] & 0x80) options.cut = {{data[2] % 7 + 1u, data[2] % 7 + 3u}, {2, 2}};
    }
    Accounting accounting;
    const TrackSummary s = walkText(text, options, &accounting);
    if (accounting.bad != s.badLines) std::abort();
    if (s.records + s.badLines + s.cutLines != s.lines && s.lines != 1) std::abort();  // a UTF-16 file is one reason for all

    // Three floats from the input, formatted as the recorder writes them, read and written again.
    if (size >= 12) {
        float xyz[3];
        std::memcpy(xyz, data, sizeof xyz);
        char line[maxRecordLength];
        const std::string written(line, formatRecord(xyz[0], xyz[1], xyz[2], line));
        TrackPoint point{};
        const std::string_view record(written.data(), written.size() - 2);
        const bool finite = std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]);
        if (parseRecord(record, point) != finite) std::abort();
        if (finite) {
            char again[maxRecordLength];
            const std::string reread(again, formatRecord(static_cast<float>(point.x), static_cast<float>(point.y),
                                                         static_cast<float>(point.z), again));
            if (reread != written) std::abort();
        } else if (checkLine(record, point).find("non-finite") == std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
