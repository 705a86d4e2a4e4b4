// One run: the outputs checked against each other and the input, then opened beside their
// targets; one walk with the report, the JSON and the points through the filters to their
// writers; a second walk over the same bytes only for the drawing; then every output
// renamed into place, once all are written and the input was read whole.
#include "trackcheck/engine.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "trackcheck/cut_lines.h"
#include "trackcheck/engine_listeners.h"
#include "trackcheck/json_report.h"
#include "trackcheck/output_set.h"
#include "trackcheck/own_files.h"
#include "trackcheck/report.h"
#include "trackcheck/svg.h"
#include "trackcheck/system.h"
#include "trackcheck/text.h"
#include "trackcheck/walk.h"

const std::vector<OutputRow>& outputRows() {
    static const std::vector<OutputRow> rows = {
        {"--out", "OUT.dat: the clean track, in the recorder's format (any output named - goes to standard output)", nullptr,
         OutputKind::points, datWriter, nullptr},
        {"--csv", "OUT.csv: segment,line,x,y,z,distance", "CSV", OutputKind::points, csvWriter, nullptr},
        {"--geojson", "OUT.geojson: one LineString per segment, in game metres", "GeoJSON", OutputKind::points, geojsonWriter,
         nullptr},
        {"--obj", "OUT.obj: one polyline per segment", "OBJ", OutputKind::points, objWriter, nullptr},
        {"--json", "OUT.json: the whole summary", "JSON summary", OutputKind::summary, nullptr, nullptr},
        {"--svg", "OUT.svg: draw the track", "drawing", OutputKind::drawing, nullptr, ".svg"},
        {"--report", "OUT.txt: the report, as printed", "report", OutputKind::report, nullptr, "-report.txt"},
    };
    return rows;
}

namespace {

// A failure inside the walk, where a listener has no result to return it by: it ends the
// walk, and the run, with its reason.
struct WalkStopped {
    std::string message;
};

std::string systemError() { return std::strerror(errno); }

// The clean track as one file a segment. Each is written as its segment goes and closed at
// its end, so that no number of segments holds more than one file open.
class SplitWriter : public PointWriter {
public:
    SplitWriter(std::string out, std::unique_ptr<PointWriter> (*writer)(std::FILE*), OutputSet& outputs)
        : out_(std::move(out)), writer_(writer), outputs_(outputs) {}
    void begin(std::size_t segment) override {
        file_ = outputs_.open(splitName(out_, segment), OutputSet::Commit::asGroup);
        if (file_ == nullptr) throw WalkStopped{outputs_.error()};
        current_ = writer_(file_->stream());
    }
    void point(const OutPoint& p) override { current_->point(p); }
    void end(const OutSegment& segment) override {
        current_->end(segment);
        current_->close();
        current_.reset();
        if (!file_->close()) throw WalkStopped{file_->error()};
    }

private:
    std::string out_;
    std::unique_ptr<PointWriter> (*writer_)(std::FILE*);
    OutputSet& outputs_;
    OutputFile* file_ = nullptr;
    std::unique_ptr<PointWriter> current_;
};

// " (spacing 1)" as the clean track's line shows it, with the join said inside.
std::string joinedShown(const std::string& filters, bool joined) {
    if (!joined) return filters;
    return filters.empty() ? " (joined)" : filters.substr(0, filters.size() - 1) + ", joined)";
}

std::vector<std::string> recordingsOf(const TrackRequest& request) {
    std::vector<std::string> inputs{request.input};  // with --join, every recording joined, in order
    inputs.insert(inputs.end(), request.joined.begin(), request.joined.end());
    return inputs;
}

bool toStandardOutput(const TrackRequest& request) {
    for (const std::string& name : request.outputs)
        if (OutputFile::isStandardOutput(name)) return true;
    return false;
}

// One run, as a list of phases: each returns false with error() set when the run fails, and
// the outputs, abandoned with it, leave every target as it was.
class Run {
public:
    explicit Run(TrackRequest& request)
        : request_(request),
          inputs_(recordingsOf(request)),
          outputs_(inputs_),
          exporter_(std::move(request.filters)),
          toStandardOutput_(toStandardOutput(request)),
          reporter_(escapeControls(request.input), toStandardOutput_ ? stderr : stdout) {}
    // True with the exit status in status; false (error() set) when the run failed.
    bool go(int& status);
    const std::string& error() const { return error_; }

private:
    bool checkRecordings();
    bool claimOutputs();
    bool openOutputs();
    void listen();
    bool walk();
    TrackOptions optionsOf(const std::string& in) const;
    bool finishWalk();
    bool draw();
    bool checkBeforeCommit();
    void sayWritten();
    bool writeReport();
    bool commit();
    bool standardOutputWritten();
    bool fail(std::string message) { return error_ = std::move(message), false; }
    bool failWith(const OutputSet& outputs) { return fail(outputs.error()); }
    std::string changed(std::size_t k) const {
        return escapeControls(inputs_[k]) + " changed while it was read (is the game still writing it?); nothing was written";
    }

    TrackRequest& request_;
    const std::vector<std::string> inputs_;
    OutputSet outputs_;
    TrackExporter exporter_;
    const bool toStandardOutput_;
    Reporter reporter_;
    Listeners listeners_;
    const OutputRow* splitRow_ = nullptr;
    std::vector<std::unique_ptr<PointWriter>> writers_;
    OutputFile *json_ = nullptr, *drawing_ = nullptr, *report_ = nullptr;
    bool split_ = false;
    std::unique_ptr<JsonSummaryWriter> jsonWriter_;
    std::unique_ptr<TrackJoiner> joiner_;
    TrackSummary summary_;  // every file's, the segments numbered on
    std::vector<std::string> inputKeys_;
    std::vector<std::uint64_t> sizesAtStart_, bytesRead_;
    std::string error_;
};

bool Run::go(int& status) {
    // Every output is checked against the input and the others, as the files they reach,
    // before anything is read; each is written beside its target and renamed into place only
    // once all are written and the input was read whole.
    if (!checkRecordings() || !claimOutputs() || !openOutputs()) return false;
    listen();
    if (!walk() || !finishWalk() || !draw() || !checkBeforeCommit()) return false;
    sayWritten();
    if (!writeReport() || !standardOutputWritten() || !commit()) return false;
    if (!request_.closingNote.empty()) writeText(reporter_.console(), request_.closingNote);
    if (!standardOutputWritten()) return false;
    status = exitStatus(summary_);
    return true;
}

bool Run::checkRecordings() {
    for (const std::string& in : inputs_) {
        const PathKind inputKind = pathKind(in);
        if (inputKind == PathKind::missing) {
            errno = ENOENT;
            return fail("cannot read " + escapeControls(in) + ": " + systemError());
        }
        if (inputKind == PathKind::directory)
            return fail("cannot read " + escapeControls(in) + ": it is a folder, not a recording");
        if (inputKind == PathKind::other) return fail("cannot read " + escapeControls(in) + ": it is not a regular file");
        inputKeys_.push_back(fileKey(in));
    }
    return true;
}

bool Run::claimOutputs() {
    const std::vector<OutputRow>& rows = outputRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& name = request_.outputs[i];
        if (name.empty()) continue;
        if (!request_.split || rows[i].kind != OutputKind::points || rows[i].shownAs != nullptr) {
            if (!outputs_.claim(rows[i].option, name)) return failWith(outputs_);
            continue;
        }
        if (OutputFile::isStandardOutput(name))
            return fail("--split writes a file a segment, not standard output; nothing was written");
        splitRow_ = &rows[i];
    }
    return true;
}

bool Run::openOutputs() {
    const std::vector<OutputRow>& rows = outputRows();
    if (request_.fairTrack) exporter_.writeFairTrack();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& name = request_.outputs[i];
        if (name.empty()) continue;
        if (&rows[i] == splitRow_) {
            writers_.push_back(std::make_unique<SplitWriter>(name, rows[i].writer, outputs_));
            split_ = true;
            continue;
        }
        const bool last = rows[i].kind == OutputKind::report;
        OutputFile* file = outputs_.open(name, last ? OutputSet::Commit::last : OutputSet::Commit::inOrder);
        if (file == nullptr) return failWith(outputs_);
        switch (rows[i].kind) {
        case OutputKind::points: writers_.push_back(rows[i].writer(file->stream())); break;
        case OutputKind::summary: json_ = file; break;
        case OutputKind::drawing: drawing_ = file; break;
        case OutputKind::report: report_ = file; break;
        }
    }
    for (auto& writer : writers_) exporter_.add(writer.get());
    return true;
}

// The walk checks and sums up, with the JSON summary and the points as it goes; with --join,
// the points go to the join, which hands them on as one track once all is read.
void Run::listen() {
    listeners_.add(&reporter_);
    if (json_ != nullptr) {
        jsonWriter_ = std::make_unique<JsonSummaryWriter>(json_->stream(), request_.input);
        listeners_.add(jsonWriter_.get());
    }
    if (request_.join && !writers_.empty()) {
        joiner_ = std::make_unique<TrackJoiner>(*request_.join, request_.fairTrack);
        listeners_.add(joiner_.get());
    } else if (!writers_.empty()) {
        listeners_.add(&exporter_);
    }
}

// The options for one file: --cut's lines are those of the file it names.
TrackOptions Run::optionsOf(const std::string& in) const {
    TrackOptions options = request_.options;
    options.cut = cutsOfFile(request_.options.cut, in);
    return options;
}

bool Run::walk() {
    for (const std::string& in : inputs_) {
        const std::string shown = escapeControls(in);
        sizesAtStart_.push_back(fileSize(in));
        std::FILE* stream = openFile(in, "rb");
        if (stream == nullptr) return fail("cannot read " + shown + ": " + systemError());
        reporter_.reading(shown);
        listeners_.segmentsBefore = summary_.segmentCount;
        TrackSummary one;
        const TrackOptions options = optionsOf(in);
        const bool read = walkTrack(stream, UINT64_MAX, options, one, &listeners_);
        const int readError = errno;
        std::fclose(stream);
        if (!read) {
            errno = readError;
            return fail("cannot read " + shown + ": " + systemError());
        }
        bytesRead_.push_back(one.bytesRead);
        numberOn(one, summary_.segmentCount);
        reporter_.finishBadLines();
        reporter_.say(describeSummary(shown, one, options));
        addSummary(summary_, one);
    }
    return true;
}

bool Run::finishWalk() {
    if (joiner_) {
        if (!joiner_->finish(exporter_)) return fail(joiner_->error());
        reporter_.say(describeJoins(joiner_->result()));
        if (jsonWriter_) jsonWriter_->addMember("joins", joinsJson(joiner_->result()));
        if (jsonWriter_ && inputs_.size() > 1) jsonWriter_->addMember("files", filesJson(inputs_));
    }
    for (auto& writer : writers_) writer->close();
    if (jsonWriter_ && !jsonWriter_->finish(summary_, request_.options)) return fail(jsonWriter_->error());
    return true;
}

// The drawing needs the whole walk's extent, so it walks the same bytes again.
bool Run::draw() {
    if (drawing_ == nullptr) return true;
    const std::string title =
        splitPath(request_.input).name + (inputs_.size() > 1 ? formatted(" and %zu more", inputs_.size() - 1) : "");
    SvgDrawer drawer(title, summary_, request_.options);
    Listeners drawing;
    drawing.add(&drawer);
    std::size_t segmentsBefore = 0;
    for (std::size_t k = 0; k < inputs_.size(); ++k) {
        std::FILE* stream = openFile(inputs_[k], "rb");
        if (stream == nullptr) return fail("cannot read " + escapeControls(inputs_[k]) + ": " + systemError());
        TrackSummary again;
        drawing.segmentsBefore = segmentsBefore;
        TrackOptions drawn = optionsOf(inputs_[k]);
        drawn.alignment = false;  // the drawing has the elements of the first walk
        const bool readAgain = walkTrack(stream, bytesRead_[k], drawn, again, &drawing);
        std::fclose(stream);
        if (!readAgain) return fail("cannot read " + escapeControls(inputs_[k]) + ": " + systemError());
        if (again.bytesRead != bytesRead_[k]) return fail(changed(k));
        segmentsBefore += again.segmentCount;
    }
    if (joiner_)
        for (const auto& connection : joiner_->connections()) drawer.addConnection(connection);
    std::string text = drawer.finish();
    text.insert(text.find('\n') + 1, ownMarker(OwnFile::drawing, request_.input, text) + "\n");
    std::fwrite(text.data(), 1, text.size(), drawing_->stream());
    return true;
}

// Nothing is renamed into place until every output is written and the input was read whole:
// the same file, and no shorter than it was (a recording the game still appends to is fine).
bool Run::checkBeforeCommit() {
    if (!outputs_.claimGroup("--split") || !outputs_.closeAllButLast()) return failWith(outputs_);
    for (std::size_t k = 0; k < inputs_.size(); ++k)
        if (fileKey(inputs_[k]) != inputKeys_[k] || bytesRead_[k] < sizesAtStart_[k]) return fail(changed(k));
    // A target another program holds (on Windows) is found now, before any file is replaced.
    return outputs_.replaceable() || failWith(outputs_);
}

void Run::sayWritten() {
    const std::vector<OutputRow>& rows = outputRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& name = request_.outputs[i];
        if (name.empty() || rows[i].kind == OutputKind::report) continue;
        std::string where = OutputFile::isStandardOutput(name) ? "standard output" : escapeControls(name);
        if (rows[i].shownAs != nullptr) {
            reporter_.say(std::string(rows[i].shownAs) + " written to " + where + "\n");
            continue;
        }
        const std::uint64_t segments = joiner_ ? 1 : summary_.segmentCount;
        if (split_ && segments == 0) {
            reporter_.say("no segments, so --split wrote no files\n");
            continue;
        }
        if (split_)
            where = escapeControls(splitName(name, 1)) +
                    (segments > 1 ? " .. " + escapeControls(splitName(name, segments)) : std::string());
        reporter_.say(formatted("%s -> %s in %s%s written to %s\n", counted(summary_.records, "record").c_str(),
                                counted(exporter_.pointsWritten(), "point").c_str(), counted(segments, "segment").c_str(),
                                joinedShown(request_.filtersShown, joiner_ != nullptr).c_str(), where.c_str()));
    }
    reporter_.say(describeAttention(summary_, request_.options, reporter_.firstBadLine(),
                                    joiner_ ? describeJoinAttention(joiner_->result(), request_.options) : std::string(),
                                    joiner_ != nullptr));
}

// The report says what is written, so it is written, like every output, before any is renamed.
bool Run::writeReport() {
    if (report_ == nullptr) return true;
    std::fputs((ownMarker(OwnFile::report, request_.input, reporter_.text()) + "\n").c_str(), report_->stream());
    std::fputs(reporter_.text().c_str(), report_->stream());
    return outputs_.closeLast() || failWith(outputs_);
}

// Each option's files are replaced as one, so an interrupt leaves an option all old or all new.
bool Run::commit() {
    if (!outputs_.commit()) return failWith(outputs_);
    if (report_ != nullptr) {
        const std::string& target = report_->target();
        writeText(
            reporter_.console(),
            "report written to " + (OutputFile::isStandardOutput(target) ? "standard output" : escapeControls(target)) + "\n");
    }
    return true;
}

// A reader of standard output that has quit (a pipe closed early) fails the run with the reason.
bool Run::standardOutputWritten() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    return fail(
        std::string(toStandardOutput_ ? "cannot write to standard output: " : "cannot write the report to standard output: ") +
        systemError());
}

}  // namespace

int runTrackcheck(TrackRequest& request) {
    std::string error;
    try {
        Run run(request);
        int status = failed;
        if (run.go(status)) return status;
        error = run.error();
    } catch (const WalkStopped& stopped) {
        error = stopped.message;
    } catch (const std::bad_alloc&) {
        writeText(stderr, "trackcheck: out of memory\n");
        return failed;
    } catch (const std::exception& exception) {
        writeText(stderr, formatted("trackcheck: %s\n", exception.what()));
        return failed;
    }
    std::fflush(stdout);  // the report so far, then the reason it stopped
    writeText(stderr, formatted("trackcheck: %s\n", error.c_str()));
    return failed;
}
