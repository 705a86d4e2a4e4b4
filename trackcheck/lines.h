// Splits a recording into lines in bounded memory, whatever its size or its line
// lengths, and recognises the encodings and line ends that editors leave behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// No record is longer than this; of a longer line only the start is kept, to describe it.
constexpr std::size_t lineKept = 4096;

struct RawLine {
    std::uint64_t number;     // 1-based
    std::string_view text;    // without the line break; at most lineKept bytes
    std::uint64_t length;     // the whole line's length without its break
    bool terminated;          // false for a last line with no break
    bool extraCr;             // ended in CR CR LF
    const char* encodingHint; // on the first line only: what is odd about the whole file, or null
    // An exact recorder line ("%.6f %.6f %.6f 0" and LF or CR LF), read by the splitter as it
    // finds the line's end: its numbers, as parseRecord reads them.
    bool exact = false;
    double xyz[3] = {0, 0, 0};
};

// The text of an exact recorder record at p ("-?D{1,9}.DDDDDD" three times, each with a space
// after it, then "0"), its numbers into xyz; where that text ends, or null for anything else.
const char* exactRecordText(const char* p, const char* end, double xyz[3]);

struct LineSink {
    virtual ~LineSink() = default;
    virtual void line(const RawLine& line) = 0;
};

class LineSplitter {
public:
    explicit LineSplitter(LineSink& sink) : sink_(sink) {}
    void feed(const char* data, std::size_t size);
    void finish();
    bool stopped() const { return stopped_; }  // a UTF-16 file: nothing in it reads as a record

private:
    enum class Break { lf, crLf, crCrLf, loneCr, none };
    void decideEncoding(const char* data, std::size_t size);
    void keep(const char* data, std::size_t size);
    void settleCrs();
    void endLine(std::string_view text, std::uint64_t length, Break lineBreak);
    const char* exactLines(const char* p, const char* end);

    LineSink& sink_;
    std::string kept_;  // the start of the line being read, at most lineKept bytes
    std::uint64_t length_ = 0;
    int pendingCrs_ = 0;  // CRs just read after the line's text: their break is known at the next byte
    std::uint64_t number_ = 0;
    std::string head_;   // the first bytes, until the encoding is known
    bool decided_ = false, stopped_ = false, skipMark_ = false, loneCrSeen_ = false;
    const char* hint_ = nullptr;
};
