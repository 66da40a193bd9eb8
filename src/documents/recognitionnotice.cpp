/*
 * Picks the message shown instead of a capture's recognised text, or none when that text can be
 * shown.
 */
#include "documents/recognitionnotice.h"

#include "documents/capturerecord.h"

namespace kelvaro {

std::optional<RecognitionNotice> recognitionNotice(const CaptureRecord* record)
{
    using Kind = RecognitionNotice::Kind;
    if (!record)
        return RecognitionNotice{Kind::removed, QStringLiteral("这条记录已移出历史。")};
    switch (record->ocrState) {
    case OCRState::pending:
        return RecognitionNotice{Kind::pending, QStringLiteral("正在识别…")};
    case OCRState::failed:
        return RecognitionNotice{Kind::failed, QStringLiteral("文字识别失败。")};
    case OCRState::ready:
        break;
    }
    // Only the ready state gets here, so text still empty while pending or after a failure isn't
    // reported as a picture without text.
    if (record->ocrText.isEmpty())
        return RecognitionNotice{Kind::empty, QStringLiteral("这张截图里没有识别到文字。")};
    return std::nullopt;
}

} // namespace kelvaro
