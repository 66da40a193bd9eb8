#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <system_error>

namespace kelvaro {

// A file the user chose could not be written. `what()` is the user-facing description in
// UTF-8, in Chinese whatever the system's language; the system's own text goes to the log.
class FileWriteError : public std::runtime_error {
public:
    // `error` is the errno value of the failure.
    explicit FileWriteError(int error);

    int error() const { return error_; }
    QString description() const { return description(error_); }

    static QString description(int error);
    // The error of a failed file call, logged with the system's text.
    static FileWriteError from(const std::system_error& failure);

private:
    int error_;
};

// Writes `data` to `path` so that a reader sees the old file or the complete new one.
// Throws FileWriteError.
void writeFileAtomically(const QString& path, const QByteArray& data);

} // namespace kelvaro
