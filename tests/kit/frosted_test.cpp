/*
 * Checks the frosted surface behind floating controls, first as a style and then as a widget.
 * FrostedBackdrop::style() maps a kind, the hovered and pressed flags, reduced transparency and
 * the appearance to a wash, rim, shadow and blur, so those tests need no window. The widget tests
 * check stacking and hit testing, when a change takes effect, and rendered pixels. Blending leaves
 * rounding differences, so painted colours are compared within a tolerance.
 */
#include "kit/frostedbackdrop.h"
#include "kit/interfacesettings.h"

#include "support/events.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>

using namespace kelvaro;
using Kind = FrostedBackdrop::Kind;

namespace {

// Compares each channel by itself and ignores alpha, so it suits pixels that are already blended
// onto an opaque parent.
bool near(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// An opaque parent of one colour with a backdrop on it, rendered.
QImage renderOver(QColor under, QWidget& parent)
{
    // Without this the parent would not fill itself with the palette's window colour. The backdrop
    // is drawn too, because render() includes child widgets.
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, under);
    parent.setPalette(pal);
    QImage image(parent.size(), QImage::Format_ARGB32_Premultiplied);
    parent.render(&image);
    return image;
}

} // namespace

TEST(FrostedBackdrop, WashPressedOverHoveredOverRest)
{
    const auto a = Appearance::light;
    // With both flags set the pressed wash wins. The next line clears pressed and gets the hover
    // wash, and the one after it clears both.
    EXPECT_EQ(FrostedBackdrop::style(Kind::copy, true, true, false, a).wash, srgb(175, 205, 231, 0.79));
    EXPECT_EQ(FrostedBackdrop::style(Kind::copy, true, false, false, a).wash, srgb(187, 220, 248, 0.72));
    EXPECT_EQ(FrostedBackdrop::style(Kind::copy, false, false, false, a).wash, srgb(221, 237, 250, 0.65));
    EXPECT_EQ(FrostedBackdrop::style(Kind::capsule, false, false, false, a).wash, srgb(221, 237, 250, 0.49));
    // The capsule's washes are fixed: the same in dark.
    EXPECT_EQ(FrostedBackdrop::style(Kind::capsule, false, false, false, Appearance::dark),
              FrostedBackdrop::style(Kind::capsule, false, false, false, a));
}

TEST(FrostedBackdrop, ReducedTransparencyHidesTheBlurAndMakesTheWashOpaque)
{
    for (Kind kind : {Kind::capsule, Kind::copy}) {
        const auto reduced = FrostedBackdrop::style(kind, false, false, true, Appearance::light);
        EXPECT_FALSE(reduced.material);
        // Exact comparison is intended: the wash must be fully opaque, since any transparency
        // would let the content beneath show.
        EXPECT_EQ(reduced.wash.alphaF(), 1.0f);
        const auto normal = FrostedBackdrop::style(kind, false, false, false, Appearance::light);
        EXPECT_TRUE(normal.material);
        EXPECT_DOUBLE_EQ(normal.materialAlpha, 0.45);
        ASSERT_TRUE(normal.shadow);
        EXPECT_EQ(normal.shadow->offset, QPointF(0, 4));
    }
    const auto capsule = FrostedBackdrop::style(Kind::capsule, false, false, false, Appearance::light);
    // The shadow is optional. Reading it here is fine because the loop above has already ended the
    // test if either kind lacks one.
    EXPECT_DOUBLE_EQ(capsule.shadow->opacity, 0.21);
    EXPECT_DOUBLE_EQ(capsule.shadow->radius, 10);
    EXPECT_EQ(capsule.rim, srgb(222, 244, 255, 0.65));
    const auto copy = FrostedBackdrop::style(Kind::copy, false, false, false, Appearance::light);
    EXPECT_DOUBLE_EQ(copy.shadow->opacity, 0.26);
    EXPECT_DOUBLE_EQ(copy.shadow->radius, 8);
    EXPECT_EQ(copy.rim, srgb(232, 247, 255, 0.85));
}

TEST(FrostedBackdrop, PreviewFollowsTheAppearance)
{
    // Unlike the capsule, the preview takes its colours from the appearance, and it has neither
    // shadow nor highlight.
    const auto dark = FrostedBackdrop::style(Kind::preview, false, false, false, Appearance::dark);
    EXPECT_EQ(dark.wash, srgb(0x33383E, 0.94));
    EXPECT_EQ(dark.rim, srgb(0x75818F));
    EXPECT_FALSE(dark.shadow);
    EXPECT_FALSE(dark.highlight);
    const auto light = FrostedBackdrop::style(Kind::preview, false, false, false, Appearance::light);
    EXPECT_EQ(light.wash, srgb(0xF0F2F4, 0.94));
    EXPECT_EQ(light.rim, srgb(0xF8F9FA));
    EXPECT_EQ(FrostedBackdrop::style(Kind::preview, false, false, true, Appearance::light).wash.alphaF(),
              1.0f);
}

TEST(FrostedBackdrop, CornerRadius)
{
    // Capsule and copy use half the height, 30 / 2 = 15 and 46 / 2 = 23. The preview keeps 14 at
    // both heights tested.
    EXPECT_DOUBLE_EQ(FrostedBackdrop::cornerRadius(Kind::capsule, 30), 15);
    EXPECT_DOUBLE_EQ(FrostedBackdrop::cornerRadius(Kind::copy, 46), 23);
    EXPECT_DOUBLE_EQ(FrostedBackdrop::cornerRadius(Kind::preview, 30), 14);
    EXPECT_DOUBLE_EQ(FrostedBackdrop::cornerRadius(Kind::preview, 300), 14);
}

TEST(WidgetFrostedBackdrop, ClicksReachTheControlsBeneath)
{
    QWidget window;
    window.resize(200, 100);
    auto* button = new QPushButton("x", &window);
    button->setGeometry(20, 20, 100, 40);
    auto* backdrop = new FrostedBackdrop(Kind::capsule, &window);
    backdrop->setFrame(QRect(10, 10, 150, 60));
    backdrop->raise();
    window.show();
    EXPECT_EQ(backdrop->frame(), QRect(10, 10, 150, 60));
    // The point (50, 40) lies inside both the button and the backdrop raised above it, yet the
    // button must be the one found.
    EXPECT_EQ(window.childAt(50, 40), button);

    // A surface keeps its backdrop beneath content added later, inside the shadow's margins.
    FrostedSurface surface(Kind::capsule);
    surface.resize(200, 80);
    auto* inside = new QPushButton("y", &surface);
    // The contents rectangle leaves out the margins kept for the shadow, so the button and the
    // backdrop cover the same area.
    inside->setGeometry(surface.contentsRect());
    surface.show();
    EXPECT_EQ(surface.backdrop()->frame(), surface.contentsRect());
    EXPECT_EQ(surface.childAt(surface.contentsRect().center()), inside);
}

TEST(WidgetFrostedBackdrop, OwnerFlagsRestyleOnlyOnRequest)
{
    FrostedBackdrop backdrop(Kind::copy);
    // The flags are plain fields, so setting them changes nothing by itself. The owner sets what
    // it needs and then calls updateStyle() once.
    backdrop.copyHovered = true;
    backdrop.copyPressed = true;
    // Comparing rgb() leaves the wash's alpha out, so only the colour is checked here.
    EXPECT_EQ(backdrop.currentStyle().wash.rgb(), srgb(221, 237, 250).rgb());
    backdrop.updateStyle();
    EXPECT_EQ(backdrop.currentStyle().wash.rgb(), srgb(175, 205, 231).rgb());
}

TEST(WidgetFrostedBackdrop, TurningReduceTransparencyOnMakesTheWashOpaqueAtOnce)
{
    // Test mode points QStandardPaths at separate test folders, and it is turned on before the
    // settings are fetched here.
    QStandardPaths::setTestModeEnabled(true);
    auto& settings = InterfaceSettings::shared();
    settings.setReduceTransparency(false);
    QWidget parent;
    parent.resize(120, 80);
    auto* backdrop = new FrostedBackdrop(Kind::capsule, &parent);
    backdrop->setFrame(QRect(20, 20, 80, 30));

    QImage image = renderOver(Qt::red, parent);
    EXPECT_FALSE(near(image.pixel(60, 35), srgb(221, 237, 250), 8)); // the red shows through

    // The test does not call updateStyle() after this: the backdrop has to pick up the new setting
    // by itself before the next render.
    settings.setReduceTransparency(true);
    image = renderOver(Qt::red, parent);
    // Wash plus the faint highlight; no red left.
    const QColor centre = image.pixel(60, 35);
    // The pixel is the centre of the frame: 20 + 80 / 2 = 60 and 20 + 30 / 2 = 35. The wash has
    // red 221, which the highlight lifts to about 224. Red left over from the parent would raise
    // it further and pull blue below 240.
    EXPECT_LT(std::abs(centre.red() - 224), 8);
    EXPECT_GT(centre.blue(), 240);
    settings.setReduceTransparency(false);
}

TEST(WidgetFrostedBackdrop, BlursTheOwnedPictureBeneath)
{
    // A frozen "screen" of thin black and white stripes behind a capsule.
    QImage screen(400, 200, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&screen);
        for (int x = 0; x < 400; x += 2) {
            p.fillRect(x, 0, 1, 200, Qt::black);
            p.fillRect(x + 1, 0, 1, 200, Qt::white);
        }
    }
    QWidget window;
    window.resize(400, 200);
    auto* backdrop = new FrostedBackdrop(Kind::preview, &window);
    backdrop->setFrame(QRect(100, 50, 200, 100));
    // The picture and its rectangle have the same size, so the stripes stay one unit wide.
    backdrop->setBlurSource(screen, QRectF(0, 0, 400, 200));
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    backdrop->render(&image);
    // Stripes average out under the blur: neighbouring pixels inside are nearly equal.
    const QColor a = image.pixel(100, 50);
    const QColor b = image.pixel(101, 50);
    // The preview wash has an alpha of 0.94, so unblurred stripes could still differ by up to
    // about 255 * 0.06 = 15. The limit of 6 lies below that, so the wash alone is not meant to
    // pass.
    EXPECT_LT(std::abs(a.red() - b.red()), 6);
}
