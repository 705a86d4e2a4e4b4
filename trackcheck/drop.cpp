// The drop: where a dropped file's outputs go, and one run for one file or several.
#include "trackcheck/drop.h"

#include <algorithm>
#include <cstdio>

#include "trackcheck/command_line.h"
#include "trackcheck/engine.h"
#include "trackcheck/own_files.h"
#include "trackcheck/system.h"
#include "trackcheck/text.h"

namespace {

std::string stemOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A file that is not there, or one trackcheck wrote for this recording, unchanged since,
// and so may replace; a read-only one, or one the player edited, is the player's.
bool mayReplace(const std::string& path, OwnFile kind, const std::string& recording) {
    if (pathKind(path) == PathKind::missing) return true;
    return !isReadOnly(path) && unchangedOwnFile(path, kind, recording);
}

// The folder beside the recording when a file can be made there, else Documents, with the
// note that says so; false when there is no Documents either.
bool chooseFolder(const TrackRequest& request, std::string& folder, std::string& note) {
    const PathParts input = splitPath(request.input);
    folder = input.folder;
    const std::string probe = folder + "." + stemOf(input.name) + ".trackcheck-probe";
    if (std::FILE* test = createNewFile(probe)) {
        std::fclose(test);
        removeFile(probe);
        return true;
    }
    const std::string documents = documentsFolder();
    if (documents.empty()) return false;
    note = "The folder of " + escapeControls(request.input) + " is not writable, so the drawing and report went to " +
           escapeControls(documents) + ".\n";
    folder = documents + (documents.find('\\') != std::string::npos ? "\\" : "/");
    return true;
}

// Where a dropped file's outputs go: STEM.svg, or STEM (2).svg and so on where a file of the
// player's has the name. False when they can go nowhere.
bool placeDroppedOutputs(TrackRequest& request) {
    const std::vector<OutputRow>& rows = outputRows();
    std::string folder, note;
    if (!chooseFolder(request, folder, note)) return false;
    const std::string stem = stemOf(splitPath(request.input).name);
    for (int copy = 1; copy < 100; ++copy) {
        const std::string path = folder + stem + (copy > 1 ? " (" + std::to_string(copy) + ")" : "");
        bool free = true;
        for (const OutputRow& row : rows)
            if (row.droppedSuffix != nullptr)
                free = free && mayReplace(path + row.droppedSuffix,
                                          row.kind == OutputKind::drawing ? OwnFile::drawing : OwnFile::report, request.input);
        if (!free) continue;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].droppedSuffix != nullptr) request.outputs[i] = path + rows[i].droppedSuffix;
        if (copy > 1)
            note +=
                "Files of that name that trackcheck did not write for this recording, or that were edited since, are "
                "beside it, so these are " +
                escapeControls(splitPath(path).name) + ".\n";
        request.closingNote = note;
        return true;
    }
    return false;
}

// One dropped file; `named` when several were dropped, so that each message says which.
int runOneDropped(const std::string& file, bool named) {
    TrackRequest request = defaultRequest(file);
    const std::string which = named ? escapeControls(file) + " is" : "this is";
    if (const char* own = ownFileKind(file)) {
        writeText(stderr, formatted("trackcheck: %s trackcheck's %s; drop the recording (.dat) instead\n", which.c_str(), own));
        return failed;
    }
    if (!placeDroppedOutputs(request)) {
        writeText(stderr, formatted("trackcheck: cannot write beside %s, nor in Documents\n", escapeControls(file).c_str()));
        return failed;
    }
    return runTrackcheck(request);
}

}  // namespace

bool isDrop(const std::vector<std::string>& arguments) {
    return !arguments.empty() && std::all_of(arguments.begin(), arguments.end(), [](const std::string& a) {
        return !a.empty() && a[0] != '-' && a != "/?" && pathKind(a) == PathKind::regularFile;
    });
}

int runDropped(const std::vector<std::string>& files) {
    const bool several = files.size() > 1, waits = consoleClosesWithProgram();
    int worst = allRecords;
    for (const std::string& file : files) {
        worst = std::max(worst, runOneDropped(file, several));
        if (several) writeText(stdout, "\n");
    }
    if (waits) waitForEnter();
    return worst;
}

int runWithNothing() {
    writeText(stderr, formatted("%sDrop a recording (trainsXYZ.dat) on trackcheck, or run it from a command prompt "
                                "(trackcheck --help lists the options).\n",
                                usageText));
    if (consoleClosesWithProgram()) waitForEnter();
    return failed;
}
