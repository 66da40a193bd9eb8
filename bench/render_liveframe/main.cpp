// One live-view frame at 2560 × 1440 with 100 marks (30 long texts, a 5,000-point pen
// stroke, shapes, arrows, lines, highlights, badges, step paths, mosaics): hit-test every
// mark at the pointer, then draw the image and the marks. Reference: the same frame with a
// text layout shaped afresh on every call and drawn directly (QTextLayout per text, no text
// or badge image kept between frames; stroke coverage is kept in both).
#include "documents/imagepipeline.h"
#include "documents/markupgeometry.h"
#include "platform/fonts.h"
#include "guimain.h"
#include "marks.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QFont>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

using namespace kelvaro;
using bench::mark;

namespace {

// Times a complete live-view frame, hit test plus drawing, over a fixed synthetic document. Both
// benchmarks run the same loop in frame() and differ only in the TextShaper they pass, so the
// ratio printed at the end isolates what text shaping and kept text images cost. The marks, the
// captured image and the target view are prepared before the timed loop.
constexpr int width = 2560;
constexpr int height = 1440;

// Shapes the text again on every line() call and keeps nothing between calls. It answers false to
// keepsDrawnLines(), so the reference also does without kept drawings of the text.
class UncachedShaper final : public TextShaper {
    class Line final : public TextLine {
    public:
        Line(const QString& text, TextFace face, double size) : layout_(text)
        {
            QFont font(QString::fromLatin1(fonts::family));
            // Pixel sizes are whole numbers here, so 13.6 becomes 14. The floor of 1 matters
            // because Qt rejects a pixel size of zero or less.
            font.setPixelSize(std::max(1, int(std::lround(clampedSize(size)))));
            font.setWeight(face == TextFace::bold ? QFont::Bold : QFont::Normal);
            layout_.setFont(font);
            QTextOption option;
            option.setWrapMode(QTextOption::NoWrap);
            // Makes naturalTextWidth() count trailing spaces, which Qt otherwise leaves out.
            option.setFlags(QTextOption::IncludeTrailingSpaces);
            layout_.setTextOption(option);
            // QTextLayout accepts new lines only between beginLayout() and endLayout(). The single
            // line gets a width far beyond any text used here, so width() must report the natural
            // width instead of this one.
            layout_.beginLayout();
            line_ = layout_.createLine();
            line_.setLineWidth(8e6);
            layout_.endLayout();
        }
        double width() const override { return line_.naturalTextWidth(); }
        double ascent() const override { return line_.ascent(); }
        double descent() const override { return line_.descent(); }
        void draw(QPainter& painter, const QColor& color) const override
        {
            painter.setPen(color);
            // Puts the baseline at the painter's origin: with an ascent of 12 the line's top is
            // drawn at y = -12.
            layout_.draw(&painter, QPointF(0, -line_.ascent()));
        }

    private:
        // line_ is only a handle into layout_'s data, so the two must live and die together.
        QTextLayout layout_;
        QTextLine line_;
    };

public:
    std::shared_ptr<const TextLine> line(const QString& text, TextFace face, double size) const override
    {
        return std::make_shared<Line>(text, face, size);
    }
    bool keepsDrawnLines() const override { return false; }
};

// Builds exactly 100 marks: 30 texts, 1 pen stroke, 10 rounds of 5 kinds, 9 highlights and 10
// mosaics. Nothing is random, so both benchmarks draw the same document. The count is repeated in
// the label in main().
std::vector<Markup> document()
{
    std::vector<Markup> marks;
    const QString sentence =
        QStringLiteral("发布前检查：Release checklist item 编号与截图对照，确认界面文字 and layout ");
    for (int i = 0; i < 30; ++i) {
        Markup m = mark(MarkupTool::text, InkColor(i % 6), 2 + (i % 4) * 0.7,
                        {{40.0 + (i % 3) * 60, 30.0 + i * 45}});
        // Four copies give 220 characters, enough for every cut. The lengths run from 180 down to
        // 151, so no two texts are equal and none can share a shaped line with another.
        m.text = sentence.repeated(4).left(180 - i);
        m.style = MarkupStyle::text(i % 2 == 0);
        marks.push_back(m);
    }
    // The wave spans x 200 to about 2450 and y 400 to 1000, crossing many of the other marks.
    std::vector<Point> stroke;
    for (int i = 0; i < 5000; ++i)
        stroke.push_back({200 + i * 0.45, 700 + 300 * std::sin(i / 80.0)});
    marks.push_back(mark(MarkupTool::pen, InkColor::red, 4, stroke));
    for (int i = 0; i < 10; ++i) {
        Markup shape = mark(MarkupTool::rectangle, InkColor::blue, 3,
                            {{1500.0 + i * 30, 100.0 + i * 40}, {1800.0 + i * 30, 300.0 + i * 40}});
        shape.style = MarkupStyle::shape(i % 2 ? MarkupShape::oval : MarkupShape::rectangle, i % 3 == 0);
        marks.push_back(shape);
        Markup arrow =
            mark(MarkupTool::arrow, InkColor::amber, 4, {{1200.0, 200.0 + i * 90}, {1450.0, 260.0 + i * 80}});
        arrow.style = MarkupStyle::arrow(ArrowHead(i % 3));
        marks.push_back(arrow);
        Markup line =
            mark(MarkupTool::line, InkColor::mint, 3, {{100.0 + i * 200, 1300}, {300.0 + i * 200, 1400}});
        line.style = MarkupStyle::line(i % 2 == 0);
        marks.push_back(line);
        Markup step = mark(MarkupTool::step, InkColor(i % 6), 3, {{2000.0 + i * 40, 1000}});
        step.stepNumber = i + 1;
        marks.push_back(step);
        Markup path = mark(MarkupTool::stepPath, InkColor::red, 3,
                           {{2100.0, 200.0 + i * 70}, {2250.0, 230.0 + i * 70}, {2400.0, 200.0 + i * 70}});
        // Each path has three points, so the starting numbers advance by three: 11, 14, up to 38.
        // They follow on from the single steps, numbered 1 to 10.
        path.stepNumber = 11 + 3 * i;
        marks.push_back(path);
    }
    for (int i = 0; i < 9; ++i) {
        // The y value alternates by one pixel, so the sweep is not a perfectly straight line.
        std::vector<Point> sweep;
        for (int k = 0; k < 20; ++k)
            sweep.push_back({600.0 + k * 20, 100.0 + i * 30 + (k % 2)});
        marks.push_back(mark(MarkupTool::highlight, InkColor::amber, 3, sweep));
    }
    for (int i = 0; i < 5; ++i) {
        marks.push_back(mark(MarkupTool::mosaic, InkColor::black, 5.6,
                             {{1000.0 + i * 220, 1100}, {1200.0 + i * 220, 1250}}));
        Markup cover = mark(MarkupTool::mosaic, InkColor::black, 5.6,
                            {{1000.0 + i * 220, 900}, {1200.0 + i * 220, 1000}});
        cover.style = MarkupStyle::cover();
        marks.push_back(cover);
    }
    return marks;
}

const QImage& capture()
{
    static const QImage image = [] {
        QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < height; ++y) {
            // Writing whole QRgb values fits this 32-bit format, and qRgb() sets alpha to 255, so
            // the colours need no premultiplying.
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = qRgb((x / 3) & 0xFF, (y / 2) & 0xFF, 180);
        }
        return out;
    }();
    return image;
}

// The topmost mark under the point, as the overlay's hit test asks it on a pointer event.
std::optional<std::size_t> markAt(const std::vector<Markup>& marks, Point p, const Rect& bounds,
                                  const TextShaper& shaper)
{
    // Later marks are drawn on top, so the search runs backwards. Testing before decrementing
    // keeps the unsigned index from wrapping, also for an empty list.
    for (std::size_t i = marks.size(); i-- > 0;) {
        // A mark without geometry is skipped. The geometry is computed anew for each mark asked,
        // so text marks go through the shaper here as well as in the drawing.
        if (const auto g = geometry(marks[i], bounds, shaper); g && g->hits(p, 10))
            return i;
    }
    return std::nullopt;
}

void frame(benchmark::State& state, const TextShaper& shaper)
{
    const std::vector<Markup> marks = document();
    const Rect bounds(0, 0, width, height);
    QImage view(width, height, QImage::Format_ARGB32_Premultiplied);
    capture(); // made once, outside the timing
    for (auto _ : state) {
        // The point lies about 100 pixels right of the rightmost mark point, because a hit would
        // end the search early and leave the remaining marks untested.
        benchmark::DoNotOptimize(markAt(marks, Point(2550, 5), bounds, shaper));
        QPainter painter(&view);
        ImagePipeline::draw(capture(), marks, painter, shaper);
        // Ends painting inside the timed section, before the pixels are read.
        painter.end();
        benchmark::DoNotOptimize(view.constBits());
    }
}

void BM_LiveFrame(benchmark::State& state)
{
    frame(state, TextShaper::standard());
}
// Real time counts elapsed time, including any work done on other threads, and not just the main
// thread's processor time.
BENCHMARK(BM_LiveFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LiveFrameReferenceUncachedLayout(benchmark::State& state)
{
    // Has no state of its own, so sharing one instance carries nothing from frame to frame.
    static const UncachedShaper shaper;
    frame(state, shaper);
}
BENCHMARK(BM_LiveFrameReferenceUncachedLayout)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The first callback builds the captured image ahead of time. The names given to printRatio
    // are those of the benchmark functions, so renaming one means changing it here too.
    return bench::runWithGui(argc, argv, [] { capture(); }, [](const bench::RatioReporter& reporter) {
        reporter.printRatio("live-view frame, 100 marks at 2560x1440", "BM_LiveFrame",
                            "BM_LiveFrameReferenceUncachedLayout", "under 8 ms");
    });
}
