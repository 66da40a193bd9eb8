#pragma once

#include <QString>

#include <stdexcept>

namespace kelvaro {

// The failure of composing, encoding or reading an image. `what()` is the user-facing
// description in UTF-8; `description()` gives it as a QString.
class ImageError : public std::runtime_error {
public:
    enum class Kind { render, encode, read };

    explicit ImageError(Kind kind);

    Kind kind() const { return kind_; }
    QString description() const { return description(kind_); }

    static QString description(Kind kind);

private:
    Kind kind_;
};

} // namespace kelvaro
