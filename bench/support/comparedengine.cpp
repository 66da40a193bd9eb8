/*
 * Hands out one of two OCR engines by flag, creating each on first request and keeping it for
 * later calls.
 */
#include "tesseractreference.h"

#include "ocrpaddle/paddleengine.h"

#include <map>

namespace kelvaro::bench {

OcrEngine& comparedEngine(bool paddle)
{
    static std::map<bool, std::unique_ptr<OcrEngine>> engines;
    auto& e = engines[paddle];
    if (!e)
        e = paddle ? ocr::PaddleEngine::systemFactory()() : tesseractReference();
    return *e;
}

} // namespace kelvaro::bench
