// One run: the outputs checked against each other and the input, then opened beside their
// targets; one walk with the report, the JSON and the points through the filters to their
// writers; a second walk over the same bytes only for the drawing; then every output
// renamed into place, once all are written and the input was read whole.
#include "trackcheck/engine.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "trackcheck/cut_lines.h"
#include "trackcheck/output_file.h"
#include "trackcheck/own_files.h"
#include "trackcheck/report.h"
#include "trackcheck/svg.h"
#include "trackcheck/system.h"
#include "trackcheck/text.h"

const std::vector<OutputRow>& outputRows() {
    static const std::vector<OutputRow> rows = {
        {"--out", "OUT.dat: the clean track, in the recorder's format (any output named - goes to standard output)", nullptr, OutputKind::points, datWriter, nullptr},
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

// A reader of standard output that has quit (a pipe closed early) fails the run with the reason.
void failUnlessStandardOutputWasWritten(bool outputThere) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail(std::string(outputThere ? "cannot write to standard output: " : "cannot write the report to standard output: ") +
             systemError());
}

// Prints the report as it goes (to standard error where an output goes to standard output)
// and keeps a copy for the report file; bad lines past the first few are only counted.
class Reporter : public TrackListener {
public:
    Reporter(std::string fileName, std::FILE* console) : fileName_(std::move(fileName)), console_(console) {}
    void reading(std::string fileName) { fileName_ = std::move(fileName); }
    void badLine(std::uint64_t line, const std::string& problem) override {
        if (badLines_ == 0) firstBadLine_ = line;
        if (++badLines_ > badLinesListed) return;
        say(formatted("%s:%llu: %s\n", fileName_.c_str(), static_cast<unsigned long long>(line), problem.c_str()));
    }
    void say(const std::string& text) {
        writeText(console_, text);
        text_ += text;
    }
    void finishBadLines() {
        if (badLines_ > badLinesListed)
            say("... and " + counted(badLines_ - badLinesListed, "more bad line") + "\n");
        badLines_ = 0;  // the next file's are its own
    }
    const std::string& text() const { return text_; }
    std::FILE* console() const { return console_; }
    std::uint64_t firstBadLine() const { return firstBadLine_; }

private:
    std::string fileName_, text_;
    std::FILE* console_;
    std::uint64_t badLines_ = 0, firstBadLine_ = 0;
};

// Every listener, told of each event in turn; with several files joined, the segments of
// each are numbered on from the files before it.
class Listeners : public TrackListener {
public:
    void add(TrackListener* listener) { all_.push_back(listener); }
    std::size_t segmentsBefore = 0;
    void badLine(std::uint64_t line, const std::string& problem) override {
        for (TrackListener* l : all_) l->badLine(line, problem);
    }
    void segmentStart(std::size_t segment) override {
        for (TrackListener* l : all_) l->segmentStart(segment + segmentsBefore);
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
        SegmentSummary numbered = segment;
        numbered.index += segmentsBefore;
        for (TrackListener* l : all_) l->segmentEnd(numbered);
    }
    void gap(const Gap& gap) override {
        for (TrackListener* l : all_) l->gap(gap);
    }
    void event(const TrackEvent& event) override {
        TrackEvent numbered = event;
        if (numbered.segment > 0) numbered.segment += segmentsBefore;
        for (TrackListener* l : all_) l->event(numbered);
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

// " (spacing 1)" as the clean track's line shows it, with the join said inside.
std::string joinedShown(const std::string& filters, bool joined) {
    if (!joined) return filters;
    return filters.empty() ? " (joined)" : filters.substr(0, filters.size() - 1) + ", joined)";
}

int run(TrackRequest& request) {
    const std::vector<OutputRow>& rows = outputRows();
    const std::string& input = request.input;
    const std::string shownInput = escapeControls(input);
    std::vector<std::string> inputs{input};  // with --join, every recording joined, in order
    inputs.insert(inputs.end(), request.joined.begin(), request.joined.end());
    for (const std::string& in : inputs) {
        const PathKind inputKind = pathKind(in);
        if (inputKind == PathKind::missing) {
            errno = ENOENT;
            fail("cannot read " + escapeControls(in) + ": " + systemError());
        }
        if (inputKind == PathKind::directory) fail("cannot read " + escapeControls(in) + ": it is a folder, not a recording");
        if (inputKind == PathKind::other) fail("cannot read " + escapeControls(in) + ": it is not a regular file");
    }

    // Every output is checked against the input and the others, as the files they reach,
    // before anything is read.
    std::vector<std::string> inputKeys;
    for (const std::string& in : inputs) inputKeys.push_back(fileKey(in));
    std::map<std::string, std::string> claimed;  // each output's file, and its option
    auto claim = [&](const std::string& option, const std::string& name) {
        const std::string key = OutputFile::isStandardOutput(name) ? "standard output" : fileKey(name);
        for (const std::string& inputKey : inputKeys)
            if (key == inputKey)
                fail(option + " " + escapeControls(name) + " would write over the recording it reads; nothing was written");
        const auto [at, isNew] = claimed.emplace(key, option);
        if (!isNew) fail(at->second + " and " + option + " both name " + escapeControls(name) + "; nothing was written");
    };
    const OutputRow* splitRow = nullptr;
    bool toStandardOutput = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (request.outputs[i].empty()) continue;
        toStandardOutput = toStandardOutput || OutputFile::isStandardOutput(request.outputs[i]);
        if (request.split && rows[i].kind == OutputKind::points && rows[i].shownAs == nullptr) {
            if (OutputFile::isStandardOutput(request.outputs[i]))
                fail("--split writes a file a segment, not standard output; nothing was written");
            splitRow = &rows[i];
        }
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

    // The walk: check and sum up, with the JSON summary and the points as it goes; with
    // --join, the points go to the join, which hands them on as one track once all is read.
    Reporter reporter(shownInput, toStandardOutput ? stderr : stdout);
    Listeners listeners;
    listeners.add(&reporter);
    std::unique_ptr<JsonSummaryWriter> json;
    if (jsonStream != nullptr) {
        json = std::make_unique<JsonSummaryWriter>(jsonStream, input);
        listeners.add(json.get());
    }
    std::unique_ptr<TrackJoiner> joiner;
    if (request.join && !writers.empty()) {
        joiner = std::make_unique<TrackJoiner>(*request.join, request.fairTrack);
        listeners.add(joiner.get());
    } else if (!writers.empty()) {
        listeners.add(&exporter);
    }
    TrackSummary summary;  // every file's, the segments numbered on
    auto optionsOf = [&](const std::string& in) {  // --cut's lines are those of the file it names
        TrackOptions options = request.options;
        options.cut = cutsOfFile(request.options.cut, in);
        return options;
    };
    std::vector<std::uint64_t> sizesAtStart, bytesRead;
    for (const std::string& in : inputs) {
        const std::string shown = escapeControls(in);
        sizesAtStart.push_back(fileSize(in));
        std::FILE* stream = openFile(in, "rb");
        if (stream == nullptr) fail("cannot read " + shown + ": " + systemError());
        reporter.reading(shown);
        listeners.segmentsBefore = summary.segmentCount;
        TrackSummary one;
        const TrackOptions options = optionsOf(in);
        const bool read = walkTrack(stream, UINT64_MAX, options, one, &listeners);
        const int readError = errno;
        std::fclose(stream);
        if (!read) {
            errno = readError;
            fail("cannot read " + shown + ": " + systemError());
        }
        bytesRead.push_back(one.bytesRead);
        numberOn(one, summary.segmentCount);
        reporter.finishBadLines();
        reporter.say(describeSummary(shown, one, options));
        addSummary(summary, one);
    }
    if (joiner) {
        if (!joiner->finish(exporter)) fail(joiner->error());
        reporter.say(describeJoins(joiner->result()));
        if (json) json->addMember("joins", joinsJson(joiner->result()));
        if (json && inputs.size() > 1) json->addMember("files", filesJson(inputs));
    }
    for (auto& writer : writers) writer->close();
    if (json && !json->finish(summary, request.options)) fail(json->error());

    // The drawing needs the whole walk's extent, so it walks the same bytes again.
    auto changed = [&](std::size_t k) {
        return escapeControls(inputs[k]) + " changed while it was read (is the game still writing it?); nothing was written";
    };
    if (svgStream != nullptr) {
        const std::string title = splitPath(input).name + (inputs.size() > 1 ? formatted(" and %zu more", inputs.size() - 1) : "");
        SvgDrawer drawer(title, summary, request.options);
        Listeners drawing;
        drawing.add(&drawer);
        std::size_t segmentsBefore = 0;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            std::FILE* stream = openFile(inputs[k], "rb");
            if (stream == nullptr) fail("cannot read " + escapeControls(inputs[k]) + ": " + systemError());
            TrackSummary again;
            drawing.segmentsBefore = segmentsBefore;
            const bool readAgain = walkTrack(stream, bytesRead[k], optionsOf(inputs[k]), again, &drawing);
            std::fclose(stream);
            if (!readAgain) fail("cannot read " + escapeControls(inputs[k]) + ": " + systemError());
            if (again.bytesRead != bytesRead[k]) fail(changed(k));
            segmentsBefore += again.segmentCount;
        }
        if (joiner)
            for (const auto& connection : joiner->connections()) drawer.addConnection(connection);
        std::string text = drawer.finish();
        text.insert(text.find('\n') + 1, ownMarker(OwnFile::drawing, input, text) + "\n");
        std::fwrite(text.data(), 1, text.size(), svgStream);
    }

    // Nothing is renamed into place until every output is written and the input was read
    // whole: the same file, and no shorter than it was (a recording the game still appends to is fine).
    if (split != nullptr)
        for (const auto& file : split->files()) claim("--split", file->target());
    for (auto& file : files)
        if (!file->close()) fail(file->error());
    for (std::size_t k = 0; k < inputs.size(); ++k)
        if (fileKey(inputs[k]) != inputKeys[k] || bytesRead[k] < sizesAtStart[k])
            fail(changed(k));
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
        std::string where = OutputFile::isStandardOutput(name) ? "standard output" : escapeControls(name);
        if (rows[i].shownAs != nullptr) {
            reporter.say(std::string(rows[i].shownAs) + " written to " + where + "\n");
            continue;
        }
        const std::uint64_t segments = joiner ? 1 : summary.segmentCount;
        if (split != nullptr && segments == 0) {
            reporter.say("no segments, so --split wrote no files\n");
            continue;
        }
        if (split != nullptr)
            where = escapeControls(splitName(name, 1)) +
                    (segments > 1 ? " .. " + escapeControls(splitName(name, segments)) : std::string());
        reporter.say(formatted("%s -> %s in %s%s written to %s\n", counted(summary.records, "record").c_str(),
                               counted(exporter.pointsWritten(), "point").c_str(), counted(segments, "segment").c_str(),
                               joinedShown(request.filtersShown, joiner != nullptr).c_str(), where.c_str()));
    }
    reporter.say(describeAttention(summary, request.options, reporter.firstBadLine(),
                                   joiner ? describeJoinAttention(joiner->result(), request.options) : std::string(),
                                   joiner != nullptr));
    // The report says what is written, so it is written, like every output, before any is renamed.
    if (reportFile) {
        std::fputs((ownMarker(OwnFile::report, input, reporter.text()) + "\n").c_str(), reportFile->stream());
        std::fputs(reporter.text().c_str(), reportFile->stream());
        if (!reportFile->close()) fail(reportFile->error());
    }
    // A reader of the report that has quit (a pipe closed early) is found before anything is replaced.
    failUnlessStandardOutputWasWritten(toStandardOutput);
    for (auto& file : files)
        if (!file->commit()) fail(file->error());
    // Each option's files are replaced as one, so an interrupt leaves an option all old or all new.
    std::string error;
    if (split != nullptr && !OutputFile::commitTogether(split->files(), error)) fail(error);
    if (reportFile) {
        if (!reportFile->commit()) fail(reportFile->error());
        const std::string& target = reportFile->target();
        writeText(reporter.console(), "report written to " +
                                          (OutputFile::isStandardOutput(target) ? "standard output" : escapeControls(target)) + "\n");
    }
    if (!request.closingNote.empty()) writeText(reporter.console(), request.closingNote);
    failUnlessStandardOutputWasWritten(toStandardOutput);
    return summary.badLines == 0 && summary.records > 0 ? allRecords : someBadLines;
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
