/*
 * Bounds and checks doubles while they are still floating point, so that the integer casts at the
 * end only see values that fit.
 */
#include "platform/numeric.h"

#include <cmath>

namespace kelvaro {

double clampFinite(double value, double low, double high)
{
    // NaN compares false with both bounds, so without this test it would pass through unchanged to
    // clampToInt's cast.
    if (std::isnan(value))
        return low;
    return value < low ? low : (value > high ? high : value);
}

int clampToInt(double value, int low, int high)
{
    return static_cast<int>(clampFinite(value, double(low), double(high)));
}

std::optional<std::int64_t> exactInteger(double value, std::int64_t low, std::int64_t high)
{
    if (!std::isfinite(value) || std::trunc(value) != value)
        return std::nullopt;
    // Compare in floating point before converting; 2^63 itself is out of range.
    if (value < double(low) || value > double(high) || value >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

} // namespace kelvaro
