// The rules of the gap and of the smoothing: each read from its option's text once, and
// named once for the report, the JSON summary and the drawing.
#pragma once

#include <optional>
#include <string>

#include "trackcheck/track.h"

// "auto", "off" or a length of more than 0 metres: false when the text is none of them.
bool readGapRule(const std::string& text, GapRule& rule);
// "auto", "off" or a scale from 1 to 10000 metres: false when the text is none of them.
bool readSmoothRule(const std::string& text, SmoothRule& rule);

// An event's kind as the report, the JSON and --events name it ("turn-round", ...), and back.
const char* eventName(EventKind kind);
bool readEventKind(const std::string& name, EventKind& kind);

// No jump starts a new segment (--gap off).
bool gapsOff(const GapRule& rule);

// The gap rule as the report's gaps line names it, with what its reading of the steps found.
std::string describeGapRule(const GapRule& rule, const GapReading& reading);
// The gap rule in a word or two, as the drawing's table heads the gaps: "auto", "over 5 m", "off".
std::string briefGapRule(const GapRule& rule);
// Where the figures are measured, as the summary names it.
std::string describeSmoothRule(const SmoothRule& rule, bool thinnedSeen);

// The rule as the JSON summary holds it: "auto" or "off" as a word, a fixed rule as its metres.
struct RuleValue {
    const char* word;  // "auto", "off"; null for a fixed rule
    double metres;
};
RuleValue ruleValue(const GapRule& rule);
RuleValue ruleValue(const SmoothRule& rule);
