// The element writer: attributes in the order given, escaped values and text.
#include "trackcheck/drawing/svg_writer.h"

#include "trackcheck/text.h"

namespace drawing {

namespace {

// Leaves the tag open, so each caller ends it with "/>" or ">". Only values are escaped; element
// and attribute names go out as given.
std::string startTag(const char* name, Attributes attributes) {
    std::string tag = std::string("<") + name;
    for (const Attribute& a : attributes) tag += std::string(" ") + a.name + "=\"" + escapeXml(a.value) + "\"";
    return tag;
}

}  // namespace

std::string element(const char* name, Attributes attributes) { return startTag(name, attributes) + "/>\n"; }

std::string element(const char* name, Attributes attributes, const std::string& text) {
    return startTag(name, attributes) + ">" + escapeXml(text) + "</" + name + ">\n";
}

std::string openTag(const char* name, Attributes attributes) { return startTag(name, attributes) + ">\n"; }

// The children are finished markup and go in unescaped; escaping them here would turn their tags
// into text.
std::string group(Attributes attributes, const std::string& children) { return openTag("g", attributes) + children + "</g>\n"; }

std::string whole(double value) { return formatted("%.0f", value); }

std::string tenths(double value) { return formatted("%.1f", value); }

// Six significant digits at most, so 1234567 reads 1.23457e+06.
std::string shortest(double value) { return formatted("%g", value); }

}  // namespace drawing
