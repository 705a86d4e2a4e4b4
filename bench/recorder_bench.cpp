// Benchmarks of the recorder on the Linux build. Each figure is a ratio to a
// baseline measured in the same run, since absolute times drift between runs
// and machines. Prints Google Benchmark's table, then the ratios.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "recorder/coordinate_format.h"
#include "recorder/recorder.h"
#include "sim/sim_host.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/fresh_folder.h"

namespace {

namespace fs = std::filesystem;

struct Position {
    float x, y, z;
};

// Positions as a map's tracks give them: a few thousand units out, a fractional part, z above sea level.
const std::vector<Position>& positions() {
    // The list is built once, on the first call, from the fixed seed 74, so the three formatting
    // benchmarks go through the same positions in the same order and their times can be divided by
    // each other.
    static const std::vector<Position> all = [] {
        std::mt19937 random(74);
        std::uniform_real_distribution<float> across(-5000.0f, 5000.0f);
        std::uniform_real_distribution<float> height(0.0f, 800.0f);
        // The size must stay a power of two and match the mask 1023 in the loops below: index 1023
        // is the last one, and 1024 & 1023 is 0 again.
        std::vector<Position> made(1024);
        for (Position& p : made) p = {across(random), across(random), height(random)};
        return made;
    }();
    return all;
}

void FormatRecord(benchmark::State& state) {
    char line[maxRecordLength];
    std::size_t i = 0;
    for (auto _ : state) {
        const Position& p = positions()[i++ & 1023];
        // DoNotOptimize keeps the returned value alive and ClobberMemory makes the bytes in the
        // buffer count as read; without them the compiler could drop the formatting being timed.
        benchmark::DoNotOptimize(formatRecord(p.x, p.y, p.z, line));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FormatRecord);

void FormatWithSnprintf(benchmark::State& state) {
    // Ample for any float: the largest takes 39 digits, a point, six decimals and a sign, 47
    // characters, so three of them with the separators and the tail stay under 150.
    char line[512];
    std::size_t i = 0;
    for (auto _ : state) {
        const Position& p = positions()[i++ & 1023];
        benchmark::DoNotOptimize(std::snprintf(line, sizeof line, "%f %f %f 0\n", p.x, p.y, p.z));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FormatWithSnprintf);

void FormatWithToChars(benchmark::State& state) {
    char line[512];
    std::size_t i = 0;
    for (auto _ : state) {
        const Position& p = positions()[i++ & 1023];
        char* end = line + sizeof line;
        // to_chars writes no terminator and returns the position after its last character, which
        // is where the separator and then the next number go.
        char* out = std::to_chars(line, end, p.x, std::chars_format::fixed, 6).ptr;
        *out++ = ' ';
        out = std::to_chars(out, end, p.y, std::chars_format::fixed, 6).ptr;
        *out++ = ' ';
        out = std::to_chars(out, end, p.z, std::chars_format::fixed, 6).ptr;
        // Copies three bytes, without the literal's terminator, since nothing reads this line as a
        // C string.
        std::memcpy(out, " 0\n", 3);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FormatWithToChars);

// A fresh folder with the simulated world set up for appendCoordinate and recordPass.
const fs::path benchStart = fs::current_path();

// Sets the globals the recorder works on as well as the folder, so anything that depends on them,
// such as a key held down, has to be set after this call. playerPed is taken from the world only
// once simReset has run.
fs::path prepareFolder(const char* name) {
    const fs::path folder = enterFreshFolder(std::string("bench-") + name);
    simReset();
    simWorld().recordCalls = false;
    worldPlayer(simWorld()) = Character{true, false, false, -1196.75f, -298.104736f, 30.375f};
    playerPed = simWorld().player;
    recordKey = 74;
    return folder;
}

void leaveFolder(const fs::path& folder) {
    leaveFreshFolder(folder, benchStart);
}

void appendOnce() {
    benchmark::DoNotOptimize(appendCoordinate());
}

// A folder holding a trainsXYZ.dat of 100 MB that ends on a line break, made once per
// run (Google Benchmark calls each benchmark several times) and kept to the end.
fs::path largeFolderMade;

// Only the first call builds the file, and that call also goes through prepareFolder and its reset
// of the world. Later calls just return the path, so a caller must choose its current folder
// itself afterwards.
fs::path largeFileFolder() {
    static const fs::path folder = [] {
        const fs::path made = prepareFolder("100mb-file");
        const int fd = open("trainsXYZ.dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> block(1 << 20, ' ');
        // The breaks fall at offsets 0, 36, 72 and so on up to 1048572, which leaves three spaces
        // at the end of each 1048576-byte block.
        for (std::size_t i = 0; i < block.size(); i += 36) block[i] = '\n';
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(write(fd, block.data(), block.size()));
        // The last block ends in spaces, so this single byte is what makes the file end on a line
        // break.
        benchmark::DoNotOptimize(write(fd, "\n", 1));
        close(fd);
        // Tells main which folder to remove; it stays empty when the benchmark that needs the file
        // was not run.
        largeFolderMade = made;
        return made;
    }();
    return folder;
}


// Two contenders alternate in blocks, so that drift in the disk's speed meets both
// alike; the figure is the median of the blocks' ratios. `before` runs untimed ahead of each.
template <typename Setup, typename Measured, typename Baseline>
void interleave(benchmark::State& state, Setup before, Measured measured, Baseline baseline) {
    constexpr int block = 32;
    std::vector<double> ratios;
    for (auto _ : state) {
        // Called outside both timed spans, so a change of folder here costs neither contender
        // anything.
        before(true);
        const auto measuredStart = std::chrono::steady_clock::now();
        for (int i = 0; i < block; ++i) measured();
        const auto measuredEnd = std::chrono::steady_clock::now();
        before(false);
        const auto baselineStart = std::chrono::steady_clock::now();
        for (int i = 0; i < block; ++i) baseline();
        const auto baselineEnd = std::chrono::steady_clock::now();
        const std::chrono::duration<double> m = measuredEnd - measuredStart, b = baselineEnd - baselineStart;
        ratios.push_back(m.count() / b.count());
        // Reports the time of one measured call, not of the block: 32 calls in 64 us give 2 us.
        // The baseline's time is left out, and the benchmarks using this function need
        // UseManualTime for the value to be taken.
        state.SetIterationTime(m.count() / block);
    }
    std::sort(ratios.begin(), ratios.end());
    // Quartiles are picked by index, without interpolation: of 5 sorted ratios they are numbers 1,
    // 2 and 3 counted from 0, and of 4 the median is the upper middle one.
    state.counters["median_ratio"] = ratios[ratios.size() / 2];
    state.counters["p25_ratio"] = ratios[ratios.size() / 4];
    state.counters["p75_ratio"] = ratios[ratios.size() * 3 / 4];
}

// Has the x and y that prepareFolder gives the player, and a z one below its 30.375. The writes
// use sizeof minus 1 to leave out the terminator.
const char benchLine[] = "-1196.750000 -298.104736 29.375000 0\r\n";

void bareAppend() {
    const int fd = open("bare.dat", O_WRONLY | O_APPEND | O_CREAT, 0644);
    benchmark::DoNotOptimize(write(fd, benchLine, sizeof benchLine - 1));
    close(fd);
}

void AppendCoordinateAgainstBare(benchmark::State& state) {
    const fs::path folder = prepareFolder("interleaved");
    interleave(state, [](bool) {}, appendOnce, bareAppend);
    leaveFolder(folder);
}
BENCHMARK(AppendCoordinateAgainstBare)->UseManualTime();

// The floor for any record that checks the file's last byte: the bare calls and one
// positioned read.
void FloorAgainstBare(benchmark::State& state) {
    const fs::path folder = prepareFolder("floor");
    interleave(state, [](bool) {}, [] {
        // Opened for reading too, which pread needs; O_APPEND still sends the write to the end of
        // the file.
        const int fd = open("floor.dat", O_RDWR | O_APPEND | O_CREAT, 0644);
        char tail[2];
        benchmark::DoNotOptimize(pread(fd, tail, 2, 0));
        benchmark::DoNotOptimize(write(fd, benchLine, sizeof benchLine - 1));
        close(fd);
    }, bareAppend);
    leaveFolder(folder);
}
BENCHMARK(FloorAgainstBare)->UseManualTime();

// Both contenders are the same call, and the current folder alone decides which file it appends
// to. The large folder is fetched first because making it enters that folder and resets the world.
// Only the small one is left here, as the large one serves later calls.
void AppendCoordinateLargeAgainstNew(benchmark::State& state) {
    const fs::path large = largeFileFolder();
    const fs::path small = prepareFolder("new-file");
    interleave(state, [&](bool measuring) { fs::current_path(measuring ? large : small); }, appendOnce, appendOnce);
    leaveFolder(small);
}
BENCHMARK(AppendCoordinateLargeAgainstNew)->UseManualTime();

void passWithKey(benchmark::State& state, bool keyDown, const char* name) {
    const fs::path folder = prepareFolder(name);
    worldSetKeyDown(simWorld(), recordKey, keyDown);
    recordPass();  // warm-up: the world's argument buffer, the file
    // Read after the warm-up pass, so that one-time allocations do not count towards the figure
    // per pass.
    const std::size_t before = allocationsSoFar();
    for (auto _ : state) recordPass();
    state.counters["allocs/pass"] =
        static_cast<double>(allocationsSoFar() - before) / static_cast<double>(state.iterations());
    leaveFolder(folder);
}

void IdlePass(benchmark::State& state) {
    passWithKey(state, false, "idle");
}
BENCHMARK(IdlePass);

void RecordingPass(benchmark::State& state) {
    passWithKey(state, true, "recording");
}
BENCHMARK(RecordingPass);

// Keeps each benchmark's time per iteration, and its counters, for the ratio table.
struct Collected {
    double seconds = 0;
    std::map<std::string, double> counters;
};
std::map<std::string, Collected> collected;

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Keyed by the bare function name, without suffixes such as the one for manual time,
            // so that it matches the names in the ratio tables. A later run of the same name
            // overwrites the earlier one.
            Collected& c = collected[run.run_name.function_name];
            c.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            for (const auto& [name, counter] : run.counters) c.counters[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Serves both tables in printRatios. Interleaved rows leave the baseline empty, because their
// ratio comes from the median_ratio counter.
struct Ratio {
    const char* what;
    const char* measured;
    const char* baseline;
    double goal;  // the ratio measured / baseline must not exceed it
    const char* goalText;
};

const Ratio ratios[] = {
    {"line formatting vs snprintf(\"%f %f %f 0\\n\")", "FormatRecord", "FormatWithSnprintf", 0.2, "<= 0.20 (5x faster)"},
    {"line formatting vs std::to_chars fixed, 6", "FormatRecord", "FormatWithToChars", 1.0, "<= 1.00"},
};

void printRatios() {
    std::printf("\n| measurement | measured | baseline | ratio | goal |\n|---|---|---|---|---|\n");
    for (const Ratio& r : ratios) {
        // Leaves out rows whose benchmarks were filtered out; count, unlike operator[], adds no
        // empty entry while asking.
        if (!collected.count(r.measured) || !collected.count(r.baseline)) continue;
        const double measured = collected[r.measured].seconds;
        const double baseline = collected[r.baseline].seconds;
        const double ratio = measured / baseline;
        std::printf("| %s | %.1f ns | %.1f ns | %.3f | %s%s |\n", r.what, measured * 1e9, baseline * 1e9, ratio,
                    r.goalText, ratio <= r.goal ? "" : " (missed)");
    }
    const double floor = collected.count("FloorAgainstBare") ? collected["FloorAgainstBare"].counters["median_ratio"] : 0;
    // A floor of 1.12 gives the text "1.17". substr cuts further digits off, while the comparison
    // uses the full value. The string must outlive the table below, which keeps only a pointer to
    // it.
    const std::string floorGoal = "<= floor + 0.05 = " + std::to_string(floor + 0.05).substr(0, 4);
    const Ratio interleaved[] = {
        {"floor: open/pread/write/close vs open/write/close (interleaved)", "FloorAgainstBare", "", 99, ""},
        {"appendCoordinate vs open/write/close (interleaved)", "AppendCoordinateAgainstBare", "", floor + 0.05,
         floorGoal.c_str()},
        {"append to a 100 MB file vs a new one (interleaved)", "AppendCoordinateLargeAgainstNew", "", 1.1, "<= 1.10"},
    };
    for (const Ratio& r : interleaved) {
        if (!collected.count(r.measured)) continue;
        auto& counters = collected[r.measured].counters;
        const double ratio = counters["median_ratio"];
        std::printf("| %s, median (p25 to p75) of the blocks | %.0f ns | | %.2f (%.2f to %.2f) | %s%s |\n", r.what,
                    collected[r.measured].seconds * 1e9, ratio, counters["p25_ratio"], counters["p75_ratio"], r.goalText,
                    ratio <= r.goal ? "" : " (missed)");
    }
    // These goals are only printed beside the figure; nothing here compares them.
    for (const char* pass : {"IdlePass", "RecordingPass"}) {
        if (!collected.count(pass)) continue;
        std::printf("| %s: heap allocations per pass | %.0f | | | %s |\n", pass,
                    collected[pass].counters["allocs/pass"], std::strcmp(pass, "IdlePass") == 0 ? "0" : "<= 1");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the library's own flags from argv, so whatever is left is a
    // mistake and ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const fs::path start = fs::current_path();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Removed only now, since the benchmark may be called several times and each call reuses the
    // cached path.
    if (!largeFolderMade.empty()) leaveFolder(largeFolderMade);
    fs::current_path(start);
    // Needs the finished run, because the reporter fills the collected results as it goes. A
    // missed goal is marked in the table and does not change the exit code.
    printRatios();
    return 0;
}
