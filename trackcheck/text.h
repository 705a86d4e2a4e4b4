// Text for people: printf into a string, valid UTF-8, and escaping for XML and for a
// terminal or a report, shared by the report, the drawing and the command.
#pragma once

#include <string>

// printf into a string of whatever length the text needs.
#ifdef __MINGW32__
#define TRACKCHECK_PRINTF gnu_printf  // with __USE_MINGW_ANSI_STDIO, mingw's own C99 printf
#else
#define TRACKCHECK_PRINTF printf
#endif
std::string formatted(const char* format, ...) __attribute__((format(TRACKCHECK_PRINTF, 1, 2)));

// "1 segment", "2 segments": a count and its noun, singular or plural (the noun's plural adds an s).
std::string counted(unsigned long long count, const char* noun);

// Text made valid UTF-8: each byte that is not part of a well-formed sequence becomes U+FFFD.
std::string validUtf8(const std::string& text);

// Control characters written out (\x1b, \n, \t; a backslash stays, as Windows paths need it), so that a file name cannot move the cursor,
// colour a terminal or forge a line of the report.
std::string escapeControls(const std::string& text);

// Text for an SVG or XML element or attribute; control characters dropped.
std::string escapeXml(const std::string& text);
