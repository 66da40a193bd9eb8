#pragma once

#include <QColor>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

class QPainter;

namespace kelvaro {

// Whether the UTF-16 unit ends a line: LF, VT, FF, CR, NEL, LS or PS.
inline bool isLineBreak(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The text cut at every line break, empty lines dropped. The views point into `text`.
std::vector<QStringView> nonEmptyLines(QStringView text);

enum class TextFace {
    regular, // annotation text
    bold,    // step badge numbers
};

// One laid-out line of text at a given font size, never wrapped or truncated. Metrics are
// in the units of that size (image pixels for marks).
class TextLine {
public:
    virtual ~TextLine() = default;

    // Typographic advance of the whole line, trailing spaces included.
    virtual double width() const = 0;
    virtual double ascent() const = 0;
    virtual double descent() const = 0;
    // Draws the line with its baseline origin at (0, 0) of the painter's current transform.
    virtual void draw(QPainter& painter, const QColor& color) const = 0;
};

// Makes text lines. Sizes outside [minimumSize, maximumSize] (and non-finite ones) are
// clamped before any font sees them.
class TextShaper {
public:
    static constexpr double minimumSize = 0.1;
    static constexpr double maximumSize = 16384;

    virtual ~TextShaper() = default;
    virtual std::shared_ptr<const TextLine> line(const QString& text, TextFace face, double size) const = 0;
    // Whether a text always gives the same line, so that drawn lines may be kept and reused.
    // Kept lines are known by the shaper's address: a shaper that keeps them lives as long as
    // the program.
    virtual bool keepsDrawnLines() const { return true; }

    // The program's shaper: Noto Sans CJK SC, regular and bold, laid out once per text at a
    // reference size and scaled. Needs a QGuiApplication.
    static const TextShaper& standard();

    static double clampedSize(double size);
};

// A stand-in with fixed metrics for exact layout tests: every UTF-16 unit advances
// `advance` × size; a line draws as one solid box from its ascent to its descent.
class FixedTextShaper final : public TextShaper {
public:
    explicit FixedTextShaper(double advance = 0.5, double ascent = 0.8, double descent = 0.2)
        : advance_(advance), ascent_(ascent), descent_(descent)
    {
    }
    std::shared_ptr<const TextLine> line(const QString& text, TextFace face, double size) const override;
    bool keepsDrawnLines() const override { return false; }

private:
    double advance_;
    double ascent_;
    double descent_;
};

} // namespace kelvaro
