#include "platform/ocrtesseract.h"

#include "ocrfixtures.h"

#include <gtest/gtest.h>

using namespace kelvaro;
using namespace kelvaro::ocrfixtures;

namespace {

// Reads each fixture with the program's engine and checks its character error rate; the
// recognised text is printed with a failure.
void expectRead(TesseractEngine& engine, const std::vector<Fixture>& fixtures, double mostErrors)
{
    const std::atomic_bool running{false};
    for (const Fixture& fixture : fixtures) {
        const std::vector<QString> lines = engine.recognizeLines(fixture.image, running);
        const QString text = QStringList(lines.begin(), lines.end()).join(u'\n');
        const double errors = characterErrorRate(text, fixture.truth);
        EXPECT_LE(errors, mostErrors)
            << fixture.name.toStdString() << ", CER " << 100 * errors << "%, read as:\n"
            << text.toStdString();
    }
}

std::unique_ptr<TesseractEngine> programEngine()
{
    const std::optional<QString> folder = findTessdataFolder();
    if (!folder)
        return nullptr;
    return std::make_unique<TesseractEngine>(
        TesseractSettings{*folder, preferredOcrLanguages(*folder), true, defaultOcrReaders()});
}

std::vector<Fixture> linuxWindows()
{
    std::vector<Fixture> fixtures;
    for (const Typeface& typeface : linuxTypefaces()) {
        for (const int px : {13, 15}) {
            for (const Theme theme : {Theme::light, Theme::dark, Theme::darkSidebar})
                fixtures.push_back(linuxWindow(typeface, px, theme));
        }
    }
    return fixtures;
}

std::vector<Fixture> linuxParagraphs(const QString& name, const QStringList& lines, double spacing)
{
    std::vector<Fixture> fixtures;
    for (const Typeface& typeface : linuxTypefaces()) {
        for (const int px : {12, 14, 16})
            fixtures.push_back(paragraph(name, lines, typeface, px, spacing));
    }
    return fixtures;
}

std::vector<Fixture> nameParagraphs()
{
    return linuxParagraphs(QStringLiteral("Names"), nameLines(), 2.0);
}

} // namespace

TEST(OcrTesseractFonts, InterfaceFontWindowsReadWithinTwoPercent)
{
    const auto engine = programEngine();
    ASSERT_TRUE(engine);
    expectRead(*engine, {notoWindow(Theme::light), notoWindow(Theme::dark), notoWindow(Theme::darkSidebar)},
               0.02);
}

// Screenshots of Linux desktops are drawn in DejaVu Sans and WenQuanYi, not in the program's
// own font: windows with menu bar, sidebar and light or dark panes, and lines of Chinese
// names. Tesseract read such a line of names as Latin capitals after English text (a CER of
// 23 to 90%); the line is read again in Chinese. A name between names read as capitals with
// confidence (李秀英 as SAR in Micro Hei at 14 px, 8.6%) has its line read again as well.
TEST(OcrTesseractFonts, LinuxDesktopFontsComeOutInChinese)
{
    const auto engine = programEngine();
    ASSERT_TRUE(engine);
    expectRead(*engine, nameParagraphs(), 0.06);
}

// Each panel of a window is read on its own: sidebar words level with a line of the content
// pane were dropped or put out of order (a CER of 2 to 14%). Short words standing alone in a
// column were dropped at 12 px.
TEST(OcrTesseractFonts, LinuxDesktopWindowsAndShortWordsReadWithinTwoPercent)
{
    const auto engine = programEngine();
    ASSERT_TRUE(engine);
    std::vector<Fixture> fixtures = linuxWindows();
    const std::vector<Fixture> words = linuxParagraphs(QStringLiteral("Short words"), shortWords(), 2.5);
    fixtures.insert(fixtures.end(), words.begin(), words.end());
    expectRead(*engine, fixtures, 0.02);
}

// What the interface font reaches, not reached yet on lines of names alone: a few names in
// WenQuanYi at 12 to 14 px are misread (磊 as 硕, 静 as 醇, 爽 as 误), by the Chinese model at
// any enlargement.
TEST(OcrTesseractFonts, DISABLED_LinuxDesktopNamesReadWithinTwoPercent)
{
    const auto engine = programEngine();
    ASSERT_TRUE(engine);
    expectRead(*engine, nameParagraphs(), 0.02);
}
