#pragma once

// The five lamp modes, by their English names as the window's list shows
// them; the window's language table takes its English column from here.

#include <array>

namespace penrova::device {

inline constexpr int kModeCount = 5;

inline constexpr std::array<const char*, kModeCount> kModeNames{
    "1 - both LEDs off",
    "2 - LED W operating, steady ON",
    "3 - LED I operating, steady ON",
    "4 - LED W operating, photo sensor mode",
    "5 - LED I operating, photo sensor mode",
};

} // namespace penrova::device
