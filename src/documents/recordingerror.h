#pragma once

#include <QString>

#include <stdexcept>

namespace kelvaro {

// Failures of a recording and of its stored GIF, with the message the user sees.
class RecordingError : public std::runtime_error {
public:
    enum class Code { noFrames, noScroll, imageChanged, encodeGIF, missingGIF, encodeVideo };

    explicit RecordingError(Code code);
    Code code() const { return code_; }
    QString description() const;
    static QString description(Code code);

private:
    Code code_;
};

} // namespace kelvaro
