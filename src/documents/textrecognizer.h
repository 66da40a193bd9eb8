#pragma once

#include "platform/ocrengine.h"

#include <QFuture>
#include <QImage>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvaro {

// The outcome of one recognition: the text, possibly empty, or why it failed.
struct RecognitionResult {
    std::optional<QString> text;
    QString error; // for logs only; users see the record's failed state

    static RecognitionResult success(QString text) { return {std::move(text), {}}; }
    static RecognitionResult failure(QString error) { return {std::nullopt, std::move(error)}; }
    bool succeeded() const { return text.has_value(); }
    bool operator==(const RecognitionResult&) const = default;
};

// The text of recognised lines: one line each, in the engine's order, trimmed, blank ones
// left out, joined by line feeds. No lines give the empty string.
QString joinRecognizedLines(const std::vector<QString>& lines);

// The time a recognizer's worker waits before it rests: the steady clock in the program, a
// clock of their own in tests.
class RestClock {
public:
    virtual ~RestClock() = default;
    // Waits on `wake`, whose mutex `lock` holds, until `ready()` is true or `period` has
    // passed on this clock; returns ready().
    virtual bool waitFor(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                         std::chrono::milliseconds period, const std::function<bool()>& ready);
};

// Every text recognition of the process goes through one TextRecognizer. It owns one worker
// thread, started by the first request, with one engine, made on first use and kept;
// requests run there one at a time, in the order they were made. A failed attempt is retried
// at once, once, with a fresh engine. After `restAfter` without a request the engine is told
// to rest, which frees its models: a tray program idles for days.
class TextRecognizer {
public:
    static constexpr std::chrono::milliseconds kRestAfter{180'000};

    explicit TextRecognizer(OcrEngineFactory factory, std::chrono::milliseconds restAfter = kRestAfter,
                            std::shared_ptr<RestClock> clock = std::make_shared<RestClock>());
    // Stops the running recognition as soon as the engine allows and drops the queued ones;
    // their futures are cancelled, never finished with a failure, so a record that was
    // waiting stays pending for the next launch.
    ~TextRecognizer();

    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    // Queues the recognition of `image`. The future is running when it is handed out, so
    // `result()` waits for it; it finishes off the calling thread: take the result back to the
    // GUI thread with `then(context, ...)`. Any thread may call this.
    QFuture<RecognitionResult> recognize(const QImage& image);

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

} // namespace kelvaro
