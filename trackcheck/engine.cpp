// One run: the outputs checked against each other and the input, then opened beside their
// targets; one walk with the report, the JSON and the points through the filters to their
// writers; a second walk over the same bytes only for the drawing; then every output
// renamed into place, once all are written and the input was read whole.
#include "trackcheck/engine.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "trackcheck/output_file.h"
#include "trackcheck/report.h"
#include "trackcheck/svg.h"
#include "trackcheck/system.h"
#include "trackcheck/text.h"

const std::vector<OutputRow>& outputRows() {
    static const std::vector<OutputRow> rows = {
        {"--out", "OUT.dat: the clean track, in the recorder's format", nullptr, OutputKind::points, datWriter, nullptr},
        {"--csv", "OUT.csv: segment,line,x,y,z,distance", "CSV", OutputKind::points, csvWriter, nullptr},
        {"--geojson", "OUT.geojson: one LineString per segment, in game metres", "GeoJSON", OutputKind::points,
         geojsonWriter, nullptr},
        {"--obj", "OUT.obj: one polyline per segment", "OBJ", OutputKind::points, objWriter, nullptr},
        {"--json", "OUT.json: the whole summary", "JSON summary", OutputKind::summary, nullptr, nullptr},
        {"--svg", "OUT.svg: draw the track", "drawing", OutputKind::drawing, nullptr, ".svg"},
        {"--report", "OUT.txt: the report, as printed", "report", OutputKind::report, nullptr, "-report.txt"},
    };
    return rows;
}

std::string ownMarker(const char* what, const std::string& recording) {
    return std::string("trackcheck ") + what + " of " + escapeControls(splitPath(recording).name);
}

namespace {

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
        writeText(stdout, text);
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
    void fairPoint(const TrackPoint& point) override {
        for (TrackListener* l : all_) l->fairPoint(point);
    }
    void segmentEnd(const SegmentSummary& segment) override {
        for (TrackListener* l : all_) l->segmentEnd(segment);
    }
    void gap(const Gap& gap) override {
        for (TrackListener* l : all_) l->gap(gap);
    }
    void event(const TrackEvent& event) override {
        for (TrackListener* l : all_) l->event(event);
    }
    void cutRecord(const TrackPoint& point) override {
        for (TrackListener* l : all_) l->cutRecord(point);
    }

private:
    std::vector<TrackListener*> all_;
};

// The clean track as one file a segment. Each is written as its segment goes and closed at
// its end, so that no number of segments holds more than one file open.
class SplitWriter : public PointWriter {
public:
    SplitWriter(std::string out, std::unique_ptr<PointWriter> (*writer)(std::FILE*)) : out_(std::move(out)), writer_(writer) {}
    void begin(std::size_t segment) override {
        files_.push_back(std::make_unique<OutputFile>(splitName(out_, segment)));
        if (!files_.back()->open()) fail(files_.back()->error());
        current_ = writer_(files_.back()->stream());
    }
    void point(const OutPoint& p) override { current_->point(p); }
    void end(const OutSegment& segment) override {
        current_->end(segment);
        current_->close();
        current_.reset();
        if (!files_.back()->close()) fail(files_.back()->error());
    }
    std::vector<std::unique_ptr<OutputFile>>& files() { return files_; }

private:
    std::string out_;
    std::unique_ptr<PointWriter> (*writer_)(std::FILE*);
    std::vector<std::unique_ptr<OutputFile>> files_;
    std::unique_ptr<PointWriter> current_;
};

int run(TrackRequest& request) {
    const std::vector<OutputRow>& rows = outputRows();
    const std::string& input = request.input;
    const std::string shownInput = escapeControls(input);
    const PathKind inputKind = pathKind(input);
    if (inputKind == PathKind::missing) {
        errno = ENOENT;
        fail("cannot read " + shownInput + ": " + systemError());
    }
    if (inputKind == PathKind::directory) fail("cannot read " + shownInput + ": it is a folder, not a recording");
    if (inputKind == PathKind::other) fail("cannot read " + shownInput + ": it is not a regular file");

    // Every output is checked against the input and the others, as the files they reach,
    // before anything is read.
    const std::string inputKey = fileKey(input);
    std::vector<std::pair<std::string, std::string>> claimed;  // each output's file, and its option
    auto claim = [&](const std::string& option, const std::string& name) {
        const std::string key = fileKey(name);
        if (key == inputKey)
            fail(option + " " + escapeControls(name) + " would write over the recording it reads; nothing was written");
        for (const auto& [other, by] : claimed)
            if (other == key) fail(by + " and " + option + " both name " + escapeControls(name) + "; nothing was written");
        claimed.push_back({key, option});
    };
    const OutputRow* splitRow = nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (request.outputs[i].empty()) continue;
        if (request.split && rows[i].kind == OutputKind::points && rows[i].shownAs == nullptr)
            splitRow = &rows[i];
        else
            claim(rows[i].option, request.outputs[i]);
    }

    // Every output is written beside its target and renamed into place only once all of
    // them are written and the input has been read whole, so a run that fails leaves each
    // earlier file as it was.
    TrackExporter exporter(std::move(request.filters));
    if (request.fairTrack) exporter.writeFairTrack();
    std::vector<std::unique_ptr<OutputFile>> files;
    std::vector<std::unique_ptr<PointWriter>> writers;
    std::unique_ptr<OutputFile> reportFile;
    std::FILE *jsonStream = nullptr, *svgStream = nullptr;
    SplitWriter* split = nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& name = request.outputs[i];
        if (name.empty()) continue;
        if (&rows[i] == splitRow) {
            auto writer = std::make_unique<SplitWriter>(name, rows[i].writer);
            split = writer.get();
            writers.push_back(std::move(writer));
            continue;
        }
        auto file = std::make_unique<OutputFile>(name);
        if (!file->open()) fail(file->error());
        switch (rows[i].kind) {
        case OutputKind::points: writers.push_back(rows[i].writer(file->stream())); break;
        case OutputKind::summary: jsonStream = file->stream(); break;
        case OutputKind::drawing: svgStream = file->stream(); break;
        case OutputKind::report: reportFile = std::move(file); continue;  // committed last
        }
        files.push_back(std::move(file));
    }
    for (auto& writer : writers) exporter.add(writer.get());

    // The walk: check and sum up, with the JSON summary and the points as it goes.
    const std::uint64_t sizeAtStart = fileSize(input);
    std::FILE* stream = openFile(input, "rb");
    if (stream == nullptr) fail("cannot read " + shownInput + ": " + systemError());
    Reporter reporter(shownInput);
    Listeners listeners;
    listeners.add(&reporter);
    std::unique_ptr<JsonSummaryWriter> json;
    if (jsonStream != nullptr) {
        json = std::make_unique<JsonSummaryWriter>(jsonStream, input);
        listeners.add(json.get());
    }
    if (!writers.empty()) listeners.add(&exporter);
    TrackSummary summary;
    const bool read = walkTrack(stream, UINT64_MAX, request.options, summary, &listeners);
    const int readError = errno;
    std::fclose(stream);
    if (!read) {
        errno = readError;
        fail("cannot read " + shownInput + ": " + systemError());
    }
    for (auto& writer : writers) writer->close();
    reporter.finishBadLines();
    reporter.say(describeSummary(shownInput, summary, request.options));
    if (json && !json->finish(summary, request.options)) fail(json->error());

    // The drawing needs the whole walk's extent, so it walks the same bytes again.
    const std::string changed = shownInput + " changed while it was read (is the game still writing it?); nothing was written";
    if (svgStream != nullptr) {
        stream = openFile(input, "rb");
        if (stream == nullptr) fail("cannot read " + shownInput + ": " + systemError());
        SvgDrawer drawer(splitPath(input).name, summary, request.options);
        TrackSummary again;
        const bool readAgain = walkTrack(stream, summary.bytesRead, request.options, again, &drawer);
        std::fclose(stream);
        if (!readAgain) fail("cannot read " + shownInput + ": " + systemError());
        if (again.bytesRead != summary.bytesRead) fail(changed);
        std::string text = drawer.finish();
        text.insert(text.find('\n') + 1, "<!-- " + escapeXml(validUtf8(ownMarker("drawing", input))) + " -->\n");
        std::fwrite(text.data(), 1, text.size(), svgStream);
    }

    // Nothing is renamed into place until every output is written and the input was read
    // whole: the same file, and no shorter than it was (a recording the game still appends to is fine).
    if (split != nullptr)
        for (const auto& file : split->files()) claim("--split", file->target());
    for (auto& file : files)
        if (!file->close()) fail(file->error());
    if (fileKey(input) != inputKey || summary.bytesRead < sizeAtStart) fail(changed);
    // A target another program holds (on Windows) is found now, before any file is replaced.
    for (auto& file : files)
        if (!file->replaceable()) fail(file->error());
    if (split != nullptr)
        for (auto& file : split->files())
            if (!file->replaceable()) fail(file->error());
    if (reportFile && !reportFile->replaceable()) fail(reportFile->error());

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& name = request.outputs[i];
        if (name.empty() || rows[i].kind == OutputKind::report) continue;
        if (rows[i].shownAs != nullptr) {
            reporter.say(std::string(rows[i].shownAs) + " written to " + escapeControls(name) + "\n");
            continue;
        }
        const std::uint64_t segments = summary.segmentCount;
        std::string where = escapeControls(name);
        if (split != nullptr && segments == 0) {
            reporter.say("no segments, so --split wrote no files\n");
            continue;
        }
        if (split != nullptr)
            where = escapeControls(splitName(name, 1)) +
                    (segments > 1 ? " .. " + escapeControls(splitName(name, segments)) : std::string());
        reporter.say(formatted("%s -> %s in %s%s written to %s\n", counted(summary.records, "record").c_str(),
                               counted(exporter.pointsWritten(), "point").c_str(), counted(segments, "segment").c_str(),
                               request.filtersShown.c_str(), where.c_str()));
    }
    // The report says what is written, so it is written, like every output, before any is renamed.
    if (reportFile) {
        std::fputs((ownMarker("report", input) + "\n").c_str(), reportFile->stream());
        std::fputs(reporter.text().c_str(), reportFile->stream());
        if (!reportFile->close()) fail(reportFile->error());
    }
    for (auto& file : files)
        if (!file->commit()) fail(file->error());
    if (split != nullptr)
        for (auto& file : split->files())
            if (!file->commit()) fail(file->error());
    if (reportFile) {
        if (!reportFile->commit()) fail(reportFile->error());
        writeText(stdout, formatted("report written to %s\n", escapeControls(reportFile->target()).c_str()));
    }
    if (!request.closingNote.empty()) writeText(stdout, request.closingNote);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail("cannot write the report to standard output: " + systemError());
    return summary.badLines == 0 ? allRecords : someBadLines;
}

}  // namespace

int runTrackcheck(TrackRequest& request) {
    try {
        return run(request);
    } catch (const Failure& failure) {
        std::fflush(stdout);
        writeText(stderr, formatted("trackcheck: %s\n", failure.message.c_str()));
    } catch (const std::bad_alloc&) {
        writeText(stderr, formatted("trackcheck: out of memory\n"));
    } catch (const std::exception& error) {
        writeText(stderr, formatted("trackcheck: %s\n", error.what()));
    }
    return failed;
}
