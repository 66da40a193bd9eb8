/*
 * Turns a failure code into the user's message, which the exception also carries as its what()
 * text in UTF-8.
 */
#include "documents/recordingerror.h"

namespace kelvaro {

// The base is built before code_ is set, so the message comes from the static overload and the
// parameter.
RecordingError::RecordingError(Code code) : std::runtime_error(description(code).toStdString()), code_(code)
{
}

QString RecordingError::description() const
{
    return description(code_);
}

QString RecordingError::description(Code code)
{
    switch (code) {
    case Code::noFrames:
        return QStringLiteral("没有采集到画面，请重新选择范围。");
    case Code::noScroll:
        return QStringLiteral("没有找到可拼接的滚动画面。请框选滚动内容，向下滚动一小段、停一下再继续。");
    case Code::imageChanged:
        return QStringLiteral("采集范围的尺寸变了，请重新开始。");
    case Code::encodeGIF:
        return QStringLiteral("无法生成 GIF，请缩短录制时间或缩小范围。");
    case Code::missingGIF:
        return QStringLiteral("原始 GIF 文件无法打开。");
    case Code::encodeVideo:
        return QStringLiteral("无法生成 MP4。请重试录制。");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

} // namespace kelvaro
