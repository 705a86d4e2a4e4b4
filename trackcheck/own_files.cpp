// The marker lines of trackcheck's own drawings and reports, and their recognition.
#include "trackcheck/own_files.h"

#include <cstdint>
#include <cstdio>

#include "trackcheck/system.h"
#include "trackcheck/text.h"

namespace {

constexpr const char* drawingOpening = "<!-- trackcheck drawing of ";
constexpr const char* reportOpening = "trackcheck report of ";
// Larger than any drawing the canvas allows: a file past it is not one of ours.
constexpr std::uint64_t ownFileBytesAtMost = 64u << 20;

// FNV-1a, 64 bits: enough to tell an edited file from the one written, not a secret.
std::string fingerprint(std::string_view body) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : body) hash = (hash ^ c) * 1099511628211ull;
    return formatted("%016llx", static_cast<unsigned long long>(hash));
}

// A name inside an XML comment: escaped as for an element, and no "--" (which no comment
// may hold), so every reader opens the drawing and the marker reads back the same.
std::string commentSafe(const std::string& name) {
    std::string out;
    for (char c : escapeXml(validUtf8(name))) {
        if (c == '\'')
            out += "&apos;";
        else if (c == '-' && !out.empty() && out.back() == '-')
            out += "&#45;";
        else
            out += c;
    }
    return out;
}

bool readWhole(const std::string& path, std::string& text) {
    if (fileSize(path) > ownFileBytesAtMost) return false;
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) return false;
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() <= ownFileBytesAtMost;)
        text.append(buffer, got);
    const bool read = !std::ferror(file);
    std::fclose(file);
    return read && text.size() <= ownFileBytesAtMost;
}

}  // namespace

std::string ownMarker(OwnFile kind, const std::string& recording, std::string_view body) {
    const std::string name = escapeControls(splitPath(recording).name);
    if (kind == OwnFile::report) return reportOpening + name + " (fingerprint " + fingerprint(body) + ")";
    return drawingOpening + commentSafe(name) + ", fingerprint " + fingerprint(body) + " -->";
}

bool unchangedOwnFile(const std::string& path, OwnFile kind, const std::string& recording) {
    std::string text;
    if (!readWhole(path, text)) return false;
    // The report's marker is its first line, the drawing's the line after the XML declaration.
    const std::size_t from = kind == OwnFile::report ? 0 : text.find('\n');
    if (from == std::string::npos) return false;
    const std::size_t start = kind == OwnFile::report ? 0 : from + 1, end = text.find('\n', start);
    if (end == std::string::npos) return false;
    const std::string marker = text.substr(start, end - start);
    text.erase(start, end + 1 - start);
    return marker == ownMarker(kind, recording, text);
}

const char* ownFileKind(const std::string& path) {
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) return nullptr;
    char head[4096];
    const std::string text(head, std::fread(head, 1, sizeof head, file));
    std::fclose(file);
    if (text.find(drawingOpening) != std::string::npos) return "drawing";
    if (text.rfind(reportOpening, 0) == 0) return "report";
    return nullptr;
}
