/*
 * Checks the recognizer's queue, retry, shutdown and idle behaviour against a scripted engine. A
 * FakeOcrScript holds the steps the engine will answer with, can hold a call inside the engine,
 * and records what reached it. Requests go to the recognizer, whose futures are either read
 * directly or passed to Delivery, which gathers the results on the GUI thread. Tests that need a
 * known moment first wait until the script or the clock shows that the worker has got there, and
 * only then act.
 */
#include "documents/textrecognizer.h"

#include "manualrestclock.h"
#include "platform/ocrfake.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <algorithm>

using namespace kelvaro;

namespace {

QImage image(int width)
{
    QImage img(width, 10, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    return img;
}

// Collects the results delivered back on the GUI thread, in the order they arrive.
struct Delivery {
    // Continuations run in the thread this object lives in, here the GUI thread, and are dropped
    // if it is destroyed first.
    QObject context;
    std::vector<RecognitionResult> results;
    // Sticky: one delivery on a wrong thread keeps it true, whatever the later ones do.
    bool offGuiThread = false;

    QFuture<void> track(QFuture<RecognitionResult> future)
    {
        // The handler takes a plain result, so a cancelled recognition skips it and cancels the
        // returned future in turn. Nothing is added to the results in that case.
        return future.then(&context, [this](const RecognitionResult& r) {
            offGuiThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
            results.push_back(r);
        });
    }
    bool waitFor(std::size_t count)
    {
        // Waiting has to turn the event loop, since the continuations are delivered through it. A
        // plain sleep would never see them.
        return QTest::qWaitFor([&] { return results.size() >= count; }, 5000);
    }
};

// Runs a single request on a recognizer of its own. The delivery is declared after the recognizer,
// so it is destroyed first, and cancelling an unfinished request after a timeout finds no handler
// left.
RecognitionResult recognizeOnce(FakeOcrScript& script, const QImage& img = image(10))
{
    TextRecognizer recognizer(script.factory());
    Delivery delivery;
    delivery.track(recognizer.recognize(img));
    EXPECT_TRUE(delivery.waitFor(1));
    // EXPECT_TRUE does not stop the function, so the list can still be empty here and must not be
    // indexed.
    return delivery.results.empty() ? RecognitionResult::failure(QStringLiteral("timed out"))
                                    : delivery.results[0];
}

} // namespace

TEST(TextRecognizer, JoinsLinesInEngineOrder)
{
    // Lines are trimmed at both ends and dropped if nothing remains, while spacing inside a line
    // is kept. The second case shows it: of four lines, two are blank, and the others join as
    // "padded", a line feed and "b  c". When no line is left, the result is a success with empty
    // text, not a failure.
    struct Case {
        std::vector<QString> lines;
        QString text;
    } cases[] = {
        {{QStringLiteral("第一行"), QStringLiteral("second line")}, QStringLiteral("第一行\nsecond line")},
        {{QStringLiteral("  padded  "), QStringLiteral(""), QStringLiteral(" \t"), QStringLiteral("b  c")},
         QStringLiteral("padded\nb  c")},
        {{QStringLiteral("line\n")}, QStringLiteral("line")},
        {{}, QString()},
        {{QStringLiteral(" "), QStringLiteral("")}, QString()},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<FakeOcrScript>();
        script->addStep({c.lines, {}});
        const RecognitionResult result = recognizeOnce(*script);
        // The text is dereferenced next, so a failed result has to end the test here.
        ASSERT_TRUE(result.succeeded()) << result.error.toStdString();
        EXPECT_EQ(*result.text, c.text);
    }
}

TEST(TextRecognizer, RunsRequestsOneAtATimeInOrderAndDeliversOnGuiThread)
{
    auto script = std::make_shared<FakeOcrScript>();
    for (const char* text : {"one", "two", "three"})
        script->addStep({{QString::fromLatin1(text)}, {}});
    // Hold before the first request, or the worker could finish it before the checks below look at
    // the queue.
    script->hold();
    TextRecognizer recognizer(script->factory());
    Delivery delivery;
    for (int width : {10, 20, 30})
        delivery.track(recognizer.recognize(image(width)));
    // The first request waits inside the engine; the others wait their turn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->calls().size() == 1; }, 5000));
    EXPECT_TRUE(delivery.results.empty());

    script->release();
    ASSERT_TRUE(delivery.waitFor(3));
    // The three widths differ so that the recorded sizes show which request reached the engine,
    // and when.
    EXPECT_EQ(script->calls(), (std::vector<QSize>{{10, 10}, {20, 10}, {30, 10}}));
    EXPECT_EQ(script->mostAtOnce(), 1) << "no request starts while another is in the engine";
    std::vector<QString> texts;
    for (const RecognitionResult& r : delivery.results)
        texts.push_back(r.text.value_or(QStringLiteral("<failed>")));
    EXPECT_EQ(texts,
              (std::vector<QString>{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    EXPECT_FALSE(delivery.offGuiThread);
    EXPECT_EQ(script->enginesMade(), 1) << "the engine is made once and kept";
}

TEST(TextRecognizer, RetriesOnceWithAFreshEngine)
{
    // A step is a list of lines followed by an error; a failing one has no lines.
    const auto fail = [](const char* why) { return FakeOcrScript::Step{{}, QString::fromLatin1(why)}; };
    {
        SCOPED_TRACE("the retry succeeds");
        auto script = std::make_shared<FakeOcrScript>();
        script->addStep(fail("first"));
        script->addStep({{QStringLiteral("text")}, {}});
        const RecognitionResult result = recognizeOnce(*script);
        EXPECT_EQ(result, RecognitionResult::success(QStringLiteral("text")));
        // One engine for each attempt: the one that failed is replaced, not used again.
        EXPECT_EQ(script->enginesMade(), 2);
    }
    {
        SCOPED_TRACE("both attempts fail: the second error is reported");
        auto script = std::make_shared<FakeOcrScript>();
        script->addStep(fail("first"));
        script->addStep(fail("second"));
        // This step is a trap. A third attempt would read it and turn the expected failure into a
        // success.
        script->addStep({{QStringLiteral("never read")}, {}});
        const RecognitionResult result = recognizeOnce(*script);
        EXPECT_EQ(result, RecognitionResult::failure(QStringLiteral("second")));
        EXPECT_EQ(script->calls().size(), 2u);
    }
    {
        SCOPED_TRACE("the engine fails to start once");
        auto script = std::make_shared<FakeOcrScript>();
        // The failed start uses up the first attempt but no step, so one step is enough for the
        // retry.
        script->failCreation(1);
        script->addStep({{QStringLiteral("text")}, {}});
        EXPECT_EQ(recognizeOnce(*script), RecognitionResult::success(QStringLiteral("text")));
    }
    {
        SCOPED_TRACE("the engine never starts");
        auto script = std::make_shared<FakeOcrScript>();
        // Two failed starts use up both attempts, so no step is needed. The message is not fixed
        // here, only that there is one.
        script->failCreation(2);
        const RecognitionResult result = recognizeOnce(*script);
        EXPECT_FALSE(result.succeeded());
        EXPECT_FALSE(result.error.isEmpty());
    }
}

TEST(TextRecognizer, FutureIsRunningWhenHandedOutSoResultWaits)
{
    // A caller may ask for the result at once, from any thread: an unstarted future would give
    // it no result to read.
    auto script = std::make_shared<FakeOcrScript>();
    script->addStep({{QStringLiteral("first")}, {}});
    script->addStep({{QStringLiteral("second")}, {}});
    script->hold();
    TextRecognizer recognizer(script->factory());
    const QFuture<RecognitionResult> first = recognizer.recognize(image(10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->calls().size() == 1; }, 5000));
    // The worker is busy with the first: the second has not been picked up yet.
    const QFuture<RecognitionResult> second = recognizer.recognize(image(20));
    EXPECT_TRUE(second.isStarted());
    EXPECT_TRUE(second.isRunning());
    EXPECT_FALSE(second.isFinished());
    script->release();
    // Calling result() blocks this thread without turning its event loop, so the worker must
    // finish the future without help from the GUI thread. Asking for the second result first also
    // waits through the first request, which is ahead in the queue.
    EXPECT_EQ(second.result(), RecognitionResult::success(QStringLiteral("second")));
    EXPECT_EQ(first.result(), RecognitionResult::success(QStringLiteral("first")));

    // The small program that showed the fault: a new recognizer asked for its result at once.
    script->addStep({{QStringLiteral("at once")}, {}});
    // The temporary recognizer lives until the end of the full expression, so the result is read
    // before its destructor could cancel the request.
    EXPECT_EQ(TextRecognizer(script->factory()).recognize(image(10)).result(),
              RecognitionResult::success(QStringLiteral("at once")));
}

TEST(TextRecognizer, NullImageFailsWithoutTheEngine)
{
    // No step is scripted, because the null image has to be turned down before any engine call.
    auto script = std::make_shared<FakeOcrScript>();
    const RecognitionResult result = recognizeOnce(*script, QImage());
    EXPECT_FALSE(result.succeeded());
    EXPECT_TRUE(script->calls().empty());
}

TEST(TextRecognizer, ShutdownIsPromptAndCancelsInsteadOfFailing)
{
    auto script = std::make_shared<FakeOcrScript>();
    script->addStep({{QStringLiteral("late")}, {}});
    script->hold();
    // Kept by pointer so that the test can destroy it at a chosen moment while it still holds the
    // futures.
    auto recognizer = std::make_unique<TextRecognizer>(script->factory());
    Delivery delivery;
    std::vector<QFuture<RecognitionResult>> futures;
    std::vector<QFuture<void>> deliveries;
    for (int width : {10, 20}) {
        futures.push_back(recognizer->recognize(image(width)));
        deliveries.push_back(delivery.track(futures.back()));
    }
    // From here one request is inside the engine and the other is queued, so the destructor meets
    // both kinds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->calls().size() == 1; }, 5000));

    // The engine is never released: the recognizer ends only by cancelling it.
    recognizer.reset();
    EXPECT_EQ(script->cancelledCalls(), 1) << "the running recognition is cancelled, not waited for";
    EXPECT_EQ(script->calls().size(), 1u) << "the queued one never reaches the engine";
    // Checked without turning the event loop in between: both futures must already be finished
    // when the destructor returns.
    for (const auto& future : futures) {
        EXPECT_TRUE(future.isFinished());
        EXPECT_TRUE(future.isCanceled());
    }
    // The deliveries end, cancelled in turn, without running.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(deliveries.begin(), deliveries.end(), [](auto& d) { return d.isFinished(); });
        },
        5000));
    // Meaningful only after the wait above: with both deliveries ended, an empty list means that
    // they were skipped, not that they are still on their way.
    EXPECT_TRUE(delivery.results.empty()) << "no failure is reported for work cut short";
}

TEST(TextRecognizer, EngineRestsOnceAfterThePeriodWithoutARequestAndWorksAfterwards)
{
    using namespace std::chrono_literals;
    auto script = std::make_shared<FakeOcrScript>();
    for (const char* text : {"first", "second", "after rest"})
        script->addStep({{QString::fromLatin1(text)}, {}});
    auto clock = std::make_shared<ManualRestClock>();
    // Time for this recognizer moves only through advance(), so the test covers the whole period
    // without really waiting.
    TextRecognizer recognizer(script->factory(), TextRecognizer::kRestAfter, clock);
    Delivery delivery;
    delivery.track(recognizer.recognize(image(10)));
    ASSERT_TRUE(delivery.waitFor(1));
    // Wait until the worker has begun its timed wait, so that the advance falls inside that period
    // and not before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->waits() == 1; }, 5000));

    // Short of the period: a request in time finds the engine as it was.
    clock->advance(TextRecognizer::kRestAfter - 1s);
    delivery.track(recognizer.recognize(image(10)));
    ASSERT_TRUE(delivery.waitFor(2));
    EXPECT_EQ(script->rests(), 0);

    // The period counts from the last request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->waits() == 2; }, 5000));
    // The two steps add up to exactly the period, so reaching the limit is enough to bring on the
    // rest.
    clock->advance(TextRecognizer::kRestAfter - 1s);
    clock->advance(1s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->rests() == 1; }, 5000));
    // A rested worker waits for the next request without a period: days of idling rest once.
    clock->advance(24h);
    // Still two: the first request and the second each began a timed wait, and the rest began
    // none.
    EXPECT_EQ(clock->waits(), 2);

    delivery.track(recognizer.recognize(image(10)));
    ASSERT_TRUE(delivery.waitFor(3));
    EXPECT_EQ(delivery.results[2], RecognitionResult::success(QStringLiteral("after rest")));
    EXPECT_EQ(script->rests(), 1);
    EXPECT_EQ(script->enginesMade(), 1) << "the rested engine loads its readers again";
    // The new request starts a third period, so the rest can happen again after it. Once per idle
    // stretch is the rule, not once per recognizer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->waits() == 3; }, 5000));
    clock->advance(TextRecognizer::kRestAfter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->rests() == 2; }, 5000));
}
