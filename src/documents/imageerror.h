#pragma once

#include <QString>

#include <exception>

namespace kelvaro {

// The failure of rendering, encoding or reading an image; what() is the text shown to users.
class ImageError : public std::exception {
public:
    enum class Kind { render, encode, read };

    explicit ImageError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }

    const char* what() const noexcept override
    {
        switch (m_kind) {
        case Kind::render:
            return "无法合成图片。";
        case Kind::encode:
            return "无法生成 PNG。";
        case Kind::read:
            return "无法打开这张图片。";
        }
        return "";
    }

    QString description() const { return QString::fromUtf8(what()); }

    bool operator==(const ImageError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

} // namespace kelvaro
