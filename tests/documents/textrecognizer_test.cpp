#include "documents/textrecognizer.h"

#include "platform/ocrfake.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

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
    QObject context;
    std::vector<RecognitionResult> results;
    bool offGuiThread = false;

    void track(QFuture<RecognitionResult> future)
    {
        future.then(&context, [this](const RecognitionResult& r) {
            offGuiThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
            results.push_back(r);
        });
    }
    bool waitFor(std::size_t count)
    {
        return QTest::qWaitFor([&] { return results.size() >= count; }, 5000);
    }
};

RecognitionResult recognizeOnce(FakeOcrScript& script, const QImage& img = image(10))
{
    TextRecognizer recognizer(script.factory());
    Delivery delivery;
    delivery.track(recognizer.recognize(img));
    EXPECT_TRUE(delivery.waitFor(1));
    return delivery.results.empty() ? RecognitionResult::failure(QStringLiteral("timed out"))
                                    : delivery.results[0];
}

} // namespace

TEST(TextRecognizer, JoinsLinesInEngineOrder)
{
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
        ASSERT_TRUE(result.succeeded()) << result.error.toStdString();
        EXPECT_EQ(*result.text, c.text);
    }
}

TEST(TextRecognizer, RunsRequestsOneAtATimeInOrderAndDeliversOnGuiThread)
{
    auto script = std::make_shared<FakeOcrScript>();
    for (const char* text : {"one", "two", "three"})
        script->addStep({{QString::fromLatin1(text)}, {}});
    script->hold();
    TextRecognizer recognizer(script->factory());
    Delivery delivery;
    for (int width : {10, 20, 30})
        delivery.track(recognizer.recognize(image(width)));
    // The first request waits inside the engine; the others wait their turn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->calls().size() == 1; }, 5000));
    QTest::qWait(20);
    EXPECT_EQ(script->calls().size(), 1u);
    EXPECT_TRUE(delivery.results.empty());

    script->release();
    ASSERT_TRUE(delivery.waitFor(3));
    EXPECT_EQ(script->calls(), (std::vector<QSize>{{10, 10}, {20, 10}, {30, 10}}));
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
    const auto fail = [](const char* why) { return FakeOcrScript::Step{{}, QString::fromLatin1(why)}; };
    {
        SCOPED_TRACE("the retry succeeds");
        auto script = std::make_shared<FakeOcrScript>();
        script->addStep(fail("first"));
        script->addStep({{QStringLiteral("text")}, {}});
        const RecognitionResult result = recognizeOnce(*script);
        EXPECT_EQ(result, RecognitionResult::success(QStringLiteral("text")));
        EXPECT_EQ(script->enginesMade(), 2);
    }
    {
        SCOPED_TRACE("both attempts fail: the second error is reported");
        auto script = std::make_shared<FakeOcrScript>();
        script->addStep(fail("first"));
        script->addStep(fail("second"));
        script->addStep({{QStringLiteral("never read")}, {}});
        const RecognitionResult result = recognizeOnce(*script);
        EXPECT_EQ(result, RecognitionResult::failure(QStringLiteral("second")));
        EXPECT_EQ(script->calls().size(), 2u);
    }
    {
        SCOPED_TRACE("the engine fails to start once");
        auto script = std::make_shared<FakeOcrScript>();
        script->failCreation(1);
        script->addStep({{QStringLiteral("text")}, {}});
        EXPECT_EQ(recognizeOnce(*script), RecognitionResult::success(QStringLiteral("text")));
    }
    {
        SCOPED_TRACE("the engine never starts");
        auto script = std::make_shared<FakeOcrScript>();
        script->failCreation(2);
        const RecognitionResult result = recognizeOnce(*script);
        EXPECT_FALSE(result.succeeded());
        EXPECT_FALSE(result.error.isEmpty());
    }
}

TEST(TextRecognizer, NullImageFailsWithoutTheEngine)
{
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
    auto recognizer = std::make_unique<TextRecognizer>(script->factory());
    Delivery delivery;
    std::vector<QFuture<RecognitionResult>> futures;
    for (int width : {10, 20}) {
        futures.push_back(recognizer->recognize(image(width)));
        delivery.track(futures.back());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->calls().size() == 1; }, 5000));

    QElapsedTimer timer;
    timer.start();
    recognizer.reset();
    EXPECT_LT(timer.elapsed(), 2000) << "the running recognition is cancelled, not waited for";
    for (const auto& future : futures) {
        EXPECT_TRUE(future.isFinished());
        EXPECT_TRUE(future.isCanceled());
    }
    QTest::qWait(20);
    EXPECT_TRUE(delivery.results.empty()) << "no failure is reported for work cut short";
}

TEST(TextRecognizer, EngineRestsOnceAfterAPauseAndWorksAfterwards)
{
    auto script = std::make_shared<FakeOcrScript>();
    script->addStep({{QStringLiteral("before")}, {}});
    script->addStep({{QStringLiteral("after")}, {}});
    TextRecognizer recognizer(script->factory(), std::chrono::milliseconds(50));
    Delivery delivery;
    delivery.track(recognizer.recognize(image(10)));
    ASSERT_TRUE(delivery.waitFor(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->rests() == 1; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(script->rests(), 1) << "an idle engine is told once, not every pause";

    delivery.track(recognizer.recognize(image(10)));
    ASSERT_TRUE(delivery.waitFor(2));
    EXPECT_EQ(delivery.results[1], RecognitionResult::success(QStringLiteral("after")));
    EXPECT_EQ(script->enginesMade(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->rests() == 2; }, 5000));
}
