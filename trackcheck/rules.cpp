// The gap and smoothing rules, read from their options and named.
#include "trackcheck/rules.h"

#include <cmath>
#include <cstdlib>

#include "trackcheck/text.h"

// Turns the text of the gap and smoothing options into rule values, and those values back into
// wording for people and for JSON. "Off" has no flag of its own in a gap rule: it is a fixed rule
// of infinite length, which the readers of the rule detect here before they print its metres. The
// smoothing rule carries a mode instead. Event names go both ways through one table.
bool gapsOff(const GapRule& rule) { return !rule.automatic && std::isinf(rule.metres); }

namespace {

// Indexed by EventKind's value, so the order must follow the enum; a kind added without a name
// leaves a null here, which the comparison in readEventKind must not meet.
const char* const eventNames[eventKinds] = {"turn-round", "fall", "jump", "climb-in-place", "vehicle-in", "vehicle-out", "restart"};

}  // namespace

const char* eventName(EventKind kind) { return eventNames[static_cast<std::size_t>(kind)]; }

// Leaves kind untouched when no name matches.
bool readEventKind(const std::string& name, EventKind& kind) {
    for (std::size_t k = 0; k < eventKinds; ++k)
        if (name == eventNames[k]) return kind = static_cast<EventKind>(k), true;
    return false;
}

// "auto" writes nothing, so the caller must pass a rule that is already automatic. A refused text
// may still have changed the rule.
bool readGapRule(const std::string& text, GapRule& rule) {
    if (text == "auto") return true;
    if (text == "off") return rule = {false, INFINITY}, true;
    char* end = nullptr;
    rule.automatic = false;
    rule.metres = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "5" passes, "5m" stops at the m and an empty text converts
    // nothing. Refusing infinity keeps "off" the one spelling of an infinite rule.
    return end != text.c_str() && *end == '\0' && rule.metres > 0 && std::isfinite(rule.metres);
}

bool readSmoothRule(const std::string& text, SmoothRule& rule) {
    if (text == "auto") return true;
    if (text == "off") return rule.mode = SmoothRule::off, true;
    char* end = nullptr;
    // The scale is stored before it is checked, so use the rule only when this returns true.
    rule = {SmoothRule::fixed, std::strtod(text.c_str(), &end)};
    return end != text.c_str() && *end == '\0' && rule.scale >= 1 && rule.scale <= 10000;
}

std::string describeGapRule(const GapRule& rule, const GapReading& reading) {
    if (gapsOff(rule)) return "off: no jump starts a new segment";
    if (!rule.automatic) return formatted("fixed: longer than %g m", rule.metres);
    std::string text = "auto, ";
    const bool both = reading.oneLengthSteps > 0 && reading.otherSteps > 0;
    if (reading.oneLengthSteps > 0)
        text += formatted(
            "steps of one length, %g m%s: the step after a segment's last, shorter one, or a step longer "
            "than %g m and %g times the length",
            std::round(reading.oneLength * 1000) / 1000, both ? " in places" : "", GapRule::minimum, GapRule::ratio);
    if (both) text += "; elsewhere ";
    // With no steps counted at all, this branch still runs, so the text never ends at "auto, ".
    if (reading.otherSteps > 0 || reading.oneLengthSteps == 0)
        text += formatted("%s: longer than %g m and %g times the step on each side",
                          reading.longSteps > 0 ? "uneven steps, as --simplify writes" : "steps of a recording", GapRule::minimum,
                          reading.longSteps > 0 ? GapRule::unevenRatio : GapRule::ratio);
    if (reading.untold > 0)
        text += formatted("; no rule can tell whether %s a break or a segment's own: to be sure, give --gap METRES",
                          reading.untold == 1 ? "1 step is" : (std::to_string(reading.untold) + " steps are").c_str());
    return text;
}

std::string briefGapRule(const GapRule& rule) {
    if (rule.automatic) return "auto";
    return gapsOff(rule) ? "off" : formatted("over %g m", rule.metres);
}

std::string describeSmoothRule(const SmoothRule& rule, bool thinnedSeen) {
    switch (rule.mode) {
    case SmoothRule::off: return "measured on the records (--smooth off)";
    case SmoothRule::fixed: return formatted("measured on a centre line smoothed over %g m", rule.scale);
    case SmoothRule::automatic: break;
    }
    // Automatic mode prints rule.scale too, so without thinnedSeen its wording equals that of a
    // fixed rule.
    return formatted("measured on a centre line smoothed over %g m%s", rule.scale,
                     thinnedSeen ? " (--smooth auto: a thinned track on its points)" : "");
}

// The infinite metres of "off" stay inside: JSON has no number for infinity.
RuleValue ruleValue(const GapRule& rule) {
    if (rule.automatic) return {"auto", 0};
    return gapsOff(rule) ? RuleValue{"off", 0} : RuleValue{nullptr, rule.metres};
}

RuleValue ruleValue(const SmoothRule& rule) {
    switch (rule.mode) {
    case SmoothRule::automatic: return {"auto", 0};
    case SmoothRule::off: return {"off", 0};
    case SmoothRule::fixed: break;
    }
    return {nullptr, rule.scale};
}
