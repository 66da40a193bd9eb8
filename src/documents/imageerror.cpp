/*
 * Maps each kind of image failure to a fixed message, which the constructor also stores as UTF-8
 * in the base exception.
 */
#include "documents/imageerror.h"

namespace kelvaro {

ImageError::ImageError(Kind kind) : std::runtime_error(description(kind).toStdString()), kind_(kind) {}

QString ImageError::description(Kind kind)
{
    switch (kind) {
    case Kind::render:
        return QStringLiteral("无法合成图片。");
    case Kind::encode:
        return QStringLiteral("无法生成 PNG。");
    case Kind::read:
        return QStringLiteral("无法打开这张图片。");
    }
    return {};
}

} // namespace kelvaro
