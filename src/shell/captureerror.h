#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace kelvaro {

// A failure of a capture step as the shell reports it: the text shown to the user.
struct CaptureError {
    QString description;

    static CaptureError failure(QString description) { return {std::move(description)}; }
    // The typed errors of the libraries keep their own description; anything else shows its
    // what() text.
    static CaptureError from(std::exception_ptr error);

    bool operator==(const CaptureError&) const = default;
};

// A value or the error that prevented it: how a result crosses threads, so no step relies on
// exceptions travelling inside a QFuture.
template <typename T> struct Attempt {
    std::optional<T> value;
    std::optional<CaptureError> error;

    static Attempt success(T v) { return {std::move(v), std::nullopt}; }
    static Attempt failure(CaptureError e) { return {std::nullopt, std::move(e)}; }
};

// Runs `work` and catches what it throws.
template <typename F> auto attempt(F&& work) -> Attempt<decltype(work())>
{
    using T = decltype(work());
    try {
        return Attempt<T>::success(work());
    } catch (...) {
        return Attempt<T>::failure(CaptureError::from(std::current_exception()));
    }
}

} // namespace kelvaro
