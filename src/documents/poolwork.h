#pragma once

// Background work whose result is applied on the thread of a context object: a job runs on a
// pool, and its result is applied later from the context thread's event loop, never inside
// the call that started the work, even when the job has already finished by then (a
// continuation attached with QFuture::then(context, ...) to a finished future runs at once,
// inside the caller). Nothing is applied once the context is gone.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <cstddef>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace kelvaro::poolwork {

namespace detail {

template <class Apply, class T> struct Applied {
    using type = std::invoke_result_t<Apply, T>;
};
template <class Apply> struct Applied<Apply, void> {
    using type = std::invoke_result_t<Apply>;
};

} // namespace detail

// Runs `job` on `pool`; the future holds its result. Jobs report failures in their result,
// never by throwing.
template <class Job> auto run(QThreadPool& pool, Job job) -> QFuture<std::invoke_result_t<Job>>
{
    using Result = std::invoke_result_t<Job>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    pool.start([promise, job = std::move(job)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            job();
        } else {
            promise->addResult(job());
        }
        promise->finish();
    });
    return future;
}

// Calls `apply` with the result of `future` on the context's thread once it has finished,
// always from that thread's event loop. A future cancelled without a result calls
// `cancelled` when one is given, else `apply` with a default-made result. Nothing is called
// when the context is destroyed first: the watcher is its child and goes with it. The
// returned future holds what `apply` returns; it is cancelled when `apply` does not run.
template <class T, class Apply, class Cancelled = std::nullptr_t>
auto whenFinished(const QFuture<T>& future, QObject* context, Apply apply, Cancelled cancelled = nullptr)
    -> QFuture<typename detail::Applied<Apply, T>::type>
{
    using Result = typename detail::Applied<Apply, T>::type;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> applied = promise->future();
    promise->start();
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(
        watcher, &QFutureWatcherBase::finished, context,
        [watcher, promise, apply = std::move(apply), cancelled = std::move(cancelled)]() mutable {
            watcher->deleteLater();
            const QFuture<T> done = watcher->future();
            if constexpr (!std::is_same_v<Cancelled, std::nullptr_t>) {
                if (done.isCanceled() && (std::is_void_v<T> || done.resultCount() == 0)) {
                    cancelled();
                    promise->future().cancel();
                    promise->finish();
                    return;
                }
            }
            auto call = [&]() -> Result {
                if constexpr (std::is_void_v<T>)
                    return apply();
                else
                    return apply(done.resultCount() > 0 ? done.result() : T{});
            };
            try {
                if constexpr (std::is_void_v<Result>)
                    call();
                else
                    promise->addResult(call());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
    watcher->setFuture(future);
    return applied;
}

// Runs `job` on `pool` and applies its result on the context's thread (see whenFinished).
template <class Job, class Apply> auto runAndApply(QThreadPool& pool, Job job, QObject* context, Apply apply)
{
    return whenFinished(run(pool, std::move(job)), context, std::move(apply));
}

} // namespace kelvaro::poolwork
