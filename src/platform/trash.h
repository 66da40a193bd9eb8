#pragma once

#include <QString>

#include <stdexcept>

namespace kelvaro {

// A move to the Trash that was refused. `what()` is the system's description of the cause.
class TrashError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where deleted files go. A refused move throws TrashError and leaves everything as it was.
class Trash {
public:
    virtual ~Trash() = default;
    // Moves the file or folder at the absolute `path` into the Trash.
    virtual void moveToTrash(const QString& path) = 0;
};

} // namespace kelvaro
