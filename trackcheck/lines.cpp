// Splitting a recording into lines, and the encodings and line ends editors leave.
#include "trackcheck/lines.h"

#include <cstring>

namespace {

const char* const crOnlyHint =
    "the lines end in CR alone (old Mac line ends), so an editor has saved the file: the recorder "
    "writes CR LF (each CR is read as a line break; this line is left out)";

}  // namespace

void LineSplitter::decideEncoding(const char* data, std::size_t size, bool atEnd) {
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
        return;
    }
    const void* lineFeed = std::memchr(data, '\n', size);
    const void* carriageReturn = std::memchr(data, '\r', size);
    if (lineFeed == nullptr && carriageReturn != nullptr && (atEnd || size >= 64)) {
        crOnly_ = true;
        crHintGiven_ = true;
        hint_ = crOnlyHint;
    }
}

void LineSplitter::emit(std::string_view text, std::uint64_t length, bool terminated, bool crBeforeBreak) {
    // In a file of CR line ends, an LF after a CR belongs to that line's break.
    if (crOnly_ && !text.empty() && text.front() == '\n') {
        text.remove_prefix(1);
        --length;
        if (text.empty() && !terminated) return;
    }
    RawLine line{++number_, text, length, terminated, false, nullptr};
    if (number_ == 1) {
        line.encodingHint = hint_;
        if (skipMark_ && text.size() >= 3) {
            line.text.remove_prefix(3);
            line.length -= 3;
        }
    }
    if (!crOnly_ && line.length > line.text.size() && crBeforeBreak) --line.length;  // a long line's CR is past what is kept
    if (!crOnly_ && line.length == line.text.size() && !line.text.empty() && line.text.back() == '\r') {
        line.text.remove_suffix(1);
        --line.length;
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.remove_suffix(1);
            --line.length;
            line.extraCr = true;
        }
    }
    // A CR inside a line of LF line ends is a CR line end of its own: each piece is a line,
    // and the first such line in the file carries the hint.
    if (!crOnly_ && line.length == line.text.size()) {
        for (std::size_t cr; (cr = line.text.find('\r')) != std::string_view::npos;) {
            RawLine piece{line.number, line.text.substr(0, cr), cr, true, false, line.encodingHint};
            if (!crHintGiven_ && piece.encodingHint == nullptr) piece.encodingHint = crOnlyHint;
            crHintGiven_ = true;
            sink_.line(piece);
            line.text.remove_prefix(cr + 1);
            line.length = line.text.size();
            line.number = ++number_;
            line.encodingHint = nullptr;
        }
    }
    sink_.line(line);
}

void LineSplitter::feed(const char* data, std::size_t size) {
    if (stopped_) return;
    if (!decided_) {
        head_.append(data, size);
        if (head_.size() < 512) return;
        decideEncoding(head_.data(), head_.size(), false);
        std::string head;
        head.swap(head_);
        if (!stopped_) feed(head.data(), head.size());
        return;
    }
    const char separator = crOnly_ ? '\r' : '\n';
    const char* p = data;
    const char* end = data + size;
    while (p < end) {
        const char* found = static_cast<const char*>(std::memchr(p, separator, static_cast<std::size_t>(end - p)));
        const char* stop = found ? found : end;
        const std::size_t piece = static_cast<std::size_t>(stop - p);
        const bool crBefore = found && (piece > 0 ? stop[-1] == '\r' : carryLength_ > 0 && lastByte_ == '\r');
        if (found && carryLength_ == 0) {
            emit(std::string_view(p, std::min(piece, lineKept)), piece, true, crBefore);
        } else {
            if (carry_.size() < lineKept) carry_.append(p, std::min(piece, lineKept - carry_.size()));
            carryLength_ += piece;
            if (found) {
                emit(carry_, carryLength_, true, crBefore);
                carry_.clear();
                carryLength_ = 0;
            }
        }
        p = found ? found + 1 : end;
    }
    if (size > 0) lastByte_ = data[size - 1];
}

void LineSplitter::finish() {
    if (!decided_) {
        decideEncoding(head_.data(), head_.size(), true);
        std::string head;
        head.swap(head_);
        if (!stopped_) feed(head.data(), head.size());
    }
    if (stopped_) return;
    if (carryLength_ > 0) emit(carry_, carryLength_, false, false);
    carry_.clear();
    carryLength_ = 0;
}
