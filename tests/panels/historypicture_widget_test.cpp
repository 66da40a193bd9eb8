#include "panels/historydetail.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace kelvaro;

TEST(WidgetHistoryPicture, MarksThatTakeLongToDrawAreDrawnOffTheGuiThread)
{
    QImage picture(400, 300, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    // A stroke of 20,000 points back and forth across the picture, thick enough to cover it.
    Markup stroke{MarkupTool::pen, InkColor::blue, 40, {}, {}, {}, {}};
    for (int i = 0; i < 20'000; ++i)
        stroke.points.push_back({i % 2 ? 400.0 : 0.0, double(i % 300)});
    ASSERT_TRUE(PhotoCanvas::drawsSlowly({stroke}));

    HistoryPictureView view;
    view.resize(632, 444);
    view.showPicture(picture, {stroke});
    const QPoint middle = view.cardRect().center().toPoint();
    const auto blue = [&] {
        const QColor c = view.grab().toImage().pixelColor(middle * view.devicePixelRatioF());
        return c.blue() > 200 && c.red() < 150;
    };
    // The first paint shows the picture alone and returns; the card with its marks follows.
    EXPECT_FALSE(blue());
    QTRY_VERIFY_WITH_TIMEOUT(blue(), 30'000);
    // A quick card is painted at once, as before.
    const Markup arrow{MarkupTool::rectangle,
                       InkColor::blue,
                       3,
                       {{0, 0}, {400, 300}},
                       {},
                       {},
                       MarkupStyle::shape(MarkupShape::rectangle, true)};
    view.showPicture(picture, {arrow});
    EXPECT_TRUE(blue());
}
