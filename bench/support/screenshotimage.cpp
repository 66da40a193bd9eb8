#include "screenshotimage.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvaro::bench {

namespace {

struct Random {
    std::uint32_t state;
    std::uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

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
            const double u = (x - r.left()) / double(r.width());
            const double v = (y - r.top()) / double(r.height());
            const double sky = 1.0 - v;
            const double hill = 0.5 + 0.5 * std::sin(u * 9.0 + std::sin(v * 5.0) * 2.0);
            const int grain = random.below(13) - 6;
            const int red = std::clamp(int(40 + 150 * sky + 60 * hill * v) + grain, 0, 255);
            const int green = std::clamp(int(70 + 120 * sky + 110 * hill * v) + grain, 0, 255);
            const int blue = std::clamp(int(120 + 130 * sky - 60 * hill * v) + grain, 0, 255);
            line[x] =
                0xff000000u | std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | std::uint32_t(blue);
        }
    }
}

} // namespace

QImage screenshotLikeImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    Random random{20240601u};
    const double sx = width / 5120.0;
    const double sy = height / 2880.0;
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
    QFont ui("Noto Sans CJK SC");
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
        QRadialGradient shade(icon.center(), icon.width() * 0.7);
        shade.setColorAt(0, QColor::fromHsv((i * 30) % 360, 120, 255));
        shade.setColorAt(1, QColor::fromHsv((i * 30) % 360, 220, 160));
        p.setBrush(shade);
        p.drawRoundedRect(icon, 36 * sx, 36 * sy);
    }
    return image;
}

} // namespace kelvaro::bench
