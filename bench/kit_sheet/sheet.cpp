// Renders the interface kit's glyphs and button states into one PNG sheet.
#include "kit/brandartwork.h"
#include "kit/frostedbackdrop.h"
#include "kit/palette.h"
#include "kit/symbols.h"
#include "kit/utilitybuttonstyle.h"
#include "platform/processsetup.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace kelvaro;

namespace {

// Draws the glyphs that Symbols lists, the button variants in their states and the blurred
// backdrops twice side by side, light on the left and dark on the right, and saves the whole and
// each half as PNG files. main sizes the sheet from the number of glyphs, and drawHalf stacks the
// sections with the same row arithmetic, so a change to a section's height has to be made in both.
// Coordinates are in points; a device pixel ratio of kScale turns them into pixels.
constexpr int kScale = 2;
constexpr double kGlyph = 17;
constexpr int kCell = 118;
constexpr int kColumns = 8;

void drawGlyphs(QPainter& p, QPoint origin, Appearance a)
{
    const QStringList names = Symbols::names();
    QFont font = p.font();
    font.setPixelSize(9);
    p.setFont(font);
    for (int i = 0; i < names.size(); ++i) {
        // Cells fill row by row: with 8 columns, glyph 10 lands in column 2 of row 1, at (236, 46)
        // from the origin.
        const QPoint cell = origin + QPoint((i % kColumns) * kCell, (i / kColumns) * 46);
        // 17 points on a 32-point bordered button, as the toolbars show them.
        UtilityButtonStyle style{false, false, false, true, false};
        const QRectF button(cell.x(), cell.y(), 32, 32);
        style.paintBackground(p, button, {}, a);
        const QRectF glyph(button.center() - QPointF(kGlyph / 2, kGlyph / 2), QSizeF(kGlyph, kGlyph));
        Symbols::paint(p, names[i], glyph, style.ink(a));
        p.setPen(Palette::secondary(a));
        p.drawText(QRectF(cell.x() + 36, cell.y(), kCell - 38, 32), Qt::AlignVCenter | Qt::TextWrapAnywhere,
                   names[i]);
    }
}

void drawStates(QPainter& p, QPoint origin, Appearance a, bool capsule)
{
    struct Variant {
        const char* name;
        UtilityButtonStyle style;
    };
    // The flags are positional: emphasis, active, destructive, bordered, capsule, as the rows that
    // set them show. Emphasis and destructive are drawn bordered as well.
    const Variant variants[] = {
        {"plain", {false, false, false, false, capsule}},
        {"bordered", {false, false, false, true, capsule}},
        {"active", {false, true, false, false, capsule}},
        {"emphasis", {true, false, false, true, capsule}},
        {"destructive", {false, false, true, true, capsule}},
    };
    struct StateColumn {
        const char* name;
        UtilityButtonStyle::State state;
    };
    // Pressed, enabled, hovered, in that order; the pressed column is hovered too, and the
    // disabled one also has the hover flag set.
    const StateColumn states[] = {
        {"rest", {false, true, false}},
        {"hover", {false, true, true}},
        {"pressed", {true, true, true}},
        {"disabled", {false, false, true}},
    };
    QFont font = p.font();
    font.setPixelSize(9);
    p.setFont(font);
    p.setPen(Palette::secondary(a));
    // The counts 4 and 5 here and below repeat the array sizes, so a new state or variant needs
    // them raised and the room in drawHalf checked: five rows take 192 of its 220 points.
    for (int c = 0; c < 4; ++c)
        p.drawText(QPointF(origin.x() + 70 + c * 46, origin.y() - 4), states[c].name);
    for (int r = 0; r < 5; ++r) {
        const int y = origin.y() + r * 40;
        p.setOpacity(1);
        p.setPen(Palette::secondary(a));
        p.drawText(QPointF(origin.x(), y + 20), variants[r].name);
        for (int c = 0; c < 4; ++c) {
            const auto& style = variants[r].style;
            const QRectF box(origin.x() + 70 + c * 46, y, 32, 32);
            p.save();
            // Set on the painter, the opacity fades background and glyph alike; the save and
            // restore around it keep it off the next box and label.
            p.setOpacity(style.surface(states[c].state).opacity);
            style.paintBackground(p, box, states[c].state, a);
            const QRectF glyph(box.center() - QPointF(kGlyph / 2, kGlyph / 2), QSizeF(kGlyph, kGlyph));
            Symbols::paint(p, capsule ? "arrow.up.right" : "pencil.tip", glyph, style.ink(a));
            p.restore();
        }
    }
}

// A busy "frozen screen" with the three backdrops over it, blurred from it.
void drawBackdrops(QPainter& p, QPoint origin, Appearance a)
{
    const QSize size(560, 150);
    QImage screen(size, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter s(&screen);
        s.fillRect(screen.rect(), QColor(0x2E, 0x6F, 0xA8));
        QFont f = s.font();
        f.setPixelSize(22);
        s.setFont(f);
        for (int i = 0; i < 12; ++i) {
            s.fillRect(i * 48, (i % 3) * 40, 30, 150, QColor::fromHsv((i * 37) % 360, 160, 230));
            s.setPen(Qt::black);
            s.drawText(i * 48, 80, "字A");
        }
    }
    // The backdrops are given no appearance argument, so the palette's global mode is switched for
    // them and set to system at the end.
    Palette::setMode(a == Appearance::dark ? AppearanceMode::dark : AppearanceMode::light);
    QWidget host;
    host.resize(size);
    host.setAutoFillBackground(true);
    QPalette pal;
    pal.setBrush(QPalette::Window, QBrush(screen));
    host.setPalette(pal);
    auto add = [&](FrostedBackdrop::Kind kind, QRect frame, bool hovered, bool pressed) {
        // Owned by the host, which deletes its backdrops when this function returns.
        auto* b = new FrostedBackdrop(kind, &host);
        b->setFrame(frame);
        b->setBlurSource(screen, QRectF(0, 0, size.width(), size.height()));
        b->copyHovered = hovered;
        b->copyPressed = pressed;
        b->updateStyle();
    };
    add(FrostedBackdrop::Kind::capsule, QRect(20, 20, 300, 40), false, false);
    add(FrostedBackdrop::Kind::copy, QRect(340, 14, 52, 52), false, false);
    add(FrostedBackdrop::Kind::copy, QRect(410, 14, 52, 52), true, false);
    add(FrostedBackdrop::Kind::copy, QRect(480, 14, 52, 52), true, true);
    add(FrostedBackdrop::Kind::preview, QRect(20, 80, 212, 60), false, false);
    // 1120 × 300 pixels for 560 × 150 points; with the ratio set, drawImage puts it down at 560 ×
    // 150 again.
    QImage shot(size * kScale, QImage::Format_ARGB32_Premultiplied);
    shot.setDevicePixelRatio(kScale);
    host.render(&shot);
    p.drawImage(origin, shot);
    if (const auto icon = BrandArtwork::applicationIcon())
        icon->paint(&p, QRect(origin + QPoint(250, 88), QSize(48, 48)));
    if (const auto tray = BrandArtwork::menuBarIcon())
        tray->paint(&p, QRect(origin + QPoint(310, 100), QSize(18, 18)));
    Palette::setMode(AppearanceMode::system);
}

void drawHalf(QPainter& p, QRect area, Appearance a)
{
    p.fillRect(area, Palette::chrome(a));
    drawGlyphs(p, area.topLeft() + QPoint(16, 16), a);
    // Rounds up, so a partly filled last row counts: 17 glyphs give (17 + 7) / 8 = 3 rows.
    const int rows = (int(Symbols::names().size()) + kColumns - 1) / kColumns;
    const int statesTop = area.top() + 16 + rows * 46 + 24;
    drawStates(p, QPoint(area.left() + 16, statesTop), a, false);
    // Capsule buttons sit on the fixed capsule wash.
    const QRect capsuleArea(area.left() + 300, statesTop - 16, 280, 220);
    p.fillRect(capsuleArea, srgb(221, 237, 250));
    drawStates(p, QPoint(capsuleArea.left() + 8, statesTop), a, true);
    drawBackdrops(p, QPoint(area.left() + 16, statesTop + 220), a);
}

} // namespace

int main(int argc, char** argv)
{
    setUpProcess();
    // Qt reads this while constructing QApplication, so it has to be set first; it replaces any
    // platform from the environment and lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char* out = argc > 1 ? argv[1] : "kit-sheet.png";
    const int rows = (int(Symbols::names().size()) + kColumns - 1) / kColumns;
    // 976 points wide; below the glyph rows come 220 for the button states and 170 for the
    // 150-point backdrops with a margin of 20.
    const QSize half(kColumns * kCell + 32, 16 + rows * 46 + 24 + 220 + 170);
    QImage sheet(QSize(half.width() * 2, half.height()) * kScale, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(kScale);
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    drawHalf(p, QRect(QPoint(0, 0), half), Appearance::light);
    drawHalf(p, QRect(QPoint(half.width(), 0), half), Appearance::dark);
    p.end();
    if (!sheet.save(QString::fromLocal8Bit(out))) {
        std::fprintf(stderr, "cannot write %s\n", out);
        return 1;
    }
    // Each half alone as well, for a closer look.
    const QString base = QString::fromLocal8Bit(out).chopped(4);
    // QImage::copy counts in pixels, not points, so the width is scaled: 976 × 2 = 1952.
    const int w = half.width() * kScale;
    sheet.copy(0, 0, w, sheet.height()).save(base + "-light.png");
    sheet.copy(w, 0, w, sheet.height()).save(base + "-dark.png");
    std::printf("%s: %d glyphs\n", out, int(Symbols::names().size()));
    return 0;
}
