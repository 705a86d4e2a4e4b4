// trackcheck: checks a recorded trainsXYZ.dat, sums it up per segment, and writes a
// clean track, exports and a drawing. Exit status: 0 every line is a record, 1 some
// are not, 2 a file could not be read or written, or the command line is wrong.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "trackcheck/exports.h"
#include "trackcheck/output_file.h"
#include "trackcheck/report.h"
#include "trackcheck/svg.h"
#include "trackcheck/system.h"
#include "trackcheck/track.h"

namespace {

constexpr int allRecords = 0, someBadLines = 1, failed = 2;

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) {
    throw Failure{message};
}

std::string systemError() {
    return std::strerror(errno);
}

// Prints the report as it goes and keeps a copy for the report file; bad lines past the
// first few are only counted.
class Reporter : public TrackListener {
public:
    explicit Reporter(std::string fileName) : fileName_(std::move(fileName)) {}
    void badLine(std::uint64_t line, const std::string& problem) override {
        if (++badLines_ > badLinesListed) return;
        say(formatted("%s:%llu: %s\n", fileName_.c_str(), static_cast<unsigned long long>(line), problem.c_str()));
    }
    void say(const std::string& text) {
        std::fputs(text.c_str(), stdout);
        text_ += text;
    }
    void finishBadLines() {
        if (badLines_ > badLinesListed)
            say(formatted("... and %llu more bad lines\n", static_cast<unsigned long long>(badLines_ - badLinesListed)));
    }
    const std::string& text() const { return text_; }

private:
    std::string fileName_, text_;
    std::uint64_t badLines_ = 0;
};

class Listeners : public TrackListener {
public:
    void add(TrackListener* listener) { all_.push_back(listener); }
    void badLine(std::uint64_t line, const std::string& problem) override {
        for (TrackListener* l : all_) l->badLine(line, problem);
    }
    void segmentStart(std::size_t segment) override {
        for (TrackListener* l : all_) l->segmentStart(segment);
    }
    void point(const TrackPoint& point) override {
        for (TrackListener* l : all_) l->point(point);
    }
    void routePoint(const TrackPoint& point) override {
        for (TrackListener* l : all_) l->routePoint(point);
    }
    void segmentEnd(const SegmentSummary& segment) override {
        for (TrackListener* l : all_) l->segmentEnd(segment);
    }

private:
    std::vector<TrackListener*> all_;
};

struct Request {
    std::string input, gap = "auto", smooth = "auto", svg, out, csv, geojson, obj, json, report;
    double spacing = 0, simplify = 0;
    bool split = false, version = false;
    TrackOptions options;
};

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of(pathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of(pathSeparators);
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string stemOf(const std::string& path) {
    const std::string name = baseName(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// An option's value that is itself an option ("--svg --gap") is a mistake, not a file name.
const CLI::Validator notAnOption(
    [](std::string& value) -> std::string {
        if (value.size() >= 2 && value[0] == '-' && (value[1] == '-' || std::isalpha(static_cast<unsigned char>(value[1]))))
            return "takes a value, not the option " + value;
        return "";
    },
    "", "");

const char* const usageText =
    "usage: trackcheck FILE [options]\n"
    "Checks a recording (trainsXYZ.dat), sums it up per segment, and writes a clean track.\n"
    "FILE alone (or a file dropped on trackcheck) writes FILE's drawing and report beside it.\n";

}  // namespace

int main(int argc, char** argv) {
    setUpConsole();
    const std::vector<std::string> arguments = commandLineArguments(argc, argv);
    Request r;
    CLI::App app{usageText, "trackcheck"};
    app.allow_windows_style_options(false);  // "/proc/x" is a path; "/?" is handled below
    app.set_help_flag("-h,--help", "Show this help and exit");
    app.add_flag("--version", r.version, "Show the version and exit");
    app.add_option("FILE", r.input, "The recording to read");
    app.add_option("--gap", r.gap, "auto (the default), or METRES: a longer jump between records starts a new segment")
        ->check(notAnOption);
    app.add_option("--smooth", r.smooth,
                   "auto (the default), off, or METRES: wander shorter than this is sway, and the figures are "
                   "measured on the centre line without it")
        ->check(notAnOption);
    app.add_option("--grade-window", r.options.gradeWindow, "METRES over which grade is measured (default 20)")
        ->check(CLI::PositiveNumber);
    app.add_option("--curve-window", r.options.curveWindow, "METRES spanned by the three points of a curve (default 20)")
        ->check(CLI::PositiveNumber);
    auto* maxGrade = app.add_option("--max-grade", "PERCENT: list every stretch steeper than this")->check(CLI::PositiveNumber);
    auto* minRadius = app.add_option("--min-radius", "METRES: list every curve tighter than this")->check(CLI::PositiveNumber);
    app.add_option("--svg", r.svg, "OUT.svg: draw the track")->check(notAnOption);
    app.add_option("--report", r.report, "OUT.txt: the report, as printed")->check(notAnOption);
    auto* out = app.add_option("--out", r.out, "OUT.dat: the clean track, in the recorder's format")->check(notAnOption);
    auto* spacing = app.add_option("--spacing", r.spacing, "METRES: resample each segment at this spacing (3D)")
                        ->check(CLI::PositiveNumber);
    auto* simplify = app.add_option("--simplify", r.simplify, "METRES: simplify each segment within this tolerance")
                         ->check(CLI::PositiveNumber);
    spacing->excludes(simplify);
    app.add_flag("--split", r.split, "With --out: one file per segment, OUT-1.dat, OUT-2.dat, ...")->needs(out);
    app.add_option("--csv", r.csv, "OUT.csv: segment,line,x,y,z,distance")->check(notAnOption);
    app.add_option("--geojson", r.geojson, "OUT.geojson: one LineString per segment, in game metres")->check(notAnOption);
    app.add_option("--obj", r.obj, "OUT.obj: one polyline per segment")->check(notAnOption);
    app.add_option("--json", r.json, "OUT.json: the whole summary")->check(notAnOption);

    if (std::find(arguments.begin(), arguments.end(), "/?") != arguments.end()) {
        std::fputs(app.help().c_str(), stdout);
        return std::fflush(stdout) == 0 ? allRecords : failed;
    }
    try {
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return std::fflush(stdout) == 0 ? allRecords : failed;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "trackcheck: %s\n%s(trackcheck --help lists the options)\n", error.what(), usageText);
        return failed;
    }
    if (r.version) {
        std::printf("trackcheck %s\n", QUILLMOOR_VERSION);
        return std::fflush(stdout) == 0 ? allRecords : failed;
    }
    if (r.input.empty()) {
        std::fprintf(stderr, "trackcheck: no FILE given\n%s(trackcheck --help lists the options)\n", usageText);
        return failed;
    }
    if (r.gap != "auto") {
        char* end = nullptr;
        r.options.gap.metres = std::strtod(r.gap.c_str(), &end);
        r.options.gap.automatic = false;
        if (end == r.gap.c_str() || *end != '\0' || !(r.options.gap.metres > 0) || !std::isfinite(r.options.gap.metres)) {
            std::fprintf(stderr, "trackcheck: --gap takes auto or a positive number of metres, not \"%s\"\n", r.gap.c_str());
            return failed;
        }
    }
    if (r.smooth == "off") {
        r.options.smooth.mode = SmoothRule::off;
    } else if (r.smooth != "auto") {
        char* end = nullptr;
        r.options.smooth = {SmoothRule::fixed, std::strtod(r.smooth.c_str(), &end)};
        if (end == r.smooth.c_str() || *end != '\0' || !(r.options.smooth.scale >= 1 && r.options.smooth.scale <= 10000)) {
            std::fprintf(stderr, "trackcheck: --smooth takes auto, off or a number of metres from 1 to 10000, not \"%s\"\n",
                         r.smooth.c_str());
            return failed;
        }
    }
    if (maxGrade->count()) r.options.maxGrade = maxGrade->as<double>();
    if (minRadius->count()) r.options.minRadius = minRadius->as<double>();
    const Thinning thinning = spacing->count() ? Thinning::spacing : simplify->count() ? Thinning::simplify : Thinning::none;

    const bool dropped = arguments.size() == 1;
    int status = failed;
    try {
        const PathKind inputKind = pathKind(r.input);
        if (inputKind == PathKind::missing) {
            errno = ENOENT;
            fail("cannot read " + r.input + ": " + systemError());
        }
        if (inputKind == PathKind::directory) fail("cannot read " + r.input + ": it is a folder, not a recording");
        if (inputKind == PathKind::other) fail("cannot read " + r.input + ": it is not a regular file");

        // Where a dropped file's drawing and report go: beside it, or in Documents when that folder is not writable.
        std::string droppedNote;
        if (dropped) {
            std::string folder = folderOf(r.input);
            const std::string probe = folder + "." + stemOf(r.input) + ".trackcheck-probe";
            std::FILE* test = createNewFile(probe);
            if (test != nullptr) {
                std::fclose(test);
                removeFile(probe);
            } else {
                const std::string documents = documentsFolder();
                if (documents.empty()) fail("cannot write beside " + r.input + ": " + systemError());
                droppedNote = "The folder of " + r.input + " is not writable, so the drawing and report went to " + documents + ".\n";
                folder = documents + (documents.find('\\') != std::string::npos ? "\\" : "/");
            }
            r.svg = folder + stemOf(r.input) + ".svg";
            r.report = folder + stemOf(r.input) + "-report.txt";
        }

        // Every output is checked against the input and the others, as the files they reach,
        // before anything is read.
        const std::string inputKey = fileKey(r.input);
        std::vector<std::pair<std::string, std::string>> claimed;  // each output's file, and its option
        auto claim = [&](const std::string& option, const std::string& name) {
            const std::string key = fileKey(name);
            if (key == inputKey) fail(option + " " + name + " would write over the recording it reads; nothing was written");
            for (const auto& [other, by] : claimed)
                if (other == key) fail(by + " and " + option + " both name " + name + "; nothing was written");
            claimed.push_back({key, option});
        };
        const std::vector<std::pair<const char*, std::string*>> outputs = {
            {"--svg", &r.svg}, {"--report", &r.report}, {"--out", &r.out}, {"--csv", &r.csv},
            {"--geojson", &r.geojson}, {"--obj", &r.obj}, {"--json", &r.json}};
        for (const auto& [option, name] : outputs)
            if (!name->empty() && !(r.split && name == &r.out)) claim(option, *name);

        // Every output is written beside its target and renamed into place only once all of
        // them are written and the input has been read whole, so a run that fails leaves each
        // earlier file as it was.
        TrackExporter exporter(thinning, thinning == Thinning::spacing ? r.spacing : r.simplify);
        std::vector<std::unique_ptr<OutputFile>> files;
        std::vector<std::unique_ptr<PointWriter>> writers;
        auto openOutput = [&](const std::string& name) {
            files.push_back(std::make_unique<OutputFile>(name));
            if (!files.back()->open()) fail(files.back()->error());
            return files.back()->stream();
        };
        auto addWriter = [&](std::unique_ptr<PointWriter> writer) {
            exporter.add(writer.get());
            writers.push_back(std::move(writer));
        };
        // --split: each segment's file is written as the segment goes and closed at its end,
        // so that no number of segments holds more than one file open.
        struct SplitWriter : PointWriter {
            std::string out;
            std::vector<std::unique_ptr<OutputFile>> files;
            std::unique_ptr<PointWriter> current;
            void begin(std::size_t segment) override {
                files.push_back(std::make_unique<OutputFile>(splitName(out, segment)));
                if (!files.back()->open()) fail(files.back()->error());
                current = datWriter(files.back()->stream());
            }
            void point(const OutPoint& p) override { current->point(p); }
            void end(const OutSegment&) override {
                current.reset();
                if (!files.back()->close()) fail(files.back()->error());
            }
        };
        SplitWriter* split = nullptr;
        if (!r.out.empty() && !r.split) addWriter(datWriter(openOutput(r.out)));
        if (r.split) {
            auto writer = std::make_unique<SplitWriter>();
            writer->out = r.out;
            split = writer.get();
            addWriter(std::move(writer));
        }
        if (!r.csv.empty()) addWriter(csvWriter(openOutput(r.csv)));
        if (!r.geojson.empty()) addWriter(geojsonWriter(openOutput(r.geojson)));
        if (!r.obj.empty()) addWriter(objWriter(openOutput(r.obj)));
        std::FILE* svgStream = r.svg.empty() ? nullptr : openOutput(r.svg);
        std::FILE* jsonStream = r.json.empty() ? nullptr : openOutput(r.json);
        // The report is committed last, so that it can say what was written.
        std::unique_ptr<OutputFile> reportFile;
        if (!r.report.empty()) {
            reportFile = std::make_unique<OutputFile>(r.report);
            if (!reportFile->open()) fail(reportFile->error());
        }

        // The walk: check and sum up, with the JSON summary, the clean track and the exports as it goes.
        const std::uint64_t sizeAtStart = fileSize(r.input);
        std::FILE* input = openFile(r.input, "rb");
        if (input == nullptr) fail("cannot read " + r.input + ": " + systemError());
        Reporter reporter(r.input);
        Listeners listeners;
        listeners.add(&reporter);
        std::unique_ptr<JsonSummaryWriter> json;
        if (jsonStream != nullptr) {
            json = std::make_unique<JsonSummaryWriter>(jsonStream, r.input);
            listeners.add(json.get());
        }
        if (!writers.empty()) listeners.add(&exporter);
        TrackSummary summary;
        const bool read = walkTrack(input, UINT64_MAX, r.options, summary, &listeners);
        const int readError = errno;
        std::fclose(input);
        if (!read) {
            errno = readError;
            fail("cannot read " + r.input + ": " + systemError());
        }
        for (auto& writer : writers) writer->close();
        reporter.finishBadLines();
        reporter.say(describeSummary(r.input, summary, r.options));
        if (json) json->finish(summary, r.options);

        // The drawing needs the whole walk's extent, so it walks the same bytes again.
        const std::string changed = r.input + " changed while it was read (is the game still writing it?); nothing was written";
        if (svgStream != nullptr) {
            input = openFile(r.input, "rb");
            if (input == nullptr) fail("cannot read " + r.input + ": " + systemError());
            SvgDrawer drawer(baseName(r.input), summary, r.options);
            TrackSummary again;
            const bool readAgain = walkTrack(input, summary.bytesRead, r.options, again, &drawer);
            std::fclose(input);
            if (!readAgain) fail("cannot read " + r.input + ": " + systemError());
            if (again.bytesRead != summary.bytesRead) fail(changed);
            const std::string text = drawer.finish();
            std::fwrite(text.data(), 1, text.size(), svgStream);
        }

        // Nothing is renamed into place until every output is written and the input was read
        // whole: the same file, and no shorter than it was (a recording the game still appends to is fine).
        if (split != nullptr)
            for (const auto& file : split->files) claim("--split", file->target());
        for (auto& file : files)
            if (!file->close()) fail(file->error());
        if (fileKey(r.input) != inputKey || summary.bytesRead < sizeAtStart) fail(changed);
        if (!r.out.empty()) {
            const std::string where = !r.split                     ? r.out
                                      : summary.segments.size() == 1 ? splitName(r.out, 1)
                                                                     : splitName(r.out, 1) + " .. " +
                                                                           splitName(r.out, summary.segments.size());
            const std::string how = thinning == Thinning::spacing    ? formatted(" (spacing %g)", r.spacing)
                                    : thinning == Thinning::simplify ? formatted(" (simplify %g)", r.simplify)
                                                                     : "";
            if (r.split && summary.segments.empty())
                reporter.say("no segments, so --split wrote no files\n");
            else
                reporter.say(formatted("%llu records -> %llu points in %zu segments%s written to %s\n",
                                       static_cast<unsigned long long>(summary.records),
                                       static_cast<unsigned long long>(exporter.pointsWritten()),
                                       summary.segments.size(), how.c_str(), where.c_str()));
        }
        for (const auto& [what, name] : {std::pair<const char*, std::string*>{"CSV", &r.csv}, {"GeoJSON", &r.geojson},
                                         {"OBJ", &r.obj}, {"JSON summary", &r.json}, {"drawing", &r.svg}})
            if (!name->empty()) reporter.say(std::string(what) + " written to " + *name + "\n");
        // The report says what is written, so it is written, like every output, before any is renamed.
        if (reportFile) {
            std::fputs(reporter.text().c_str(), reportFile->stream());
            if (!reportFile->close()) fail(reportFile->error());
        }
        for (auto& file : files)
            if (!file->commit()) fail(file->error());
        if (split != nullptr)
            for (auto& file : split->files)
                if (!file->commit()) fail(file->error());
        if (reportFile) {
            if (!reportFile->commit()) fail(reportFile->error());
            std::printf("report written to %s\n", r.report.c_str());
        }
        if (!droppedNote.empty()) std::fputs(droppedNote.c_str(), stdout);
        status = summary.badLines == 0 ? allRecords : someBadLines;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail("cannot write the report to standard output: " + systemError());
    } catch (const Failure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "trackcheck: %s\n", failure.message.c_str());
        status = failed;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "trackcheck: out of memory\n");
        status = failed;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "trackcheck: %s\n", error.what());
        status = failed;
    }
    if (dropped && consoleClosesWithProgram()) waitForEnter();
    return status;
}
