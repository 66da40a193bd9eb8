/*
 * Runs the real recognizer on pictures whose text is known, end to end. The tests build a
 * TextRecognizer on the system Paddle engine factory, hand it an image, and turn the returned
 * future into a plain value by running the event loop until it finishes. One test compares drawn
 * text in light and dark colours, the other checks that an empty picture counts as a success.
 */
#include "documents/textrecognizer.h"
#include "ocrpaddle/paddleengine.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QTest>

using namespace kelvaro;

namespace {

// Text drawn here, with the interface font, so the true text is known.
QImage render(const QStringList& lines, int pixelSize, QColor ink, QColor background)
{
    // Each line gets twice its pixel size in height, plus 60 for margins: two lines at 20 px give
    // 60 + 20 * 2 * 2 = 140.
    QImage img(640, 60 + pixelSize * 2 * int(lines.size()), QImage::Format_ARGB32_Premultiplied);
    img.fill(background);
    QPainter painter(&img);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(ink);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(30, 30 + i * pixelSize * 2 + QFontMetrics(font).ascent(), lines[i]);
    return img;
}

RecognitionResult recognize(TextRecognizer& recognizer, const QImage& image)
{
    std::optional<RecognitionResult> result;
    // The continuation is tied to this object. If the wait times out, it dies on return, and a
    // late result cannot write to the local it captured by reference.
    QObject context;
    recognizer.recognize(image).then(&context, [&](const RecognitionResult& r) { result = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
    return result.value_or(RecognitionResult::failure(QStringLiteral("timed out")));
}

} // namespace

TEST(TextRecognizerPaddle, ChineseWithoutInnerSpacesLinesJoinedByLineFeeds)
{
    TextRecognizer recognizer(ocr::PaddleEngine::systemFactory());
    const QStringList lines = {QStringLiteral("保存修改后重新启动应用程序"),
                               QStringLiteral("Open the file you want to share")};
    struct Case {
        const char* theme;
        QColor ink, background;
    } cases[] = {{"light", QColor(0x20, 0x20, 0x20), Qt::white},
                 {"dark", QColor(0xf0, 0xf0, 0xf0), QColor(0x1e, 0x1e, 0x1e)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        const RecognitionResult result = recognize(recognizer, render(lines, 20, c.ink, c.background));
        ASSERT_TRUE(result.succeeded()) << result.error.toStdString();
        EXPECT_EQ(result.text->toStdString(), lines.join(u'\n').toStdString());
    }
}

TEST(TextRecognizerPaddle, BlankImageIsReadyWithEmptyText)
{
    TextRecognizer recognizer(ocr::PaddleEngine::systemFactory());
    // The single-pixel image is the smallest one that is not null, so it still has to take the
    // success path.
    for (const QSize size : {QSize(800, 600), QSize(1, 1)}) {
        QImage blank(size, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::white);
        EXPECT_EQ(recognize(recognizer, blank), RecognitionResult::success(QString())) << size.width();
    }
}
