/*
 * Turns a symbol name, a size and a tint into a cached pixmap. ToolbarSymbol draws three custom
 * glyphs; the other names look up a recipe made of SVG files, a drawing function or both.
 * Coordinates lie on a 16-unit grid mapped to the target rectangle. pixmap() draws the glyph in
 * black on a transparent image and then replaces the colour while keeping the coverage, and
 * paint() asks pixmap() for the resolution its painter really has.
 */
#include "kit/symbols.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QTransform>

#include <cmath>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#ifndef KELVARO_SYMBOL_DIR
// A build may define another folder. When a file is missing there, a glyph made only of that file
// cannot be drawn and pixmap() returns a null pixmap.
#define KELVARO_SYMBOL_DIR "/usr/share/bootstrap-icons/svg"
#endif

namespace kelvaro {

namespace {

// Maps a 16 × 16 unit grid onto a rectangle. The custom glyphs are given with y upwards
// from the bottom edge; the other drawn glyphs with y downwards from the top.
struct Grid {
    QRectF r;
    bool yUp = false;

    double ux() const { return r.width() / 16; }
    double uy() const { return r.height() / 16; }
    QPointF at(double x, double y) const
    {
        // On a 32 × 32 rectangle at the origin one unit is 2 wide, so (3, 13.5) lands on (6, 27)
        // with y downwards and on (6, 5) with y upwards.
        return {r.left() + x * ux(), yUp ? r.bottom() - y * uy() : r.top() + y * uy()};
    }
    // A rectangle given by its grid origin (bottom-left when y is up) and size.
    QRectF rect(double x, double y, double w, double h) const
    {
        // QRectF starts at the upper-left corner, which lies at y + h when y is up: a circle box
        // at y 2.4 with height 3.2 starts at 5.6.
        return QRectF(at(x, yUp ? y + h : y), QSizeF(w * ux(), h * uy()));
    }
};

// The bar spans y 11 to 13.5 and the stem reaches down to 2.5, so the letter stands upright only
// on a grid with y upwards.
const QPointF kTPolygon[] = {{3.0, 13.5}, {13.0, 13.5}, {13.0, 11.0}, {9.3, 11.0},
                             {9.3, 2.5},  {6.7, 2.5},   {6.7, 11.0},  {3.0, 11.0}};

QPolygonF letterT(const Grid& g)
{
    QPolygonF polygon;
    for (const QPointF& p : kTPolygon)
        polygon << g.at(p.x(), p.y());
    return polygon;
}

QPen templatePen(const QPainter& painter, double width)
{
    // The brush carries the glyph's colour. setBrush(Qt::NoBrush) resets that colour to black, so
    // the pen has to be made before the brush is cleared.
    QPen pen(painter.brush().color(), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    return pen;
}

void drawStepPath(QPainter& p, const QRectF& r)
{
    const Grid g{r, true};
    p.save();
    p.setPen(templatePen(p, 1.4 * g.ux()));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(g.rect(1.4, 2.4, 3.2, 3.2));
    p.drawEllipse(g.rect(6.1, 10.4, 3.2, 3.2));
    p.drawEllipse(g.rect(11.4, 4.0, 3.2, 3.2));
    // The lines end about 2 units from the circle centres, just outside the radius of 1.6, so
    // their round caps meet the rings without reaching the hollow inside.
    p.drawLine(g.at(4.1, 5.8), g.at(6.7, 10.2));
    p.drawLine(g.at(9.1, 10.5), g.at(11.8, 7.2));
    p.restore();
}

void drawText(QPainter& p, const QRectF& r)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(letterT(Grid{r, true}));
    // addPolygon() leaves the outline open; this joins its last point to the first.
    path.closeSubpath();
    p.fillPath(path, p.brush());
}

void drawTextWithBackground(QPainter& p, const QRectF& r)
{
    const double w = r.width();
    QPainterPath path;
    // With the odd-even rule an area inside both outlines counts as outside, so the letter becomes
    // a hole in the square.
    path.setFillRule(Qt::OddEvenFill);
    const QRectF square = r.adjusted(0.08 * w, 0.08 * w, -0.08 * w, -0.08 * w);
    path.addRoundedRect(square, 0.08 * w, 0.08 * w);
    // Insets are fractions of the width, which presumes a square rectangle. At a width of 100 the
    // square covers 8 to 92 and the letter's grid 16 to 84.
    path.addPolygon(letterT(Grid{r.adjusted(0.16 * w, 0.16 * w, -0.16 * w, -0.16 * w), true}));
    path.closeSubpath();
    p.fillPath(path, p.brush());
}

// ---- glyphs drawn in code where the icon set has no match (16-unit grid, y downwards) ----

using Draw = std::function<void(QPainter&, const Grid&)>;

// Prepares the painter for outlines, with `width` in grid units. Pen and brush stay changed
// afterwards; drawGlyph() puts them back once the drawing function returns.
void strokeWith(QPainter& p, const Grid& g, double width)
{
    p.setPen(templatePen(p, width * g.ux()));
    p.setBrush(Qt::NoBrush);
}

void arrowHead(QPainter& p, const Grid& g, QPointF tip, QPointF back)
{
    // An open chevron at `tip` pointing away from `back`.
    const QPointF d = tip - back;
    // The length is a divisor, so `tip` and `back` must not coincide.
    const double len = std::hypot(d.x(), d.y());
    const QPointF u = d / len;
    const QPointF n(-u.y(), u.x());
    const double s = 3.4;
    QPolygonF head;
    // Each arm goes 3.4 units back and 3.4 sideways, giving 45 degrees. For a tip at (8, 1.4) with
    // its back at (8, 14.6), the points are (11.4, 4.8), (8, 1.4) and (4.6, 4.8).
    head << g.at(tip.x() - u.x() * s + n.x() * s, tip.y() - u.y() * s + n.y() * s) << g.at(tip.x(), tip.y())
         << g.at(tip.x() - u.x() * s - n.x() * s, tip.y() - u.y() * s - n.y() * s);
    p.drawPolyline(head);
}

void doubleArrow(QPainter& p, const Grid& g, QPointF a, QPointF b)
{
    strokeWith(p, g, 1.4);
    p.drawLine(g.at(a.x(), a.y()), g.at(b.x(), b.y()));
    arrowHead(p, g, a, b);
    arrowHead(p, g, b, a);
}

void drawHighlighter(QPainter& p, const Grid& g)
{
    // A chisel-tip marker leaning to the right, above the band it has drawn.
    QTransform t;
    // Moves the origin to where the marker's body meets its collar, near enough, then turns and
    // scales, so the shapes below can use plain grid units around that point.
    t.translate(g.at(9.6, 6.2).x(), g.at(9.6, 6.2).y());
    t.rotate(40);
    t.scale(g.ux(), g.uy());
    p.save();
    // Combining with the present transform, rather than replacing it, keeps the scale that
    // pixmap() set for the device pixel ratio.
    p.setTransform(t, true);
    QPen pen = templatePen(p, 1.3);
    // The transform already scales by the grid unit, so the width is a bare 1.3 and must scale
    // along, which a cosmetic pen would not do.
    pen.setCosmetic(false);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath body;
    body.addRoundedRect(QRectF(-2.6, -7.2, 5.2, 7.4), 1.0, 1.0);
    p.drawPath(body);
    QPolygonF collar;
    collar << QPointF(-2.6, 0.2) << QPointF(2.6, 0.2) << QPointF(1.6, 2.4) << QPointF(-1.6, 2.4);
    p.drawPolygon(collar);
    QPolygonF tip;
    tip << QPointF(-1.6, 2.4) << QPointF(1.6, 2.4) << QPointF(1.6, 3.6) << QPointF(-1.6, 5.0);
    // The brush lost its colour to Qt::NoBrush above; the pen still has it.
    p.setBrush(p.pen().color());
    p.drawPolygon(tip);
    p.restore();
    // restore() has brought back the caller's pen, and the band takes its colour from that one.
    // This is why pixmap() sets a pen as well as a brush.
    p.fillRect(QRectF(g.at(1.0, 13.4), g.at(9.0, 15.2)), p.pen().color());
}

void drawTextViewfinder(QPainter& p, const Grid& g)
{
    strokeWith(p, g, 1.3);
    // Each corner is an open line of three points; the first runs from (1.4, 5) through (1.4, 1.4)
    // to (5, 1.4).
    const double a = 1.4, b = 14.6, arm = 3.6;
    QPolygonF corners[] = {
        {{g.at(a, a + arm), g.at(a, a), g.at(a + arm, a)}},
        {{g.at(b - arm, a), g.at(b, a), g.at(b, a + arm)}},
        {{g.at(b, b - arm), g.at(b, b), g.at(b - arm, b)}},
        {{g.at(a + arm, b), g.at(a, b), g.at(a, b - arm)}},
    };
    for (const auto& c : corners)
        p.drawPolyline(c);
    p.drawLine(g.at(5, 5.6), g.at(11, 5.6));
    p.drawLine(g.at(5, 8.0), g.at(11, 8.0));
    p.drawLine(g.at(5, 10.4), g.at(9, 10.4));
}

void drawDottedCircle(QPainter& p, const Grid& g)
{
    p.setPen(Qt::NoPen);
    p.setBrush(p.brush().color());
    const int dots = 12;
    for (int i = 0; i < dots; ++i) {
        // Twelve dots stand 30 degrees apart, the first at (14.4, 8). Orbit and dot radius add up
        // to 7.25, within the 8 units from centre to edge.
        const double angle = 2 * M_PI * i / dots;
        const QPointF c = g.at(8 + 6.4 * std::cos(angle), 8 + 6.4 * std::sin(angle));
        p.drawEllipse(c, 0.85 * g.ux(), 0.85 * g.uy());
    }
}

void drawDashedSquare(QPainter& p, const Grid& g)
{
    QPen pen = templatePen(p, 1.3 * g.ux());
    pen.setCapStyle(Qt::FlatCap);
    // Dash lengths count in pen widths: at 1.3 units the dashes are 2.6 long and the gaps 2.08.
    // Round caps would lengthen each dash by 1.3 and leave gaps of only 0.78.
    pen.setDashPattern({2.0, 1.6});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(g.at(1.8, 1.8), g.at(14.2, 14.2)), 1.6 * g.ux(), 1.6 * g.uy());
}

void drawEllipsisDots(QPainter& p, const Grid& g)
{
    p.setPen(Qt::NoPen);
    p.setBrush(p.brush().color());
    for (double x : {4.9, 8.0, 11.1})
        p.drawEllipse(g.at(x, 8), 1.05 * g.ux(), 1.05 * g.uy());
}

void drawSlash(QPainter& p, const Grid& g)
{
    // Cut a gap along the slash first so that it reads over the glyph beneath.
    p.save();
    // Clear erases the target itself, so the glyph needs an image of its own, as in pixmap(). The
    // gap is 3.6 wide and the slash 1.3, which leaves 1.15 empty on either side.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::black, 3.6 * g.ux(), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(g.at(1.6, 1.6), g.at(14.4, 14.4));
    p.restore();
    // restore() comes first, since a stroke in Clear mode would erase instead of draw.
    strokeWith(p, g, 1.3);
    p.drawLine(g.at(1.6, 1.6), g.at(14.4, 14.4));
}

struct Layer {
    const char* svg; // a Bootstrap Icons file name without extension
    // The file's target area in grid units with y downwards; by default the whole glyph.
    QRectF box{0, 0, 16, 16};
};

// The layers are rendered in order and `draw` runs last, over them. Either part may be empty.
struct Recipe {
    std::vector<Layer> layers;
    Draw draw;
};

const QHash<QString, Recipe>& recipes()
{
    // Built once, on first use, and constant from then on. Inserting a name a second time would
    // replace its earlier recipe.
    static const QHash<QString, Recipe> table = [] {
        QHash<QString, Recipe> t;
        auto svg = [&](const char* name, const char* file) { t.insert(name, Recipe{{Layer{file}}, {}}); };
        auto drawn = [&](const char* name, Draw d) { t.insert(name, Recipe{{}, std::move(d)}); };

        // capture modes
        svg("crop", "crop");
        svg("macwindow", "window");
        svg("display", "display");
        drawn("arrow.up.and.down", [](QPainter& p, const Grid& g) {
            doubleArrow(p, g, {8, 1.4}, {8, 14.6});
        });
        svg("record.circle", "record-circle");
        svg("video", "camera-video");
        svg("macwindow.on.rectangle", "window-stack");
        // markup tools and their options
        drawn("rectangle", [](QPainter& p, const Grid& g) {
            strokeWith(p, g, 1.3);
            p.drawRoundedRect(QRectF(g.at(1.2, 3.4), g.at(14.8, 12.6)), 1.5 * g.ux(), 1.5 * g.uy());
        });
        drawn("rectangle.fill", [](QPainter& p, const Grid& g) {
            p.setPen(Qt::NoPen);
            p.setBrush(p.brush().color());
            p.drawRoundedRect(QRectF(g.at(0.8, 3.0), g.at(15.2, 13.0)), 1.7 * g.ux(), 1.7 * g.uy());
        });
        drawn("oval", [](QPainter& p, const Grid& g) {
            strokeWith(p, g, 1.3);
            p.drawEllipse(QRectF(g.at(1.0, 3.2), g.at(15.0, 12.8)));
        });
        drawn("square.dashed", drawDashedSquare);
        drawn("square.fill", [](QPainter& p, const Grid& g) {
            p.setPen(Qt::NoPen);
            p.setBrush(p.brush().color());
            p.drawRoundedRect(QRectF(g.at(1.8, 1.8), g.at(14.2, 14.2)), 2 * g.ux(), 2 * g.uy());
        });
        svg("arrow.up.right", "arrow-up-right");
        svg("arrow.up.right.circle.fill", "arrow-up-right-circle-fill");
        drawn("arrow.left.and.right", [](QPainter& p, const Grid& g) {
            doubleArrow(p, g, {1.4, 8}, {14.6, 8});
        });
        drawn("line.diagonal", [](QPainter& p, const Grid& g) {
            strokeWith(p, g, 1.5);
            // With y downwards this runs from the lower left to the upper right.
            p.drawLine(g.at(2.5, 13.5), g.at(13.5, 2.5));
        });
        svg("minus", "dash-lg");
        svg("ellipsis", "three-dots");
        svg("pencil.tip", "pencil");
        drawn("highlighter", drawHighlighter);
        svg("square.grid.3x3", "grid-3x3");
        svg("square.grid.2x2.fill", "grid-fill");
        svg("1.circle", "1-circle");
        svg("1.square", "1-square");
        svg("lineweight", "border-width");
        svg("arrow.up.left.and.arrow.down.right", "arrows-angle-expand");
        svg("circle.lefthalf.filled", "circle-half");
        svg("number", "hash");
        // toolbars, menus and panels
        svg("xmark", "x-lg");
        svg("xmark.circle.fill", "x-circle-fill");
        drawn("cursorarrow", [](QPainter& p, const Grid& g) {
            // The pointer arrow, tilted as the screen pointer is.
            strokeWith(p, g, 1.2);
            QPolygonF arrow;
            for (const QPointF& pt : {QPointF(4, 1.4), QPointF(4, 13.6), QPointF(7, 10.8), QPointF(9, 15),
                                      QPointF(11, 14.1), QPointF(9, 10), QPointF(13, 9.8)})
                arrow << g.at(pt.x(), pt.y());
            p.drawPolygon(arrow);
        });
        svg("arrow.uturn.backward", "arrow-counterclockwise");
        svg("arrow.uturn.forward", "arrow-clockwise");
        // The same file under a second name; both share one renderer.
        svg("arrow.clockwise", "arrow-clockwise");
        svg("square.and.pencil", "pencil-square");
        drawn("text.viewfinder", drawTextViewfinder);
        svg("pin", "pin-angle");
        // The pin has to be there before drawSlash() runs, because the gap is cut out of what is
        // already drawn.
        t.insert("pin.slash", Recipe{{Layer{"pin-angle"}}, drawSlash});
        svg("square.and.arrow.down", "download");
        svg("checkmark", "check-lg");
        svg("hourglass", "hourglass-split");
        svg("stop.fill", "stop-fill");
        svg("play.fill", "play-fill");
        svg("pause.fill", "pause-fill");
        svg("scissors", "scissors");
        svg("doc.on.doc", "files");
        svg("clipboard", "clipboard");
        svg("selection.pin.in.out", "bounding-box-circles");
        svg("circle.fill", "circle-fill");
        drawn("circle.dotted", drawDottedCircle);
        svg("star", "star");
        svg("star.fill", "star-fill");
        svg("photo.on.rectangle", "images");
        t.insert("ellipsis.circle", Recipe{{Layer{"circle"}}, drawEllipsisDots});
        svg("eyedropper", "eyedropper");
        svg("folder", "folder");
        svg("line.3.horizontal.decrease", "filter");
        svg("magnifyingglass", "search");
        svg("trash", "trash");
        svg("translate", "translate");
        svg("gearshape", "gear");
        svg("keyboard", "keyboard");
        svg("info.circle", "info-circle");
        svg("power", "power");
        svg("clock", "clock");
        svg("square.stack", "collection");
        svg("eye", "eye");
        return t;
    }();
    return table;
}

// One renderer per drawing file: each new tint or size then needs no new read of the file.
// Glyphs are only drawn into pixmaps, so on the GUI thread: no lock.
QSvgRenderer& svgRenderer(const char* svg)
{
    static std::unordered_map<QString, std::unique_ptr<QSvgRenderer>> renderers;
    const QString path = QStringLiteral(KELVARO_SYMBOL_DIR "/%1.svg").arg(QLatin1String(svg));
    std::unique_ptr<QSvgRenderer>& renderer = renderers[path];
    // The renderer is kept even when its file could not be loaded, so a missing file is not tried
    // again in this run.
    if (!renderer)
        renderer = std::make_unique<QSvgRenderer>(path);
    return *renderer;
}

// Draws a known glyph in the painter's brush colour; false when nothing could be drawn.
bool drawGlyph(QPainter& p, const QString& name, const QRectF& rect)
{
    // Custom glyphs are not in the recipe table, so they are tried first.
    if (ToolbarSymbol::draw(p, name, rect))
        return true;
    const auto it = recipes().constFind(name);
    if (it == recipes().constEnd())
        return false;
    bool drew = false;
    for (const Layer& layer : it->layers) {
        QSvgRenderer& renderer = svgRenderer(layer.svg);
        // A layer that failed to load is skipped. A recipe with a drawing function still counts as
        // drawn, so `pin.slash` shows its slash alone, while `crop` yields false.
        if (!renderer.isValid())
            continue;
        const Grid g{rect};
        renderer.render(
            &p, QRectF(g.at(layer.box.left(), layer.box.top()), g.at(layer.box.right(), layer.box.bottom())));
        drew = true;
    }
    if (it->draw) {
        // Drawing functions change pen and brush freely, so their changes are undone here.
        p.save();
        it->draw(p, Grid{rect});
        p.restore();
        drew = true;
    }
    return drew;
}

} // namespace

namespace ToolbarSymbol {

bool isCustom(const QString& name)
{
    return name == QLatin1String(stepPath) || name == QLatin1String(text) ||
           name == QLatin1String(textWithBackground);
}

bool draw(QPainter& painter, const QString& name, const QRectF& rect)
{
    // The painter is left untouched for other names, and false sends drawGlyph() on to the
    // recipes.
    if (!isCustom(name))
        return false;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (name == QLatin1String(stepPath))
        drawStepPath(painter, rect);
    else if (name == QLatin1String(text))
        drawText(painter, rect);
    else
        drawTextWithBackground(painter, rect);
    painter.restore();
    return true;
}

QImage customImage(const QString& name, double pointSize, double devicePixelRatio)
{
    // Written as negated comparisons so that NaN is rejected along with zero and negative values.
    if (!isCustom(name) || !(pointSize > 0) || !(devicePixelRatio > 0))
        return {};
    // Rounded up so that a fraction is not cut off: 17 points at a ratio of 1.5 make 25.5, hence
    // 26 pixels.
    const int side = std::max(1, int(std::ceil(pointSize * devicePixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set on the image, the painter works in points, so the glyph is drawn at
    // `pointSize` without a scale() call.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The result is an untinted black template, and it is not cached.
    painter.setBrush(Qt::black);
    draw(painter, name, QRectF(0, 0, pointSize, pointSize));
    return image;
}

} // namespace ToolbarSymbol

bool Symbols::contains(const QString& name)
{
    // Tells whether the name is known, not whether it can be drawn: pixmap() may still return null
    // when an icon file is missing.
    return ToolbarSymbol::isCustom(name) || recipes().contains(name);
}

QStringList Symbols::names()
{
    QStringList all = recipes().keys();
    all << ToolbarSymbol::stepPath << ToolbarSymbol::text << ToolbarSymbol::textWithBackground;
    // A QHash returns its keys in no particular order; sorting makes the list stable.
    all.sort();
    return all;
}

QPixmap Symbols::pixmap(const QString& name, double pointSize, const QColor& tint, double devicePixelRatio)
{
    // The upper bounds keep the side at 4096 × 16 = 65536 pixels or less, well within int.
    if (!contains(name) || !(pointSize > 0) || !(pointSize < 4096) || !(devicePixelRatio > 0) ||
        !(devicePixelRatio < 16))
        return {};
    // Everything that affects the pixels belongs in the key. The tint goes in as eight hex digits
    // with alpha first, so opaque red is ffff0000 and tints that differ only in opacity stay
    // apart.
    const QString key = QStringLiteral("kelvaro-symbol|%1|%2|%3|%4")
                            .arg(name)
                            .arg(pointSize)
                            .arg(tint.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;

    const int side = std::max(1, int(std::ceil(pointSize * devicePixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in this inner scope because it must be finished with the image before
        // the image is moved into the pixmap.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(devicePixelRatio, devicePixelRatio);
        p.setBrush(Qt::black);
        p.setPen(Qt::black);
        // A failure is not cached, so a later call goes through the drawing again.
        if (!drawGlyph(p, name, QRectF(0, 0, pointSize, pointSize)))
            return {};
        // The drawing is a template: keep its coverage, take the tint's colour.
        p.resetTransform();
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // image.rect() is in pixels, hence the reset of the scale. The tint's alpha multiplies the
        // coverage: a half-covered edge pixel with a tint at 0.5 ends at 0.25.
        p.fillRect(image.rect(), tint);
    }
    QPixmap result = QPixmap::fromImage(std::move(image));
    // Set only after drawing. Had the image carried the ratio already, p.scale() would have
    // enlarged the glyph a second time.
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

void Symbols::paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& tint)
{
    const double side = std::min(rect.width(), rect.height());
    if (!(side > 0))
        return;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The root of the determinant is the transform's mean scale: a painter enlarged twice on a
    // screen of ratio 1.5 gives 3, so 20 points become 60 pixels. The lower limit stops a
    // collapsed transform from giving zero, which pixmap() refuses.
    const double scale = std::max(ratio * std::sqrt(std::abs(painter.worldTransform().determinant())), 1e-3);
    const QPixmap pm = pixmap(name, side, tint, scale);
    // Unknown names, sizes or scales outside pixmap()'s limits and missing files all end here with
    // nothing painted.
    if (pm.isNull())
        return;
    // The glyph keeps its square shape, centred: in a 40 × 24 rectangle it is 24 wide with 8 free
    // on the left and right.
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // The target is in painter units, the source in the pixmap's own pixels.
    painter.drawPixmap(target, pm, QRectF(pm.rect()));
}

void Symbols::clearCache()
{
    // QPixmapCache is shared by the whole application, so pixmaps stored by other code go too. The
    // SVG renderers stay loaded.
    QPixmapCache::clear();
}

} // namespace kelvaro
