// The names of the alignment's elements, as the report and the JSON write them.
#pragma once

#include "trackcheck/track.h"

inline const char* elementName(Element::Type type) {
    static const char* const names[] = {"straight", "transition", "arc"};
    return names[type];
}
