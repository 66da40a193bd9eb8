#include "capture/capturesurface.h"
#include "capture/colorpickerview.h"

#include "support/events.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

using namespace kelvaro;

namespace {

QScreen* screen()
{
    return QGuiApplication::primaryScreen();
}

// A picture of the screen where every pixel tells its position; column 0 is transparent.
QImage positions(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, x == 0 ? 0 : qRgb(x % 256, y % 256, 7));
    return image;
}

} // namespace

TEST(WidgetColorPicker, MagnifierAndCard)
{
    const QSize size = screen()->geometry().size();
    ASSERT_GE(size.width(), 400);
    ASSERT_GE(size.height(), 300);
    ColorPickerView view(screen(), positions(size), {});

    // Near the image's left edge the neighbourhood stays 9 × 9 and the cell moves off-centre.
    test::sendMouse(&view, QEvent::MouseMove, {2.5, 100.5}, Qt::NoButton);
    ASSERT_TRUE(view.sample());
    EXPECT_EQ(view.sample()->pixel, Point(2, 100));
    EXPECT_EQ(view.sample()->crop.size(), QSize(9, 9));
    EXPECT_EQ(view.sample()->cell, Point(2, 4));
    EXPECT_EQ(view.sample()->hex, "#026407");
    EXPECT_EQ(view.sample()->card, Rect(20.5, 118.5, 114, 134));

    // Near the right and bottom edges the card goes left of and above the pointer.
    const double right = size.width() - 50;
    const double bottom = size.height() - 50;
    test::sendMouse(&view, QEvent::MouseMove, {right, bottom}, Qt::NoButton);
    ASSERT_TRUE(view.sample());
    EXPECT_EQ(view.sample()->card, Rect(right - 132, bottom - 152, 114, 134));
    EXPECT_EQ(view.sample()->cell, Point(4, 4));

    // Leaving the view hides the card.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(view.sample());
}

TEST(WidgetColorPicker, NarrowImageShowsItsWholeWidth)
{
    ColorPickerView view(screen(), positions({5, 600}), {});
    test::sendMouse(&view, QEvent::MouseMove, {screen()->geometry().width() - 1.0, 10}, Qt::NoButton);
    ASSERT_TRUE(view.sample());
    EXPECT_EQ(view.sample()->crop.size(), QSize(5, 9));
    EXPECT_EQ(view.sample()->cell, Point(4, 4));
}

TEST(WidgetColorPicker, ClicksPickAndCancel)
{
    std::vector<QString> picked;
    CaptureSurface surface(screen(), "霁图 · 拾色", false);
    int cancels = 0;
    QObject::connect(&surface, &CaptureSurface::cancelRequested, [&] { ++cancels; });
    auto* view = new ColorPickerView(screen(), positions(screen()->geometry().size()),
                                     [&](const QString& hex) { picked.push_back(hex); });
    surface.setContentView(view);

    test::click(view, {0.5, 10}); // a transparent pixel: no card, nothing picked
    EXPECT_FALSE(view->sample());
    EXPECT_TRUE(picked.empty());
    test::click(view, {10.2, 20.7});
    EXPECT_EQ(picked, std::vector<QString>{"#0A1407"});
    test::click(view, {10, 20}, Qt::RightButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(picked.size(), 1u);
}
