// The drawing and report trackcheck writes beside a dropped recording carry a marker line
// naming the recording and a fingerprint of the rest of the file, so that a later drop
// replaces one only while it is exactly as trackcheck wrote it.
#pragma once

#include <string>
#include <string_view>

enum class OwnFile { drawing, report };

// The marker line (without its line end) of a drawing or report of `recording` whose other
// lines are `body`: a drawing's an XML comment that holds the name safely (no "--", no raw
// & < > " '), a report's its first line.
std::string ownMarker(OwnFile kind, const std::string& recording, std::string_view body);

// True when path is trackcheck's drawing or report of `recording`, unchanged since it was
// written: its marker line names the recording and fingerprints the rest exactly.
bool unchangedOwnFile(const std::string& path, OwnFile kind, const std::string& recording);

// "drawing" or "report" when path begins as trackcheck's own files do, whoever edited them
// since; null for anything else.
const char* ownFileKind(const std::string& path);
