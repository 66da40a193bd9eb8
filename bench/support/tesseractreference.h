#pragma once

#include "platform/ocrengine.h"

#include <memory>

namespace kelvaro::bench {

// Tesseract as its command-line tool runs it: the image as given, automatic page segmentation,
// the default engine mode, Simplified Chinese and English from the system's language data. The
// reference the recognition benchmarks measure the program's engine by (the program itself
// does not read with Tesseract). Lines come as the tool prints them, blank ones left out;
// `cancelled` is not heeded. Throws OcrError when the language data cannot be loaded.
std::unique_ptr<OcrEngine> tesseractReference();

// The engine a recognition benchmark measures, made on first use and kept for the run: the
// program's own (`paddle`) or the reference above.
OcrEngine& comparedEngine(bool paddle);

} // namespace kelvaro::bench
