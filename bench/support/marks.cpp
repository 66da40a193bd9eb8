#include "marks.h"

#include <QString>

#include <cmath>

namespace kelvaro::bench {

// A capture of a 2× screen marked up the way a review before sharing is: widths in pixels are
// the points of the width slider doubled.
std::vector<Markup> fiftyMarks()
{
    std::vector<Markup> marks;
    const InkColor inks[] = {InkColor::red, InkColor::mint, InkColor::amber, InkColor::blue, InkColor::black};
    for (int i = 0; i < 8; ++i) {
        const InkColor ink = inks[i % 5];
        const double x = 240 + i * 600;
        const double y = 200 + (i % 4) * 640;
        // Rectangles and ovals round buttons, windows and icons; one is filled.
        marks.push_back(mark(MarkupTool::rectangle, ink, 5.6, {{x, y}, {x + 420 + i * 20, y + 260}},
                             MarkupStyle::shape(i % 2 ? MarkupShape::oval : MarkupShape::rectangle, i == 6)));
        // Arrows point at them from below right, with every head.
        marks.push_back(mark(MarkupTool::arrow, ink, 5.6, {{x + 700, y + 520}, {x + 440, y + 280}},
                             MarkupStyle::arrow(ArrowHead(i % 3))));
        // Lines underline and strike through, half of them dashed.
        marks.push_back(mark(MarkupTool::line, ink, 4.2, {{x, y + 340}, {x + 560, y + 340 + (i % 3) * 30}},
                             MarkupStyle::line(i % 2 == 0)));
        // Pen strokes circle something: a loop of 240 pointer positions with a hand's wobble.
        std::vector<Point> loop;
        for (int k = 0; k < 240; ++k) {
            const double t = k / 240.0 * 2.2 * M_PI;
            const double r = 150 + 12 * std::sin(k * 0.37) + k * 0.15;
            loop.push_back({x + 300 + r * 1.6 * std::cos(t), y + 420 + r * std::sin(t)});
        }
        marks.push_back(mark(MarkupTool::pen, inks[(i + 1) % 5], 5.6, loop));
        // Highlighter sweeps over lines of body text.
        std::vector<Point> sweep;
        for (int k = 0; k < 60; ++k)
            sweep.push_back({760 + k * 28.0, 330 + i * 192 + 3 * std::sin(k * 0.5)});
        marks.push_back(mark(MarkupTool::highlight, InkColor::amber, 5.6, sweep));
    }

    // Mosaics hide a paragraph, part of the code editor and a sidebar entry.
    marks.push_back(mark(MarkupTool::mosaic, InkColor::black, 5.6, {{720, 1900}, {2400, 2150}}));
    marks.push_back(mark(MarkupTool::mosaic, InkColor::black, 5.6, {{3040, 2080}, {4600, 2500}},
                         MarkupStyle::pixelation(20)));
    marks.push_back(
        mark(MarkupTool::mosaic, InkColor::black, 5.6, {{200, 900}, {640, 980}}, MarkupStyle::cover()));

    const char* const notes[] = {"这里的文字需要更新 Update this label", "按钮颜色不对", "Photo credit 请补上",
                                 "编辑器第 12 行：重复的判断", "发布前确认 Ready to ship"};
    for (int i = 0; i < 5; ++i) {
        Markup note = mark(MarkupTool::text, inks[i], 5.6 + (i % 2) * 2.8, {{900.0 + i * 700, 600.0 + i * 420}},
                           MarkupStyle::text(i % 2 == 0));
        note.text = QString::fromUtf8(notes[i]);
        marks.push_back(note);
    }

    Markup tour = mark(MarkupTool::stepPath, InkColor::red, 5.6,
                       {{300, 320}, {1200, 2340}, {3400, 500}, {4200, 1400}}, MarkupStyle::badge(MarkupShape::oval));
    tour.stepNumber = 1;
    marks.push_back(tour);
    Markup checks = mark(MarkupTool::stepPath, InkColor::blue, 4.2, {{3200, 2200}, {3900, 2600}, {4700, 2250}},
                         MarkupStyle::badge(MarkupShape::rectangle));
    checks.stepNumber = 5;
    marks.push_back(checks);
    return marks;
}

} // namespace kelvaro::bench
