#pragma once

// Small comparisons that treat NaN as "no value": mark widths and sizes come from files
// a user can edit, and std::max/std::min pass NaN through depending on argument order.

namespace kelvaro::markupmath {

// `value` when it is at least `low`, else `low` (NaN gives `low`).
inline double atLeast(double value, double low)
{
    return value >= low ? value : low;
}

// `value` when it is at most `high`, else `high` (NaN gives `high`).
inline double atMost(double value, double high)
{
    return value <= high ? value : high;
}

} // namespace kelvaro::markupmath
