/*
 * Paints two synthetic desktops for benchmarks. Each starts from its own fixed seed and passes one
 * Random through the drawing helpers, so the order of draws decides the content: an extra call
 * changes the text that follows. Photographic pixels are written straight into the image rows and
 * everything else goes through a QPainter, with the two kept apart in time. Layouts use design
 * coordinates, 5120x2880 and 3840x2160, scaled by a local R. Later painting covers earlier
 * painting, so statement order is also stacking order.
 */
#include "screenshotimage.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelvaro::bench {

namespace {

// A linear congruential generator modulo 2^32. The low bits of such a generator repeat after short
// periods, so next() drops eight of them and returns 0 to 2^24 - 1. below(n) needs n above zero,
// and n has to stay under 2^24 for every value to be reachable; the largest used here is 9000000.
struct Random {
    std::uint32_t state;
    std::uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// sentence() picks with below(16), so that number has to change with the count of entries.
const char* const kWords[] = {"capture", "window",   "region", "history", "marks", "arrow",
                              "pixel",   "render",   "截图",   "历史",    "标记",  "复制",
                              "贴图",    "文字识别", "保存",   "编辑器"};

QString sentence(Random& random, int words)
{
    QString s;
    for (int i = 0; i < words; ++i) {
        if (i)
            s += ' ';
        s += QString::fromUtf8(kWords[random.below(16)]);
    }
    return s;
}

// y is a text baseline, so the first line sits one lineHeight under the top. lineHeight has to be
// at least 1 or the loop would not advance. Only the height is limited: a long sentence runs past
// the right edge unless the caller clips.
void drawParagraphs(QPainter& p, Random& random, const QRect& area, int lineHeight, const QColor& color)
{
    p.setPen(color);
    for (int y = area.top() + lineHeight; y < area.bottom(); y += lineHeight) {
        if (random.below(7) == 0)
            continue; // paragraph break
        p.drawText(area.left(), y, sentence(random, 6 + random.below(10)));
    }
}

// Smooth colour fields with fine grain, the way a photograph compresses.
void drawPhoto(QImage& image, const QRect& r, Random& random)
{
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            // u and v run from 0 at the top left to just under 1, whatever the size of r, so the
            // picture stretches with its rectangle. r has to lie inside the image, as the row
            // pointer is not bounds-checked.
            const double u = (x - r.left()) / double(r.width());
            const double v = (y - r.top()) / double(r.height());
            const double sky = 1.0 - v;
            const double hill = 0.5 + 0.5 * std::sin(u * 9.0 + std::sin(v * 5.0) * 2.0);
            // One grain value of -6 to 6 goes into all three channels, so it changes brightness
            // more than hue. At the top left, sky is 1 and v is 0, giving 190, 190, 250 before
            // grain; towards the bottom the hill term takes over and green dominates.
            const int grain = random.below(13) - 6;
            const int red = std::clamp(int(40 + 150 * sky + 60 * hill * v) + grain, 0, 255);
            const int green = std::clamp(int(70 + 120 * sky + 110 * hill * v) + grain, 0, 255);
            const int blue = std::clamp(int(120 + 130 * sky - 60 * hill * v) + grain, 0, 255);
            // Alpha is full, so the premultiplied format stores the colours unchanged.
            line[x] =
                0xff000000u | std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | std::uint32_t(blue);
        }
    }
}

// An integer hash: shifts and odd multipliers are each reversible, so different inputs give
// different outputs, and neighbouring inputs land far apart. It holds no state, which lets noise
// be computed for any pixel in any order.
std::uint32_t mix(std::uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    return v ^ (v >> 16);
}

// 0..1 at a lattice point.
float lattice(int x, int y, std::uint32_t seed)
{
    // y is hashed with the seed before x is mixed in, so swapping x and y gives another value.
    // Negative coordinates, which the rotation in fractalNoise produces, wrap to large unsigned
    // numbers and work the same way.
    return float(mix(std::uint32_t(x) * 0x27d4eb2du ^ mix(std::uint32_t(y) + seed))) * (1.0f / 4294967295.0f);
}

// Smoothly interpolated lattice noise with cells of `cell` pixels, 0..1.
float valueNoise(float x, float y, float cell, std::uint32_t seed)
{
    const float u = x / cell;
    const float v = y / cell;
    // floor rather than a plain cast, because coordinates can be negative: -0.5 has to give cell
    // -1 with fraction 0.5, where a cast would give cell 0 and fraction -0.5.
    const int x0 = int(std::floor(u));
    const int y0 = int(std::floor(v));
    float fx = u - float(x0);
    float fy = v - float(y0);
    // Eases the fraction so that its slope is zero at both ends, which hides creases at cell
    // borders: 0.25 becomes 0.15625, while 0, 0.5 and 1 stay put.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const float top = lattice(x0, y0, seed) + (lattice(x0 + 1, y0, seed) - lattice(x0, y0, seed)) * fx;
    const float bottom =
        lattice(x0, y0 + 1, seed) + (lattice(x0 + 1, y0 + 1, seed) - lattice(x0, y0 + 1, seed)) * fx;
    return top + (bottom - top) * fy;
}

// Octaves of value noise from `cell` down to `finest` pixels, each half as strong and turned a
// little so that no lattice shows; about -0.5..0.5.
float fractalNoise(float x, float y, float cell, float finest, std::uint32_t seed)
{
    float sum = 0;
    float amplitude = 0.5f;
    float total = 0;
    float angle = 0;
    // A cell of 24 with finest 1.5 gives three octaves: 24, 7.5 and about 2.3. Their weights are
    // 0.5, 0.275 and 0.151, and dividing by the total keeps the range the same however many
    // octaves ran. cell has to be at least finest, or the total stays zero.
    for (; cell >= finest; cell /= 3.2f, amplitude *= 0.55f, angle += 0.7f, ++seed) {
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        sum += amplitude * (valueNoise(x * c - y * s, x * s + y * c, cell, seed * 0x9e3779b9u) - 0.5f);
        total += amplitude;
    }
    return sum / total;
}

// A landscape photograph: a sky with clouds over hills and textured fields, with a soft
// vignette and the slight grain a decoded JPEG keeps.
void drawLandscape(QImage& image)
{
    const int width = image.width();
    const int height = image.height();
    // Feature sizes follow the height alone, so a wider image shows more landscape instead of a
    // stretched one.
    const float s = float(height) / 2160.0f;
    constexpr float pi = 3.14159265f;
    // The skyline is one height per column, computed once because it does not depend on y. Its
    // waves add up to about 310 * s either way around 40% of the height, roughly rows 554 to 1174
    // at 2160, so both sky and fields exist in each column and h is never zero as a divisor.
    std::vector<float> horizon(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        const float fx = float(x);
        horizon[std::size_t(x)] = height * 0.4f + 170 * s * std::sin(fx * 2 * pi / (1900 * s) + 0.7f) +
                                  70 * s * std::sin(fx * 2 * pi / (530 * s)) +
                                  140 * s * fractalNoise(fx, 0, 600 * s, 20 * s, 7);
    }
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        const float fy = float(y);
        for (int x = 0; x < width; ++x) {
            const float fx = float(x);
            const float h = horizon[std::size_t(x)];
            float r, g, b;
            if (fy < h) {
                // Deep blue high up, paler near the hills, clouds drifting across.
                const float t = fy / h;
                // Runs from 70, 120, 200 at the top to 190, 215, 240 at the skyline.
                r = 70 + 120 * t;
                g = 120 + 95 * t;
                b = 200 + 40 * t;
                // Scaling y by 2.2 flattens the clouds into wide banks. Noise of -0.05 or less
                // means clear sky and about 0.26 or more means full cloud, with a soft edge
                // between them.
                const float cloud = std::clamp(
                    (fractalNoise(fx, fy * 2.2f, 420 * s, 6 * s, 11) + 0.05f) * 3.2f, 0.0f, 1.0f);
                const float shade = 225 + 50 * fractalNoise(fx, fy, 90 * s, 4 * s, 23);
                // Detail of about two pixels, weighted by cloud so that clear sky stays smooth.
                const float wisps = 36 * (valueNoise(fx, fy, 2.1f, 13) - 0.5f) * cloud;
                r += (shade - r) * cloud + wisps;
                g += (shade - g) * cloud + wisps;
                b += (shade + 8 - b) * cloud + wisps;
            } else {
                // Rolling fields: rows of crops, patches of colour and leafy texture.
                const float depth = std::clamp((fy - h) / (height - h + 1), 0.0f, 1.0f);
                const float patch = fractalNoise(fx, fy, 300 * s, 30 * s, 31);
                // The finest cells are fixed in pixels, not scaled by s, so the leaves keep
                // pixel-sized detail at any image size. Depth strengthens the coarser part towards
                // the viewer.
                const float leaves = fractalNoise(fx, fy, 24 * s, 1.5f, 41) * (0.6f + depth) +
                                     0.8f * (valueNoise(fx, fy, 1.6f, 43) - 0.5f);
                const float rows = 0.5f + 0.5f * std::sin((fx * 0.35f + fy * (1.2f + depth * 3)) / (9 * s));
                const float light = 0.75f + 0.9f * leaves + 0.12f * rows * depth + 0.5f * patch;
                r = (80 + 90 * patch - 30 * depth) * light;
                g = (120 + 40 * patch + 10 * depth) * light;
                b = (50 + 20 * patch) * light;
            }
            const float dx = fx / width - 0.5f;
            const float dy = fy / height - 0.5f;
            // The centre keeps its full brightness; a corner, with both offsets at 0.5, falls to
            // 0.825.
            const float vignette = 1.0f - 0.35f * (dx * dx + dy * dy);
            // Grain mostly in brightness, a little in colour.
            const std::uint32_t grain = mix(std::uint32_t(y) * 0x9e3779b9u + std::uint32_t(x));
            // The sum of two values from 0 to 8, less 8, gives -8 to 8 with small values the most
            // frequent. The hash depends on the position alone, so this takes nothing from a
            // Random.
            const int luma = int(grain % 9u) + int((grain >> 4) % 9u) - 8;
            // Each channel reads the hash from a different bit for its own -2 to 2, so the total
            // offset stays within 10. Clamping here catches colours that the light, cloud and wisp
            // terms pushed out of range.
            const auto channel = [&](float v, int shift) {
                const int noise = luma + int((grain >> (shift + 8)) % 5u) - 2;
                return std::uint32_t(std::clamp(int(v * vignette + 0.5f) + noise, 0, 255));
            };
            line[x] = 0xff000000u | channel(r, 0) << 16 | channel(g, 8) << 8 | channel(b, 16);
        }
    }
}

// Paragraphs cut at the area's edges, as a window's text view shows them.
void drawClippedParagraphs(QPainter& p, Random& random, const QRect& area, int lineHeight, const QColor& color)
{
    // The saved state brings back both the caller's clip and the pen that drawParagraphs replaces.
    p.save();
    p.setClipRect(area);
    drawParagraphs(p, random, area, lineHeight, color);
    p.restore();
}

// Called after a window's contents, so that the bar and outline lie on top of them. It leaves its
// own font, pen and brush set, so later drawing has to choose its own. The bar is 30 pixels high
// at every scale, and callers start their contents below that.
void drawTitleBar(QPainter& p, const QRect& window, const QString& title, const QFont& font, bool active)
{
    const QRect bar(window.left(), window.top(), window.width(), 30);
    p.fillRect(bar, active ? QColor(63, 72, 88) : QColor(110, 112, 118));
    p.setFont(font);
    p.setPen(QColor(238, 240, 244));
    // The right margin of 100 keeps the title clear of the buttons, the leftmost of which starts
    // 88 pixels before the edge.
    p.drawText(bar.adjusted(12, 0, -100, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
    for (int i = 0; i < 3; ++i)
        p.fillRect(QRect(bar.right() - 28 - i * 30, bar.top() + 7, 16, 16), QColor(200, 204, 212));
    p.setPen(QColor(40, 44, 52));
    p.setBrush(Qt::NoBrush);
    // A stroked rectangle comes out one pen width larger than the one given, so it is shrunk to
    // stay inside the window.
    p.drawRect(window.adjusted(0, 0, -1, -1));
}

} // namespace

QImage screenshotLikeImage(int width, int height)
{
    // A new QImage holds undefined pixels; the opaque wallpaper below covers them all.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    Random random{20240601u};
    const double sx = width / 5120.0;
    const double sy = height / 2880.0;
    // Maps design coordinates to the real size, each axis on its own: at 2560x1440, R(160, 160,
    // 2740, 2340) is 80, 80, 1370, 1170. The minimum of 1 keeps rectangles non-empty, which
    // drawPhoto needs because it divides by width and height.
    const auto R = [&](double x, double y, double w, double h) {
        return QRect(int(x * sx), int(y * sy), std::max(1, int(w * sx)), std::max(1, int(h * sy)));
    };

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient wallpaper(0, 0, width, height);
    wallpaper.setColorAt(0, QColor(38, 70, 120));
    wallpaper.setColorAt(0.6, QColor(120, 80, 150));
    wallpaper.setColorAt(1, QColor(230, 150, 110));
    p.fillRect(image.rect(), wallpaper);

    // Menu bar.
    p.fillRect(R(0, 0, 5120, 48), QColor(236, 236, 236));
    // Where this family is not installed Qt substitutes another, so the text's pixels depend on
    // the machine's fonts.
    QFont ui("Noto Sans CJK SC");
    // Text scales with the height, with a floor of 6 because a pixel size has to be positive.
    ui.setPixelSize(std::max(6, int(26 * sy)));
    p.setFont(ui);
    drawParagraphs(p, random, R(40, -14, 2400, 60), int(60 * sy), QColor(30, 30, 30));

    // A document window: title bar, sidebar, body text, buttons.
    const QRect doc = R(160, 160, 2740, 2340);
    p.fillRect(doc, Qt::white);
    p.fillRect(R(160, 160, 2740, 80), QColor(232, 232, 232));
    const QColor lights[] = {QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(lights[i]);
        p.setPen(Qt::NoPen);
        p.drawEllipse(R(190 + i * 44, 186, 28, 28));
    }
    p.fillRect(R(160, 240, 500, 2260), QColor(245, 245, 247));
    drawParagraphs(p, random, R(200, 260, 440, 2200), int(56 * sy), QColor(60, 60, 67));
    QFont body = ui;
    body.setPixelSize(std::max(6, int(30 * sy)));
    p.setFont(body);
    drawParagraphs(p, random, R(720, 280, 2120, 1900), int(48 * sy), QColor(20, 20, 20));
    for (int i = 0; i < 4; ++i) {
        p.setBrush(i == 0 ? QColor(10, 132, 255) : QColor(229, 229, 234));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(R(720 + i * 320, 2300, 280, 80), 16 * sx, 16 * sy);
    }

    // A photo viewer.
    p.fillRect(R(3000, 300, 1960, 1600), QColor(40, 40, 42));
    // The painter is closed while drawPhoto writes to the rows directly. Beginning again resets
    // the painter's state, so the render hints are set a second time and the font is chosen anew
    // for the editor.
    p.end();
    drawPhoto(image, R(3080, 400, 1800, 1300), random);
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // A dark code editor.
    p.fillRect(R(3000, 2000, 1960, 800), QColor(30, 30, 30));
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(std::max(6, int(24 * sy)));
    p.setFont(mono);
    const QColor syntax[] = {QColor(86, 156, 214), QColor(206, 145, 120), QColor(181, 206, 168),
                             QColor(212, 212, 212)};
    // Each pass draws at most one line: at full size the area is 40 high with a spacing of 34, so
    // only the baseline at y fits. Indent and colour both cycle through four steps.
    for (int y = 2040, i = 0; y < 2780; y += 34, ++i)
        drawParagraphs(p, random, R(3040 + (i % 4) * 40, y - 34, 1800, 40), int(34 * sy), syntax[i % 4]);

    // A dock with shaded icons.
    QLinearGradient dockShade(0, 2620 * sy, 0, 2860 * sy);
    dockShade.setColorAt(0, QColor(255, 255, 255, 200));
    dockShade.setColorAt(1, QColor(200, 200, 210, 200));
    p.setBrush(dockShade);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(R(1400, 2620, 2320, 240), 40 * sx, 40 * sy);
    for (int i = 0; i < 12; ++i) {
        const QRect icon = R(1440 + i * 190, 2650, 170, 170);
        // A radius of 0.7 widths reaches almost to the corners of a square icon, whose half
        // diagonal is about 0.707 widths.
        QRadialGradient shade(icon.center(), icon.width() * 0.7);
        shade.setColorAt(0, QColor::fromHsv((i * 30) % 360, 120, 255));
        shade.setColorAt(1, QColor::fromHsv((i * 30) % 360, 220, 160));
        p.setBrush(shade);
        p.drawRoundedRect(icon, 36 * sx, 36 * sy);
    }
    return image;
}

} // namespace kelvaro::bench

namespace kelvaro::bench {

QImage busyDesktopImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // Runs before the painter is opened, as it writes to the rows directly, and it sets every
    // pixel of the uninitialised image.
    drawLandscape(image);
    Random random{20261217u};
    const double sx = width / 3840.0;
    const double sy = height / 2160.0;
    // Only the outer rectangles scale. Fonts and offsets inside the windows are fixed in pixels,
    // so a smaller image shows fewer rows of text at the same size.
    const auto R = [&](double x, double y, double w, double h) {
        return QRect(int(x * sx), int(y * sy), std::max(1, int(w * sx)), std::max(1, int(h * sy)));
    };

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont ui("Noto Sans CJK SC");
    ui.setPixelSize(15);
    QFont body = ui;
    body.setPixelSize(18);
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(15);

    // Panel along the top.
    p.fillRect(R(0, 0, 3840, 28), QColor(34, 36, 40));
    p.setFont(ui);
    p.setPen(QColor(220, 222, 226));
    p.drawText(R(12, 0, 1600, 28), Qt::AlignVCenter, sentence(random, 8));
    p.drawText(R(3600, 0, 230, 28), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("12月17日 星期四 17:42"));

    // A file manager: places on the left, a list of files with columns and alternate rows.
    const QRect files = R(110, 90, 1450, 960);
    p.fillRect(files, QColor(250, 250, 251));
    p.fillRect(QRect(files.left(), files.top() + 30, files.width(), 42), QColor(236, 237, 240));
    for (int i = 0; i < 6; ++i)
        p.fillRect(QRect(files.left() + 10 + i * 40, files.top() + 38, 28, 26), QColor(214, 217, 224));
    // 72 is the 30 of the title bar plus the 42 of the toolbar strip.
    const QRect places(files.left(), files.top() + 72, 260, files.height() - 72);
    p.fillRect(places, QColor(241, 242, 245));
    p.setFont(ui);
    p.setPen(QColor(50, 54, 62));
    for (int y = places.top() + 10; y + 30 < places.bottom(); y += 30)
        p.drawText(QRect(places.left() + 44, y, places.width() - 50, 30), Qt::AlignVCenter,
                   sentence(random, 1 + random.below(2)));
    // QRect::right() is the last column inside, so the list starts one further on.
    const int listLeft = places.right() + 1;
    // Only rows that fit whole are drawn: 30 of them at full size.
    for (int y = files.top() + 104, i = 0; y + 28 < files.bottom(); y += 28, ++i) {
        if (i % 2)
            p.fillRect(QRect(listLeft, y, files.right() - listLeft, 28), QColor(243, 245, 249));
        // Row 5 is odd and so already striped; the selection colour has to come second.
        if (i == 5)
            p.fillRect(QRect(listLeft, y, files.right() - listLeft, 28), QColor(53, 132, 228));
        p.setPen(i == 5 ? QColor(255, 255, 255) : QColor(36, 38, 44));
        p.drawText(QRect(listLeft + 40, y, 560, 28), Qt::AlignVCenter, sentence(random, 2 + random.below(3)));
        p.drawText(QRect(listLeft + 640, y, 160, 28), Qt::AlignVCenter,
                   QString::number(random.below(90000) + 100) + QStringLiteral(" KB"));
        // Days stop at 28 so that the date exists in any month; single digits are padded, 7 to 07.
        p.drawText(QRect(listLeft + 820, y, 300, 28), Qt::AlignVCenter,
                   QStringLiteral("2026-%1-%2 %3:%4")
                       .arg(1 + random.below(12), 2, 10, QLatin1Char('0'))
                       .arg(1 + random.below(28), 2, 10, QLatin1Char('0'))
                       .arg(random.below(24), 2, 10, QLatin1Char('0'))
                       .arg(random.below(60), 2, 10, QLatin1Char('0')));
        p.fillRect(QRect(listLeft + 12, y + 6, 16, 16), QColor::fromHsv((i * 37) % 360, 120, 220));
    }
    // Drawn after the rows, whose fills would otherwise cover the lines.
    p.setPen(QColor(218, 220, 226));
    for (const int x : {listLeft + 620, listLeft + 800})
        p.drawLine(x, files.top() + 76, x, files.bottom() - 2);
    drawTitleBar(p, files, QStringLiteral("文件 — /home/user/图片/截图"), ui, false);

    // A web page: a header band, paragraphs of text, a picture, buttons and a sidebar.
    const QRect web = R(1640, 140, 1560, 1180);
    p.fillRect(web, Qt::white);
    p.fillRect(QRect(web.left(), web.top() + 30, web.width(), 40), QColor(222, 225, 230));
    p.setBrush(QColor(255, 255, 255));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRect(web.left() + 110, web.top() + 36, 900, 28), 14, 14);
    p.fillRect(QRect(web.left(), web.top() + 70, web.width(), 70), QColor(25, 118, 210));
    p.setFont(body);
    p.setPen(Qt::white);
    p.drawText(QRect(web.left() + 40, web.top() + 70, 900, 70), Qt::AlignVCenter, sentence(random, 4));
    drawClippedParagraphs(p, random, QRect(web.left() + 40, web.top() + 150, 1000, 520), 30, QColor(33, 33, 33));
    const QRect picture(web.left() + 40, web.top() + 690, 620, 360);
    QLinearGradient sunset(picture.topLeft(), picture.bottomLeft());
    sunset.setColorAt(0, QColor(255, 170, 90));
    sunset.setColorAt(1, QColor(120, 60, 140));
    p.fillRect(picture, sunset);
    // Starts 30 pixels to the right of the picture, which ends at 660.
    drawClippedParagraphs(p, random, QRect(web.left() + 690, web.top() + 690, 350, 360), 30, QColor(70, 70, 70));
    for (int i = 0; i < 3; ++i) {
        p.setBrush(i == 0 ? QColor(25, 118, 210) : QColor(236, 239, 241));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRect(web.left() + 40 + i * 180, web.top() + 1080, 160, 44), 6, 6);
    }
    p.fillRect(QRect(web.left() + 1100, web.top() + 150, 420, 980), QColor(245, 246, 248));
    p.setFont(ui);
    drawClippedParagraphs(p, random, QRect(web.left() + 1120, web.top() + 160, 380, 960), 26, QColor(90, 90, 96));
    drawTitleBar(p, web, QStringLiteral("网页 — 浏览器"), ui, false);

    // A terminal with coloured output.
    const QRect terminal = R(300, 1160, 1300, 760);
    p.fillRect(terminal, QColor(28, 30, 36));
    p.setFont(mono);
    const QColor ansi[] = {QColor(204, 204, 204), QColor(152, 195, 121), QColor(97, 175, 239),
                           QColor(229, 192, 123), QColor(224, 108, 117)};
    for (int y = terminal.top() + 40, i = 0; y + 20 < terminal.bottom(); y += 20, ++i) {
        p.setPen(ansi[random.below(5)]);
        QString text = QStringLiteral("$ ") + sentence(random, 1 + random.below(9));
        // Every third row becomes a file listing. The sentence above has already taken its random
        // numbers by then, so moving it into a branch would change all later text.
        if (i % 3 == 0)
            text = QStringLiteral("-rw-r--r-- 1 user user %1 12月 17 17:%2 ")
                       .arg(random.below(9000000), 8)
                       .arg(random.below(60), 2, 10, QLatin1Char('0')) +
                   sentence(random, 1);
        p.drawText(terminal.left() + 10, y + 15, text);
    }
    drawTitleBar(p, terminal, QStringLiteral("终端 — user@desktop: ~"), ui, true);

    // A settings dialog: groups, switches, a slider and flat buttons.
    const QRect settings = R(2380, 1180, 980, 700);
    p.fillRect(settings, QColor(246, 246, 248));
    p.setFont(ui);
    for (int i = 0; i < 8; ++i) {
        const int y = settings.top() + 60 + i * 64;
        p.setPen(QColor(40, 40, 46));
        p.drawText(settings.left() + 40, y + 26, sentence(random, 3));
        p.setPen(QColor(222, 222, 228));
        p.drawLine(settings.left() + 30, y + 52, settings.right() - 30, y + 52);
        p.setPen(Qt::NoPen);
        p.setBrush(i % 3 ? QColor(53, 132, 228) : QColor(200, 200, 206));
        p.drawRoundedRect(QRect(settings.right() - 100, y + 10, 52, 28), 14, 14);
        p.setBrush(Qt::white);
        // The knob sits 2 pixels inside the track's right end when on and its left end when off,
        // using the same test as the track colour.
        p.drawEllipse(QRect(settings.right() - (i % 3 ? 74 : 98), y + 12, 24, 24));
    }
    p.fillRect(QRect(settings.left() + 40, settings.bottom() - 90, 600, 6), QColor(210, 212, 218));
    p.fillRect(QRect(settings.left() + 40, settings.bottom() - 90, 380, 6), QColor(53, 132, 228));
    p.fillRect(QRect(settings.right() - 240, settings.bottom() - 56, 100, 36), QColor(226, 226, 230));
    p.fillRect(QRect(settings.right() - 130, settings.bottom() - 56, 100, 36), QColor(53, 132, 228));
    drawTitleBar(p, settings, QStringLiteral("设置"), ui, false);

    // Taskbar along the bottom with shaded buttons.
    const QRect taskbar = R(0, 2116, 3840, 44);
    p.fillRect(taskbar, QColor(30, 32, 36));
    for (int i = 0; i < 9; ++i) {
        const QRect icon(taskbar.left() + 12 + i * 200, taskbar.top() + 4, 190, 36);
        QLinearGradient shade(icon.topLeft(), icon.bottomLeft());
        shade.setColorAt(0, QColor(74, 78, 88));
        shade.setColorAt(1, QColor(50, 52, 60));
        p.fillRect(icon, shade);
        p.fillRect(QRect(icon.left() + 6, icon.top() + 6, 24, 24), QColor::fromHsv((i * 40) % 360, 150, 230));
        p.setPen(QColor(220, 222, 226));
        p.drawText(icon.adjusted(38, 0, -4, 0), Qt::AlignVCenter, sentence(random, 2));
    }
    return image;
}

} // namespace kelvaro::bench
