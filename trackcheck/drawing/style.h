// The drawing's sizes, limits and colours, shared by its map, profile and tables.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

#include "trackcheck/text.h"

namespace drawing {

constexpr double mapSize = 700;  // pixels along a map panel's longer side, all panels side by side
constexpr double margin = 60, top = 80, panelWidth = 320, profileHeight = 170, curvatureHeight = 110;
constexpr double panelGutter = 60;  // pixels between map panels, where a jump is labelled
constexpr std::size_t panelsAtMost = 4;
constexpr double jumpForPanels = 0.5;  // a jump longer than this share of the extent gets panels
constexpr std::size_t elementsDrawnAtMost = 5000;
constexpr double pi = 3.14159265358979323846;
constexpr std::size_t labelledAtMost = 60, tableRows = 24, gapsDrawnAtMost = 500, startsMarkedAtMost = 500;
constexpr std::size_t marksAtMost = 400, unlabelledLinesAtMost = 5, badLinesNoted = 4, tableLineLength = 34;
constexpr std::size_t badLineLinesAtMost = 6;  // the longest message, "a record cut off ...", whole
constexpr std::size_t connectionsDrawnAtMost = 1000;
constexpr double distanceMarkPixels = 90;  // at least this far apart along the track
constexpr double gridLinePixels = 70;      // and the grid's lines
// Text no smaller than 11 px when the drawing is shown 1000 px wide.
constexpr double smallestShownText = 11;
constexpr double legendBelowMap = 48, legendKeysBelow = 54, legendLineGap = 6;

// Low to high: blue through yellow to red.
inline const char* const heightColours[] = {"#313695", "#4575b4", "#74add1", "#abd9e9",
                                            "#fee090", "#fdae61", "#f46d43", "#d73027"};
constexpr int bands = sizeof heightColours / sizeof heightColours[0];
inline const char* const flagColours[] = {"#e600e6", "#00b050"};      // steep, tight: the outlines
inline const char* const flagTextColours[] = {"#a000a0", "#007a38"};  // darker, to read on white
constexpr const char* arcColour = "#2c7bb6";
constexpr const char* farthestColour = "#c00000";
constexpr const char* markColour = "#666666";
constexpr const char* connectionColour = "#d6009a";

// A length for the reader; past the largest double there is no number to give.
inline std::string metres(double length) {
    return std::isfinite(length) ? formatted("%.1f m", length) : "more than 1e308 m";
}

}  // namespace drawing
