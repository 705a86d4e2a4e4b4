// Beneath the map: the height profile along the track and the curvature of its elements.
#pragma once

#include <string>

#include "trackcheck/drawing/layout.h"
#include "trackcheck/drawing/sketch.h"

namespace drawing {

// The height profile: the range of heights in each pixel column along the track, so that
// any length reads as a band, never a zigzag.
std::string drawProfile(const Layout& layout, const Sketch& sketch);

// The curvature panel: the fitted curvature along the route (left up), on the height
// profile's horizontal scale, over bands that show each element.
std::string drawCurvature(const Layout& layout, const Sketch& sketch, double panelTop);

}  // namespace drawing
