#include "ocrpaddle/paddleengine.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPainter>

using namespace kelvaro;
using namespace kelvaro::ocr;

namespace {

PaddleEngine& engine()
{
    static std::unique_ptr<PaddleEngine> engine = [] {
        const std::optional<QString> folder = findOcrModelsFolder();
        return folder ? std::make_unique<PaddleEngine>(PaddleSettings{*folder, 1}) : nullptr;
    }();
    if (!engine)
        throw std::runtime_error("no text-recognition models: run scripts/install-deps");
    return *engine;
}

struct Line {
    QString text;
    qreal letterSpacing = 0; // pixels added after each character
};

// `lines` one under the other on a white page, in `families` at `px`.
QImage page(const std::vector<Line>& lines, const QStringList& families, int px)
{
    QImage image(QSize(720, 30 + px * 3 * int(lines.size())), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QColor(0x20, 0x20, 0x20));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QFont font;
        font.setFamilies(families);
        font.setPixelSize(px);
        font.setLetterSpacing(QFont::AbsoluteSpacing, lines[i].letterSpacing);
        painter.setFont(font);
        painter.drawText(20, 20 + int(i) * px * 3 + QFontMetrics(font).ascent(), lines[i].text);
    }
    return image;
}

} // namespace

// Latin letters, digits and marks drawn half-width come back as ASCII, letter-spaced or not,
// beside Chinese or not: letter-spaced Latin was read with spaces inside its words ("H e ll o")
// or as full-width letters, a bracket after Chinese took its full-width form ("（元）") and a
// degree sign's C became a second one ("°℃"). Marks drawn full-width keep their full-width form.
TEST(OcrPaddle, HalfWidthTextStaysHalfWidth)
{
    const std::vector<Line> lines = {
        {QStringLiteral("Hello kelvaro"), 1},         {QStringLiteral("Hello kelvaro"), 2},
        {QStringLiteral("Hello kelvaro"), 3},         {QStringLiteral("打开 Hello kelvaro 设置"), 2},
        {QStringLiteral("设置 Settings 2024"), 3},    {QStringLiteral("单价(元)")},
        {QStringLiteral("请在（设置）中保存：名称")}, {QStringLiteral("室外温度 25°C")},
    };
    const std::pair<QStringList, int> cases[] = {
        {{QStringLiteral("Noto Sans CJK SC")}, 14},
        {{QStringLiteral("Noto Sans CJK SC")}, 20},
        {{QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Zen Hei")}, 13},
        {{QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Zen Hei")}, 16},
        {{QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")}, 15},
    };
    for (const auto& [families, px] : cases) {
        const std::atomic_bool running{false};
        const std::vector<QString> read = engine().recognizeLines(page(lines, families, px), running);
        const std::string where = families.join(u',').toStdString() + " at " + std::to_string(px) + " px";
        ASSERT_EQ(read.size(), lines.size()) << where;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_EQ(read[i].toStdString(), lines[i].text.toStdString()) << where;
        // The recognizer may read the degree sign and the C as the one character ℃; not as two
        // degree signs.
        EXPECT_TRUE(read.back() == QStringLiteral("室外温度 25°C") ||
                    read.back() == QStringLiteral("室外温度 25℃"))
            << read.back().toStdString() << ", " << where;
    }
}
