/*
 * Checks that the interface's symbol names draw a tinted glyph, that bad input gives an empty
 * result instead of an error, and that equal requests share one cached pixmap. The drawing tests
 * look at pixels: the first measures how much of each image is covered and in which colour, while
 * the last probes single points of the custom glyphs to prove their shape and orientation. Icons
 * set on a button are covered only for the case of an unknown name.
 */
#include "kit/symbols.h"
#include "kit/toolbaricon.h"

#include <gtest/gtest.h>

#include <QPushButton>

using namespace kelvaro;

namespace {

// Every symbol name the interface uses as an icon.
const char* const kDesignSymbols[] = {
    "crop",
    "macwindow",
    "display",
    "arrow.up.and.down",
    "record.circle",
    "video",
    "macwindow.on.rectangle",
    "rectangle",
    "arrow.up.right",
    "line.diagonal",
    "pencil.tip",
    "highlighter",
    "square.grid.3x3",
    "1.circle",
    "kelvaro.text",
    "kelvaro.step-path",
    "kelvaro.text-with-background",
    "oval",
    "square.dashed",
    "square.fill",
    "arrow.up.right.circle.fill",
    "arrow.left.and.right",
    "minus",
    "ellipsis",
    "rectangle.fill",
    "1.square",
    "lineweight",
    "square.grid.2x2.fill",
    "arrow.up.left.and.arrow.down.right",
    "circle.lefthalf.filled",
    "number",
    "xmark",
    "cursorarrow",
    "arrow.uturn.backward",
    "arrow.uturn.forward",
    "square.and.pencil",
    "text.viewfinder",
    "pin",
    "square.and.arrow.down",
    "checkmark",
    "hourglass",
    "stop.fill",
    "play.fill",
    "pause.fill",
    "scissors",
    "doc.on.doc",
    "clipboard",
    "selection.pin.in.out",
    "circle.fill",
    "circle.dotted",
    "star",
    "star.fill",
    "photo.on.rectangle",
    "ellipsis.circle",
    "eyedropper",
    "folder",
    "line.3.horizontal.decrease",
    "magnifyingglass",
    "xmark.circle.fill",
    "trash",
    "arrow.clockwise",
    "translate",
    "pin.slash",
    "gearshape",
    "keyboard",
    "info.circle",
    "power",
    "clock",
    "square.stack",
    "eye",
};

// The share of pixels with any coverage, and the colours present.
double coverage(const QImage& image, QRgb* anyColor = nullptr)
{
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) {
                ++covered;
                // Only fully opaque pixels give a colour, since antialiased edges can lose
                // precision in theirs. The last one in scan order wins, and without one the
                // caller's value stays as it was.
                if (anyColor && qAlpha(image.pixel(x, y)) == 255)
                    *anyColor = image.pixel(x, y);
            }
    // An image without pixels would give 0 / 0, which is not a number, so the caller asserts that
    // the pixmap is not null first.
    return double(covered) / (image.width() * image.height());
}

} // namespace

TEST(Symbols, EveryDesignSymbolDrawsATintedGlyph)
{
    for (const char* name : kDesignSymbols) {
        ASSERT_TRUE(Symbols::contains(name)) << name;
        const QPixmap pm = Symbols::pixmap(name, 17, QColor(0x12, 0x80, 0xE0), 2);
        ASSERT_FALSE(pm.isNull()) << name;
        // 17 points at a ratio of 2 make 34 pixels a side.
        EXPECT_EQ(pm.size(), QSize(34, 34)) << name;
        // Alpha 0 marks that no opaque pixel was found; a glyph with only soft edges then skips
        // the colour check below.
        QRgb solid = 0;
        const double share = coverage(pm.toImage(), &solid);
        // Of the 34 x 34 = 1156 pixels at least 35 and at most 1098 may be covered, which rules
        // out both a blank image and a filled block.
        EXPECT_GT(share, 0.03) << name;
        EXPECT_LT(share, 0.95) << name;
        if (qAlpha(solid) == 255) {
            EXPECT_EQ(solid & 0xFFFFFF, 0x1280E0u) << name;
        }
    }
}

TEST(Symbols, UnknownNamesGiveNothingWithoutFailing)
{
    EXPECT_FALSE(Symbols::contains("no.such.symbol"));
    EXPECT_TRUE(Symbols::pixmap("no.such.symbol", 17, Qt::black, 1).isNull());
    EXPECT_TRUE(Symbols::pixmap("crop", 0, Qt::black, 1).isNull());
    // NaN compares false with every number, so a plain test for a ratio of 0 or less would let it
    // through.
    EXPECT_TRUE(Symbols::pixmap("crop", 17, Qt::black, std::numeric_limits<double>::quiet_NaN()).isNull());
    // A known symbol, yet not one of the custom glyphs, so this lookup has nothing for it.
    EXPECT_TRUE(ToolbarSymbol::customImage("crop", 17).isNull());
    EXPECT_TRUE(symbolIcon("no.such.symbol").isNull());
    QPushButton button("text");
    // The title must still arrive as the tooltip when there is no icon to set.
    useIcon(&button, "no.such.symbol", "标题", 17);
    EXPECT_TRUE(button.icon().isNull());
    EXPECT_EQ(button.toolTip(), QString::fromUtf8("标题"));
}

TEST(Symbols, CachedByNameSizeColourAndRatio)
{
    const QPixmap a = Symbols::pixmap("trash", 17, Qt::red, 1);
    // Equal cache keys mean the same pixmap data, not merely the same picture; each line below
    // changes one part of the request and must get other data.
    EXPECT_EQ(Symbols::pixmap("trash", 17, Qt::red, 1).cacheKey(), a.cacheKey());
    EXPECT_NE(Symbols::pixmap("trash", 17, Qt::blue, 1).cacheKey(), a.cacheKey());
    EXPECT_NE(Symbols::pixmap("trash", 17, Qt::red, 2).cacheKey(), a.cacheKey());
    EXPECT_NE(Symbols::pixmap("trash", 16, Qt::red, 1).cacheKey(), a.cacheKey());
}

TEST(ToolbarSymbol, CustomGlyphsAreBlackTemplatesWithTheirGridsYAxisUp)
{
    // The glyphs are laid out on a grid of 16 units, so 160 pixels give 10 pixels a unit.
    const QImage path = ToolbarSymbol::customImage("kelvaro.step-path", 160);
    ASSERT_EQ(path.size(), QSize(160, 160));
    // The first circle (1.4, 2.4, 3.2, 3.2) lies near the bottom-left corner: its left edge at
    // x = 1.4 units, centre height 4 units above the bottom.
    auto alphaAt = [](const QImage& image, double gx, double gyUp) {
        // Takes grid units with y counted from the bottom and turns them into image rows counted
        // from the top: (1.4, 4.0) reads pixel (14, 120).
        return qAlpha(image.pixel(int(gx * 10), int(image.height() - gyUp * 10)));
    };
    EXPECT_GT(alphaAt(path, 1.4, 4.0), 200);
    // Pixel (14, 40) is where the same edge would lie if the glyph were drawn upside down.
    EXPECT_EQ(alphaAt(path, 1.4, 12.0), 0);
    // The centre of that circle: 1.4 + 1.6 = 3.0 across and 2.4 + 1.6 = 4.0 up.
    EXPECT_EQ(alphaAt(path, 3.0, 4.0), 0); // the circles are stroked, not filled

    const QImage t = ToolbarSymbol::customImage("kelvaro.text", 160);
    EXPECT_GT(alphaAt(t, 8.0, 12.0), 200); // the bar at the top
    EXPECT_GT(alphaAt(t, 8.0, 4.0), 200);  // the stem
    EXPECT_EQ(alphaAt(t, 4.0, 4.0), 0);
    // The same point as the bar probed above, so the colour is read where the glyph is known to be
    // drawn.
    EXPECT_EQ(QColor(t.pixel(80, 40)).rgb() & 0xFFFFFF, 0u);

    // The T is a hole in the rounded square.
    const QImage boxed = ToolbarSymbol::customImage("kelvaro.text-with-background", 160);
    // Inside the square but beside the T; the next two points lie on the T and in the corner that
    // the rounding leaves empty.
    EXPECT_GT(qAlpha(boxed.pixel(30, 130)), 200);
    EXPECT_EQ(qAlpha(boxed.pixel(80, 50)), 0);
    EXPECT_EQ(qAlpha(boxed.pixel(3, 3)), 0);
}
