/*
 * Runs text recognition on one background thread fed by a queue. recognize() puts an image in the
 * queue together with its promise and hands back the future; the worker takes requests from the
 * front, runs the engine and completes the promise. The mutex guards the queue and the stop flag
 * while the worker runs, the engine is touched by the worker alone, and an atomic flag lets the
 * destructor reach a recognition under way without the lock. Between requests the worker waits
 * first for a limited time, then, once the engine rests, without limit.
 */
#include "documents/textrecognizer.h"

#include <QPromise>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kelvaro {

QString joinRecognizedLines(const std::vector<QString>& lines)
{
    QStringList kept;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            kept << trimmed;
    }
    return kept.join(u'\n');
}

bool RestClock::waitFor(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                        std::chrono::milliseconds period, const std::function<bool()>& ready)
{
    // The predicate overload absorbs spurious wake-ups and checks ready() once more at the
    // timeout, so a request that arrives at the last moment still counts.
    return wake.wait_for(lock, period, ready);
}

namespace {

// A future that ends without a result: `then` continuations are skipped.
void abandon(QPromise<RecognitionResult>& promise)
{
    // Cancelling comes before finishing, so whoever finish() releases already finds the future
    // cancelled.
    promise.future().cancel();
    promise.finish();
}

} // namespace

struct TextRecognizer::Worker {
    struct Request {
        QImage image;
        QPromise<RecognitionResult> promise;
    };

    Worker(OcrEngineFactory makeEngine, std::chrono::milliseconds restAfter, std::shared_ptr<RestClock> clock)
        : makeEngine(std::move(makeEngine)), restAfter(restAfter), clock(std::move(clock))
    {
    }

    ~Worker()
    {
        // Set ahead of taking the lock: the running engine call holds a reference to this flag.
        cancelled = true;
        {
            std::lock_guard lock(mutex);
            // Changed under the mutex so that the worker cannot test its condition, miss the
            // change and then sleep through the notification.
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        // The worker has been joined, so the requests it never took can be read without the lock.
        for (Request& request : queue)
            abandon(request.promise);
    }

    void run()
    {
        // There is no engine to rest before the first request, so the first wait has no time
        // limit.
        bool resting = true;
        for (;;) {
            Request request;
            {
                std::unique_lock lock(mutex);
                const auto ready = [this] { return stopping || !queue.empty(); };
                if (resting) {
                    wake.wait(lock, ready);
                } else if (!clock->waitFor(wake, lock, restAfter, ready)) {
                    // The engine rests with the mutex released, so recognize() is not held up; a
                    // request queued meanwhile is found by the next wait's condition.
                    lock.unlock();
                    if (engine)
                        engine->rest();
                    resting = true;
                    continue;
                }
                // Checked ahead of the queue: requests still waiting are left for the destructor
                // to abandon.
                if (stopping)
                    break;
                request = std::move(queue.front());
                queue.pop_front();
            }
            resting = false;
            RecognitionResult result = recognizeWithRetry(request.image);
            // A result that arrives after cancellation may only reflect the interruption, so it is
            // dropped rather than reported.
            if (cancelled) {
                abandon(request.promise);
                break;
            }
            request.promise.addResult(std::move(result));
            request.promise.finish();
        }
        // The engine is destroyed on the thread that made it.
        engine.reset();
    }

    RecognitionResult recognizeWithRetry(const QImage& image)
    {
        if (image.isNull())
            return RecognitionResult::failure(QStringLiteral("no image"));
        QString error;
        for (int attempt = 0; attempt < 2 && !cancelled; ++attempt) {
            try {
                // The retry never reuses an engine that has just failed.
                if (attempt > 0)
                    engine.reset();
                if (!engine)
                    engine = makeEngine();
                return RecognitionResult::success(
                    joinRecognizedLines(engine->recognizeLines(image, cancelled)));
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
        }
        // Carries the second attempt's message when both threw.
        return RecognitionResult::failure(error);
    }

    const OcrEngineFactory makeEngine;
    const std::chrono::milliseconds restAfter;
    const std::shared_ptr<RestClock> clock;
    std::unique_ptr<OcrEngine> engine; // used on the worker thread only
    std::atomic_bool cancelled{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Request> queue;
    bool stopping = false;
    std::thread thread; // started by the first request, under the mutex
};

TextRecognizer::TextRecognizer(OcrEngineFactory factory, std::chrono::milliseconds restAfter,
                               std::shared_ptr<RestClock> clock)
    : worker_(std::make_unique<Worker>(std::move(factory), restAfter, std::move(clock)))
{
}

TextRecognizer::~TextRecognizer() = default;

QFuture<RecognitionResult> TextRecognizer::recognize(const QImage& image)
{
    QPromise<RecognitionResult> promise;
    QFuture<RecognitionResult> future = promise.future();
    // An unstarted future is neither running nor finished: result() would not wait for it.
    promise.start();
    {
        std::lock_guard lock(worker_->mutex);
        if (worker_->stopping) {
            abandon(promise);
            return future;
        }
        worker_->queue.push_back({image, std::move(promise)});
        // A recognizer that is never asked costs no thread.
        if (!worker_->thread.joinable())
            worker_->thread = std::thread([worker = worker_.get()] { worker->run(); });
    }
    worker_->wake.notify_one();
    return future;
}

} // namespace kelvaro
