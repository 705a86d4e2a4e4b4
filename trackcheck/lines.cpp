// Splitting a recording into lines, and the encodings and line ends editors leave.
#include "trackcheck/lines.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const crOnlyHint =
    "the lines end in CR alone (old Mac line ends), so an editor has saved the file: the recorder "
    "writes CR LF (each CR is read as a line break; this line is left out)";

}  // namespace

void LineSplitter::decideEncoding(const char* data, std::size_t size) {
    decided_ = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const bool utf16Mark = size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
    // Zeros at every other byte with text between them; a run of zeros alone (what a crash or a
    // preallocating copy leaves) is no UTF-16.
    auto utf16At = [&](std::size_t zeroParity) {
        std::size_t pairs = 0, text = 0;
        for (std::size_t i = 0; i + 1 < size && i < 512; i += 2, ++pairs) {
            const unsigned char zero = bytes[i + zeroParity], other = bytes[i + 1 - zeroParity];
            if (zero != 0) return false;
            if ((other >= 0x20 && other < 0x7F) || other == '\r' || other == '\n') ++text;
        }
        return pairs >= 2 && text * 4 >= pairs * 3;
    };
    const bool utf16Zeros = utf16At(0) || utf16At(1);
    if (utf16Mark || utf16Zeros) {
        stopped_ = true;
        RawLine only{1, {}, 0, true, false,
                     "the file is UTF-16 text, as some editors save it: trackcheck reads the recorder's "
                     "plain 8-bit text (save it as ANSI or UTF-8 without a byte-order mark)"};
        sink_.line(only);
        return;
    }
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        hint_ = "the file starts with a UTF-8 byte-order mark, so an editor has saved it: the recorder writes none "
                "(this line is left out)";
        skipMark_ = true;
    }
}

void LineSplitter::endLine(std::string_view text, std::uint64_t length, Break lineBreak) {
    RawLine line{++number_, text, length, lineBreak != Break::none, lineBreak == Break::crCrLf, nullptr};
    if (number_ == 1) {
        line.encodingHint = hint_;
        if (skipMark_ && text.size() >= 3) {
            line.text.remove_prefix(3);
            line.length -= 3;
        }
    }
    // The first line that ends in a lone CR carries the hint, wherever it is in the file.
    if (lineBreak == Break::loneCr && !loneCrSeen_) {
        loneCrSeen_ = true;
        if (line.encodingHint == nullptr) line.encodingHint = crOnlyHint;
    }
    sink_.line(line);
}

void LineSplitter::keep(const char* data, std::size_t size) {
    if (kept_.size() < lineKept) kept_.append(data, std::min(size, lineKept - kept_.size()));
    length_ += size;
}

void LineSplitter::settleCrs() {
    // A CR not followed by LF is a line end of its own; a second one ends an empty line.
    endLine(kept_, length_, Break::loneCr);
    kept_.clear();
    length_ = 0;
    if (pendingCrs_ == 2) endLine({}, 0, Break::loneCr);
    pendingCrs_ = 0;
}

// The recorder's own lines, each read whole where it lies, up to the first line that is not
// one or whose break is not in this chunk; where that line starts.
const char* LineSplitter::exactLines(const char* p, const char* end) {
    if (number_ == 0 && hint_ != nullptr) return p;
    for (;;) {
        RawLine line{number_ + 1, {}, 0, true, false, nullptr};
        const char* const textEnd = exactRecordText(p, end, line.xyz);
        if (textEnd == nullptr) return p;
        const std::size_t breakSize = textEnd != end && *textEnd == '\n' ? 1
                                      : end - textEnd >= 2 && textEnd[0] == '\r' && textEnd[1] == '\n' ? 2
                                                                                                    : 0;
        if (breakSize == 0) return p;
        line.text = std::string_view(p, static_cast<std::size_t>(textEnd - p));
        line.length = line.text.size();
        line.exact = true;
        ++number_;
        sink_.line(line);
        p = textEnd + breakSize;
    }
}

void LineSplitter::feed(const char* data, std::size_t size) {
    if (stopped_) return;
    if (!decided_) {
        head_.append(data, size);
        if (head_.size() < 512) return;
        decideEncoding(head_.data(), head_.size());
        std::string head;
        head.swap(head_);
        if (!stopped_) feed(head.data(), head.size());
        return;
    }
    // Each line's end is judged by itself (LF, CR LF, CR CR LF or a lone CR), whatever its
    // length and whatever the lines before it ended in.
    const char* p = data;
    const char* const end = data + size;
    auto find = [&](char byte) {
        const void* found = std::memchr(p, byte, static_cast<std::size_t>(end - p));
        return found != nullptr ? static_cast<const char*>(found) : end;
    };
    const char *nextCr = find('\r'), *nextLf = find('\n');
    while (p < end) {
        if (length_ == 0 && pendingCrs_ == 0 && (p = exactLines(p, end)) == end) break;
        if (nextCr < p) nextCr = find('\r');
        if (nextLf < p) nextLf = find('\n');
        const char* const stop = std::min(nextCr, nextLf);
        if (stop > p) {
            if (pendingCrs_ > 0) settleCrs();
            const std::size_t piece = static_cast<std::size_t>(stop - p);
            const bool lf = stop < end && *stop == '\n', crLf = stop + 1 < end && *stop == '\r' && stop[1] == '\n';
            if (length_ == 0 && (lf || crLf)) {  // the whole line and its break are in this chunk
                endLine(std::string_view(p, std::min(piece, lineKept)), piece, lf ? Break::lf : Break::crLf);
                p = stop + (lf ? 1 : 2);
                continue;
            }
            keep(p, piece);
            p = stop;
            continue;
        }
        if (*p == '\n') {
            endLine(kept_, length_, pendingCrs_ == 0 ? Break::lf : pendingCrs_ == 1 ? Break::crLf : Break::crCrLf);
            kept_.clear();
            length_ = 0;
            pendingCrs_ = 0;
        } else if (pendingCrs_ < 2) {
            ++pendingCrs_;
        } else {  // a third CR: the first ended the line, the other two wait for what follows
            endLine(kept_, length_, Break::loneCr);
            kept_.clear();
            length_ = 0;
        }
        ++p;
    }
}

void LineSplitter::finish() {
    if (!decided_) {
        decideEncoding(head_.data(), head_.size());
        std::string head;
        head.swap(head_);
        if (!stopped_) feed(head.data(), head.size());
    }
    if (stopped_) return;
    // A CR at the very end is a line end in a file of CR line ends, and otherwise a record cut short.
    if (pendingCrs_ > 0 && loneCrSeen_)
        settleCrs();
    else if (pendingCrs_ > 0 || length_ > 0)
        endLine(kept_, length_, Break::none);
    kept_.clear();
    length_ = 0;
    pendingCrs_ = 0;
}
