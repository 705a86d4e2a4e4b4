// SVG elements written from their names, attributes and text, each value and text escaped
// for XML, and the numbers as the drawing writes them.
#pragma once

#include <initializer_list>
#include <string>

namespace drawing {

struct Attribute {
    const char* name;
    std::string value;  // as it reads, escaped when written
};
using Attributes = std::initializer_list<Attribute>;

// <name a="v" .../> on a line of its own.
std::string element(const char* name, Attributes attributes);

// <name a="v" ...>text</name> on a line of its own.
std::string element(const char* name, Attributes attributes, const std::string& text);

// <name a="v" ...> and a line break, for an element whose children follow.
std::string openTag(const char* name, Attributes attributes);

// A group of elements sharing attributes: <g ...>, the children, </g>.
std::string group(Attributes attributes, const std::string& children);

// Numbers in attributes and text: whole, to one decimal, or as short as they read (%g).
std::string whole(double value);
std::string tenths(double value);
std::string shortest(double value);

}  // namespace drawing
