#pragma once

#include "documents/capturerecord.h"

#include <vector>

namespace kelvaro::bench {

// `count` records of every capture mode with about 300 characters of mixed Chinese and Latin
// recognised text each, some with a source and a text mark; the same every run.
std::vector<CaptureRecord> historyRecords(int count);

} // namespace kelvaro::bench
