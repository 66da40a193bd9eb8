#include "documents/textline.h"

#include "platform/fonts.h"
#include "platform/numeric.h"

#include <QCache>
#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QThreadStorage>

#include <mutex>
#include <optional>

namespace kelvaro {

double TextShaper::clampedSize(double size)
{
    return clampFinite(size, minimumSize, maximumSize);
}

namespace {

// Lines are shaped once at this pixel size and scaled, so fractional sizes keep exact
// proportions and one shaping serves every size.
constexpr int referenceSize = 64;
// Longer texts could not be legible in any image once scaled to fit it; the cut keeps a
// hand-edited record from stalling every frame.
constexpr qsizetype longestShapedText = 10000;
constexpr int cachedLines = 512;
// Wide enough for the longest shaped text at the reference size; the text never wraps.
constexpr double maximumLineWidth = 8e6;

QString familyFrom(int id)
{
    if (id < 0)
        return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.contains(QLatin1String(fonts::family))
               ? QString::fromLatin1(fonts::family)
               : QString();
}

// Loads the annotation fonts from their fixed paths once; falls back to the system's
// fonts when the files are missing.
QString annotationFamily()
{
    static std::once_flag once;
    static QString family = QString::fromLatin1(fonts::family);
    std::call_once(once, [] {
        if (!qGuiApp)
            return;
        const QString regular =
            familyFrom(QFontDatabase::addApplicationFont(QString::fromLatin1(fonts::regularPath)));
        familyFrom(QFontDatabase::addApplicationFont(QString::fromLatin1(fonts::boldPath)));
        if (!regular.isEmpty())
            family = regular;
    });
    return family;
}

QString singleLine(const QString& text)
{
    QString out = text;
    if (out.size() > longestShapedText) {
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, out);
        graphemes.setPosition(longestShapedText);
        if (!graphemes.isAtBoundary())
            graphemes.toPreviousBoundary();
        out.truncate(std::max<qsizetype>(graphemes.position(), 0));
    }
    for (QChar& c : out) {
        if (isLineBreak(c.unicode()))
            c = QLatin1Char(' ');
    }
    return out;
}

// The font's typographic ascender and descender (OS/2 table), in pixels. The CJK em box
// holds the digits symmetrically, so badge numbers centre on it, where the line-spacing
// metrics leave room for accents and would push the digits low.
std::optional<std::pair<double, double>> emBox(const QFont& font)
{
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray os2 = raw.fontTable("OS/2");
    const QByteArray head = raw.fontTable("head");
    if (os2.size() < 72 || head.size() < 20)
        return std::nullopt;
    auto int16At = [](const QByteArray& table, int offset) {
        return std::int16_t(
            std::uint16_t(std::uint8_t(table[offset]) << 8 | std::uint8_t(table[offset + 1])));
    };
    const double unitsPerEm = std::uint16_t(int16At(head, 18));
    const double ascender = int16At(os2, 68);
    const double descender = -double(int16At(os2, 70));
    if (unitsPerEm <= 0 || ascender <= 0 || descender < 0)
        return std::nullopt;
    return std::pair(ascender / unitsPerEm * font.pixelSize(), descender / unitsPerEm * font.pixelSize());
}

// A line shaped at the reference size. Holds glyph runs, whose fonts belong to the thread
// that made them; the cache below is therefore per thread.
struct ReferenceLine {
    QList<QGlyphRun> runs;
    double width = 0;
    double ascent = 0;
    double descent = 0;
    double runBaseline = 0; // the baseline's y in the glyph runs' coordinates
};

std::shared_ptr<const ReferenceLine> shape(const QString& text, TextFace face)
{
    QFont font(annotationFamily());
    font.setPixelSize(referenceSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setWeight(face == TextFace::bold ? QFont::Bold : QFont::Normal);

    QTextLayout layout(singleLine(text), font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    auto out = std::make_shared<ReferenceLine>();
    if (line.isValid()) {
        line.setLineWidth(maximumLineWidth);
        line.setPosition(QPointF(0, 0));
        out->width = line.naturalTextWidth();
        out->ascent = line.ascent();
        out->descent = line.descent();
        out->runBaseline = line.ascent();
    }
    layout.endLayout();
    if (line.isValid())
        out->runs = line.glyphRuns();
    if (out->ascent == 0 && out->descent == 0) {
        const QFontMetricsF metrics(font);
        out->ascent = metrics.ascent();
        out->descent = metrics.descent();
    }
    if (face == TextFace::bold) {
        if (const auto em = emBox(font)) {
            out->ascent = em->first;
            out->descent = em->second;
        }
    }
    return out;
}

// The lines shaped on one thread; beyond cachedLines the least recently used go first.
using LineCache = QCache<QString, std::shared_ptr<const ReferenceLine>>;

// Qt deletes the main thread's cache with the application object, before fonts go away.
QThreadStorage<LineCache*> caches;

std::shared_ptr<const ReferenceLine> cachedLine(const QString& text, TextFace face)
{
    if (!caches.hasLocalData())
        caches.setLocalData(new LineCache(cachedLines));
    LineCache& cache = *caches.localData();
    QString key = text;
    key.prepend(face == TextFace::bold ? QLatin1Char('b') : QLatin1Char('r'));
    if (const auto* found = cache.object(key))
        return *found;
    auto made = shape(text, face);
    cache.insert(key, new std::shared_ptr<const ReferenceLine>(made));
    return made;
}

class ScaledLine final : public TextLine {
public:
    ScaledLine(std::shared_ptr<const ReferenceLine> reference, double size)
        : reference_(std::move(reference)), factor_(size / referenceSize)
    {
    }
    double width() const override { return reference_->width * factor_; }
    double ascent() const override { return reference_->ascent * factor_; }
    double descent() const override { return reference_->descent * factor_; }
    void draw(QPainter& painter, const QColor& color) const override
    {
        painter.save();
        painter.scale(factor_, factor_);
        painter.setPen(color);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QPointF origin(0, -reference_->runBaseline);
        for (const QGlyphRun& run : reference_->runs)
            painter.drawGlyphRun(origin, run);
        painter.restore();
    }

private:
    std::shared_ptr<const ReferenceLine> reference_;
    double factor_;
};

class QtTextShaper final : public TextShaper {
public:
    std::shared_ptr<const TextLine> line(const QString& text, TextFace face, double size) const override
    {
        return std::make_shared<ScaledLine>(cachedLine(text, face), clampedSize(size));
    }
};

class FixedLine final : public TextLine {
public:
    FixedLine(double width, double ascent, double descent) : width_(width), ascent_(ascent), descent_(descent)
    {
    }
    double width() const override { return width_; }
    double ascent() const override { return ascent_; }
    double descent() const override { return descent_; }
    void draw(QPainter& painter, const QColor& color) const override
    {
        painter.fillRect(QRectF(0, -ascent_, width_, ascent_ + descent_), color);
    }

private:
    double width_;
    double ascent_;
    double descent_;
};

} // namespace

std::vector<QStringView> nonEmptyLines(QStringView text)
{
    std::vector<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text[i].unicode())) {
            if (i > start)
                lines.push_back(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

const TextShaper& TextShaper::standard()
{
    static const QtTextShaper shaper;
    return shaper;
}

std::shared_ptr<const TextLine> FixedTextShaper::line(const QString& text, TextFace, double size) const
{
    const double s = clampedSize(size);
    return std::make_shared<FixedLine>(advance_ * s * double(text.size()), ascent_ * s, descent_ * s);
}

} // namespace kelvaro
