#pragma once

#include <cstdint>
#include <optional>

namespace kelvaro {

// Conversions from doubles that came from outside (files, events) to integers. A plain
// static_cast of a huge or non-finite double is undefined behaviour, so every such
// conversion goes through here.

// Clamps in floating point first; NaN becomes `low`.
int clampToInt(double value, int low, int high);

// The integer value when `value` is finite, whole and within [low, high]; none otherwise.
std::optional<std::int64_t> exactInteger(double value, std::int64_t low, std::int64_t high);

// Clamps a double into [low, high]; NaN becomes `low`.
double clampFinite(double value, double low, double high);

} // namespace kelvaro
