/*
 * Tests the helpers that run a job on a thread pool and pass its result to a callback on the
 * thread of a context object. The callback is delivered through the event loop, so each test first
 * sets up the state of the job or future, then lets the loop turn with a QTRY macro or
 * processEvents, and only then looks at the outcome. Normal delivery, a destroyed context and a
 * cancelled future are covered.
 */
#include "documents/poolwork.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

using namespace kelvaro;

TEST(PoolWork, AppliesFromTheEventLoopEvenWhenTheJobHasAlreadyFinished)
{
    QThreadPool pool;
    QObject context;
    QFuture<int> job = poolwork::run(pool, [] { return 41; });
    // Waiting here makes the future finished before the callback is attached, the case in which a
    // continuation could run at once.
    job.waitForFinished();

    std::optional<QThread*> appliedOn;
    QFuture<int> applied = poolwork::whenFinished(job, &context, [&](int value) {
        appliedOn = QThread::currentThread();
        return value + 1;
    });
    EXPECT_FALSE(appliedOn) << "applied inside the call that started it";
    QTRY_VERIFY(appliedOn.has_value());
    EXPECT_EQ(*appliedOn, context.thread());
    // result() would block on an unfinished future, so the test stops here first.
    ASSERT_TRUE(applied.isFinished());
    EXPECT_EQ(applied.result(), 42);
}

TEST(PoolWork, RunAndApplyHandsTheResultToTheContextThread)
{
    QThreadPool pool;
    QObject context;
    auto open = std::make_shared<QSemaphore>(); // the job ends when the test says so
    std::optional<QThread*> ranOn;
    std::optional<int> received;
    poolwork::runAndApply(
        pool,
        [open, &ranOn] {
            ranOn = QThread::currentThread();
            open->acquire();
            return 7;
        },
        &context, [&](int value) { received = value; });
    open->release();
    // Even if the job has ended by now, its result waits for the event loop, which has not turned
    // since the call.
    EXPECT_FALSE(received);
    QTRY_COMPARE(received, std::optional<int>(7));
    // The job sets ranOn before it returns its value, so once the value has arrived ranOn can be
    // read.
    ASSERT_TRUE(ranOn);
    EXPECT_NE(*ranOn, QThread::currentThread());
}

TEST(PoolWork, NothingIsAppliedOnceTheContextIsGoneAndTheFutureSaysSo)
{
    QThreadPool pool;
    auto context = std::make_unique<QObject>();
    QFuture<int> job = poolwork::run(pool, [] { return 1; });
    job.waitForFinished();
    bool applied = false;
    QFuture<void> done = poolwork::whenFinished(job, context.get(), [&](int) { applied = true; });
    // The context goes after the callback is attached but before the loop turns, so a delivery
    // already queued must be dropped.
    context.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(applied);
    EXPECT_TRUE(done.isFinished());
    EXPECT_TRUE(done.isCanceled());
}

TEST(PoolWork, ACancelledFutureTakesTheCancelPathWhenGiven)
{
    QObject context;
    struct Case {
        bool withCancelled;
        bool applied;
        bool cancelledCalled;
    };
    for (const Case c : {Case{true, false, true}, Case{false, true, false}}) {
        // The promise is cancelled and finished without a result, so its future holds no value to
        // pass on.
        QPromise<int> promise;
        promise.start();
        promise.future().cancel();
        promise.finish();
        bool applied = false;
        bool cancelledCalled = false;
        std::optional<int> value;
        auto apply = [&](int v) {
            applied = true;
            value = v;
        };
        if (c.withCancelled)
            poolwork::whenFinished(promise.future(), &context, apply, [&] { cancelledCalled = true; });
        else
            poolwork::whenFinished(promise.future(), &context, apply);
        // Waiting for either callback lets a wrong choice fail in the checks below instead of by
        // timeout.
        QTRY_VERIFY(applied || cancelledCalled);
        EXPECT_EQ(applied, c.applied) << c.withCancelled;
        EXPECT_EQ(cancelledCalled, c.cancelledCalled) << c.withCancelled;
        if (applied) {
            EXPECT_EQ(value, std::optional<int>(0)) << "a default-made result";
        }
    }
}
