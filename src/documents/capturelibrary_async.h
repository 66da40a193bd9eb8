#pragma once

// Background work for the library without QtConcurrent: a job runs on a pool and its result
// is applied on the thread of a context object, or dropped when that object is gone.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace kelvaro::libraryasync {

// Runs `job` on `pool`; the future holds its result. Jobs report failures in their result,
// never by throwing.
template <class Job> auto runOn(QThreadPool& pool, Job job) -> QFuture<std::invoke_result_t<Job>>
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

// Calls `apply` on the context's thread once `future` has finished. A future cancelled
// without a result calls `cancelled` when one is given, else `apply` with a default-made
// result. Nothing is called when the context is destroyed first: the watcher is its child and
// goes with it.
template <class T, class Apply, class Cancelled = std::nullptr_t>
void whenFinished(const QFuture<T>& future, QObject* context, Apply apply, Cancelled cancelled = nullptr)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, apply = std::move(apply), cancelled = std::move(cancelled)]() mutable {
                         watcher->deleteLater();
                         const QFuture<T> done = watcher->future();
                         if constexpr (!std::is_same_v<Cancelled, std::nullptr_t>) {
                             if (done.isCanceled() && (std::is_void_v<T> || done.resultCount() == 0)) {
                                 cancelled();
                                 return;
                             }
                         }
                         if constexpr (std::is_void_v<T>) {
                             apply();
                         } else {
                             apply(done.resultCount() > 0 ? done.result() : T{});
                         }
                     });
    watcher->setFuture(future);
}

} // namespace kelvaro::libraryasync
