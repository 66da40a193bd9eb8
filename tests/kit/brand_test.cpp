/*
 * Checks the built-in artwork, the fallbacks used when it cannot be loaded, and the read-only text
 * view. The loaders return an empty value on failure, which the tests check before they use an
 * icon. Painted results are judged by single pixels, at the centre and near a corner.
 */
#include "kit/brandartwork.h"
#include "kit/palette.h"
#include "kit/readonlytext.h"
#include "support/scopedappearance.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTextCursor>

using namespace kelvaro;

TEST(BrandArtwork, TheBuiltInArtworkLoads)
{
    ASSERT_TRUE(BrandArtwork::applicationIcon());
    EXPECT_FALSE(BrandArtwork::applicationIcon()->pixmap(64).isNull());
    const auto tray = BrandArtwork::menuBarIcon();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->pixmap(18).size(), QSize(18, 18));
}

TEST(BrandArtwork, MissingArtworkFallsBack)
{
    EXPECT_FALSE(BrandArtwork::loadIcon(":/kelvaro/missing.svg"));
    EXPECT_FALSE(BrandArtwork::loadIcon("/nonexistent/kelvaro.svg"));
    // The tray falls back to the star, at 18 points and in the tint.
    const auto star = BrandArtwork::loadTemplate("/nonexistent/status.svg", "star.fill", 18, Qt::red);
    ASSERT_TRUE(star);
    const QImage image = star->pixmap(18).toImage();
    EXPECT_EQ(image.size(), QSize(18, 18));
    // The centre lies inside the star, so it carries the pure tint. The mask removes the alpha
    // byte, which rgb() sets to 0xFF.
    EXPECT_EQ(QColor(image.pixel(9, 9)).rgb() & 0xFFFFFF, 0xFF0000u);
    EXPECT_FALSE(BrandArtwork::loadTemplate("/nonexistent/status.svg", "no.such.symbol", 18, Qt::red));
}

TEST(WidgetBrandMark, WithoutAnIconShowsTheAccentStarInTheSameBox)
{
    const test::ScopedAppearanceMode dark(AppearanceMode::dark);
    BrandMark fallback(std::nullopt, nullptr);
    EXPECT_TRUE(fallback.showsFallback());
    EXPECT_EQ(fallback.size(), QSize(33, 33));
    QImage image(fallback.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Only the children are drawn, without the window background. Otherwise the background would
    // cover the transparent corner that is checked below.
    fallback.render(&image, {}, {}, QWidget::DrawChildren);
    EXPECT_EQ(QColor(image.pixel(16, 16)).rgb(), Palette::accent(Appearance::dark).rgb());
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);

    BrandMark mark;
    EXPECT_FALSE(mark.showsFallback());
    EXPECT_EQ(mark.size(), QSize(33, 33));
}

TEST(WidgetReadOnlyText, TheSameTextKeepsTheSelection)
{
    ReadOnlyText view("第一行\nsecond line");
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_EQ(view.accessibleName(), QString::fromUtf8("识别出的文字"));
    QTextCursor cursor = view.textCursor();
    // Positions 1 to 6 cover two characters, the line break and "se". Qt reports the break in
    // selected text as U+2029, not as a line feed.
    cursor.setPosition(1);
    cursor.setPosition(6, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    view.setText("第一行\nsecond line");
    EXPECT_EQ(view.textCursor().selectedText(), QString::fromUtf8("一行") + QChar(0x2029) + "se");
    view.setText("other");
    EXPECT_EQ(view.text(), QString("other"));
    EXPECT_FALSE(view.textCursor().hasSelection());
}
