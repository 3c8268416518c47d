#pragma once

#include <cstdint>
#include <vector>

// The most events that fall in any window of the given width (not only in windows aligned to a
// clock): times in microseconds, sorted or not.
int busiest(std::vector<int64_t> times, int64_t widthUs);
