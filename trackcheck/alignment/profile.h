// The heights as a highway or railway engineer draws them: grades meeting at points of
// intersection, each rounded by a vertical curve (a parabola) of its own measured length.
#pragma once

#include <cstddef>
#include <vector>

#include "trackcheck/alignment/alignment.h"

struct Profile {
    std::vector<double> s, z, curve;  // each point where two grades meet (and the ends), its height, its curve's length

    // The height at q; `cursor` follows queries that mostly move forward.
    double at(double q, std::size_t& cursor) const;
    double grade(std::size_t k) const { return (z[k + 1] - z[k]) / (s[k + 1] - s[k]); }
    std::vector<GradeSection> sections() const;
};

// The profile of heights sampled `spacing` apart from s0. Heights smoothed along the track
// (a centre line's, blurred as it pulls in on an arc of curvature k by pullIn * k) have each
// vertical curve lengthened by that blur: it is taken off again, so a sharp change of grade
// comes back sharp.
Profile fitProfile(const std::vector<double>& heights, double s0, double spacing, double pullIn = 0);
