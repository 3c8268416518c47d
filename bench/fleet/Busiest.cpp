/*
 * Sorts its own copy of the times, then slides a window along them, keeping the largest count that
 * fits.
 */
#include "Busiest.h"

#include <algorithm>

int busiest(std::vector<int64_t> times, int64_t widthUs)
{
    std::sort(times.begin(), times.end());
    int most = 0;
    size_t first = 0;
    for (size_t last = 0; last < times.size(); ++last) {
        while (times[last] - times[first] >= widthUs)
            ++first;
        most = std::max(most, int(last - first + 1));
    }
    return most;
}
