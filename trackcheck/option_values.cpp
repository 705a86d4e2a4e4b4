// The values trackcheck's options take, checked and converted where the option is declared.
#include "trackcheck/rules.h"
#include "trackcheck/option_values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "trackcheck/events.h"

// An option's value that is itself an option ("--svg --gap") is a mistake, not a file name;
// so is an empty name.
const CLI::Validator notAnOption(
    [](std::string& value) -> std::string {
        if (value.empty()) return "takes a file name, not an empty one";
        if (value.size() >= 2 && value[0] == '-' && (value[1] == '-' || std::isalpha(static_cast<unsigned char>(value[1]))))
            return "takes a value, not the option " + value;
        return "";
    },
    "", "");

// A number above 0 that is finite: CLI11's PositiveNumber lets NaN and infinity through.
const CLI::Validator positiveFinite(
    [](std::string& value) -> std::string {
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || !std::isfinite(number)) return "takes a number, not " + value;
        if (!(number > 0)) return "must be more than 0, not " + value;
        return "";
    },
    "", "");

// A flag's threshold: "off", or a number above 0 in the option's unit.
const CLI::Validator offOrPositive([](std::string& value) -> std::string { return value == "off" ? "" : positiveFinite(value); },
                                   "", "");

// A number given with the option's own unit: "4%" is 4 for a percentage, "150m" is 150 for metres.
CLI::Validator withUnit(const char* unit) {
    return CLI::Validator(
        [unit](std::string& value) -> std::string {
            const std::string suffix = unit;
            if (value.size() > suffix.size() && value.compare(value.size() - suffix.size(), suffix.size(), suffix) == 0) {
                const char before = value[value.size() - suffix.size() - 1];
                if (std::isdigit(static_cast<unsigned char>(before)) || before == '.') value.resize(value.size() - suffix.size());
            }
            return "";
        },
        "", "");
}

const CLI::Validator metresUnit = withUnit("m");

// "2000-2400" or "2000", and several of them with commas, after "FILE:" when the lines are that
// file's: false when the text is none of that.
bool readCut(const std::string& given, std::vector<LineRange>& ranges) {
    std::string text = given;
    const std::size_t colon = text.rfind(':');
    const std::string file = colon == std::string::npos ? std::string() : text.substr(0, colon);
    if (colon != std::string::npos && file.empty()) return false;
    if (colon != std::string::npos) text.erase(0, colon + 1);
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string range = text.substr(at, comma - at);
        const std::size_t dash = range.find('-');
        auto number = [](const std::string& digits, std::uint64_t& value) {
            if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
            value = std::stoull(digits);
            return value > 0;
        };
        LineRange r{0, 0, file};
        if (!number(range.substr(0, dash), r.from)) return false;
        r.to = r.from;
        if (dash != std::string::npos && !number(range.substr(dash + 1), r.to)) return false;
        if (r.to < r.from) return false;
        ranges.push_back(r);
        at = comma + 1;
    }
    return true;
}

// "on", "off", or the kinds to ignore, with commas.
bool readEvents(const std::string& text, EventRule& rule) {
    if (text == "on") return rule.ignored = 0, true;
    if (text == "off") return rule.ignored = (1u << eventKinds) - 1, true;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        EventKind kind;
        if (!readEventKind(text.substr(at, comma - at), kind)) return false;
        rule.ignored |= 1u << static_cast<unsigned>(kind);
        at = comma + 1;
    }
    return true;
}
