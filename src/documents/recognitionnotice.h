#pragma once

#include <QString>

#include <optional>

namespace kelvaro {

struct CaptureRecord;

// What a view shows in place of a record's recognised text when there is no text to show.
struct RecognitionNotice {
    enum class Kind { removed, pending, failed, empty };
    Kind kind;
    QString text;
    bool operator==(const RecognitionNotice&) const = default;
};

// "这条记录已移出历史。" without a record, "正在识别…" while pending, "文字识别失败。" after a
// failure, "这张截图里没有识别到文字。" when the stored text is empty; none when there is text
// (a text of spaces is text).
std::optional<RecognitionNotice> recognitionNotice(const CaptureRecord* record);

} // namespace kelvaro
