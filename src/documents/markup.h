#pragma once

#include "platform/enums.h"
#include "platform/geometry.h"

#include <nlohmann/json_fwd.hpp>

#include <QColor>
#include <QString>

#include <optional>
#include <stdexcept>
#include <span>
#include <variant>
#include <vector>

namespace kelvaro {

enum class MarkupTool { rectangle, arrow, line, pen, highlight, mosaic, text, step, stepPath };
template <>
struct EnumCases<MarkupTool> {
    static constexpr MarkupTool all[] = {MarkupTool::rectangle, MarkupTool::arrow,    MarkupTool::line,
                                         MarkupTool::pen,       MarkupTool::highlight, MarkupTool::mosaic,
                                         MarkupTool::text,      MarkupTool::step,      MarkupTool::stepPath};
};
const char* rawValue(MarkupTool tool);

namespace markuptool {
// The symbol name of the tool's toolbar button ("kelvaro.*" names are the kit's own glyphs).
const char* icon(MarkupTool tool);
// The tool's short name, shown where it has no hint.
QString title(MarkupTool tool);
// The hover hint of the tool's button, when it has one.
std::optional<QString> toolbarHint(MarkupTool tool);
// How to draw with the tool, as the editor's footer and the selection prompt say it.
QString usageHint(MarkupTool tool);
// Pen and highlighter keep every pointer position; the others the first and the latest.
bool followsPointer(MarkupTool tool);
// Tools that Shift constrains while drawing.
bool supportsShiftConstraint(MarkupTool tool);
// The tools that the status menu offers as "capture with this tool" entries, in order.
std::span<const MarkupTool> captureShortcuts();
} // namespace markuptool

enum class InkColor { mint, red, amber, blue, white, black };
template <>
struct EnumCases<InkColor> {
    static constexpr InkColor all[] = {InkColor::mint, InkColor::red,   InkColor::amber,
                                       InkColor::blue, InkColor::white, InkColor::black};
};
const char* rawValue(InkColor ink);
// The ink as an opaque sRGB colour.
QColor color(InkColor ink);

enum class MarkupShape { rectangle, oval };
template <>
struct EnumCases<MarkupShape> {
    static constexpr MarkupShape all[] = {MarkupShape::rectangle, MarkupShape::oval};
};
const char* rawValue(MarkupShape shape);

enum class ArrowHead { open, solid, doubleEnded };
template <>
struct EnumCases<ArrowHead> {
    static constexpr ArrowHead all[] = {ArrowHead::open, ArrowHead::solid, ArrowHead::doubleEnded};
};
const char* rawValue(ArrowHead head);

// The drawing variant of a mark. Exactly one case is held; consumers ignore a case that
// does not belong to the mark's tool.
struct MarkupStyle {
    struct Shape {
        MarkupShape shape = MarkupShape::rectangle;
        bool filled = false;
        bool operator==(const Shape&) const = default;
    };
    struct Arrow {
        ArrowHead head = ArrowHead::open;
        bool operator==(const Arrow&) const = default;
    };
    struct Line {
        bool dashed = false;
        bool operator==(const Line&) const = default;
    };
    struct Highlighter {
        double opacity = 0;
        bool operator==(const Highlighter&) const = default;
    };
    struct Pixelation {
        double blockSize = 0;
        bool operator==(const Pixelation&) const = default;
    };
    struct Cover {
        bool operator==(const Cover&) const = default;
    };
    struct Text {
        bool background = false;
        bool operator==(const Text&) const = default;
    };
    struct Badge {
        MarkupShape shape = MarkupShape::oval;
        bool operator==(const Badge&) const = default;
    };
    using Value = std::variant<Shape, Arrow, Line, Highlighter, Pixelation, Cover, Text, Badge>;

    Value value;

    static MarkupStyle shape(MarkupShape s, bool filled) { return {Shape{s, filled}}; }
    static MarkupStyle arrow(ArrowHead h) { return {Arrow{h}}; }
    static MarkupStyle line(bool dashed) { return {Line{dashed}}; }
    static MarkupStyle highlighter(double opacity) { return {Highlighter{opacity}}; }
    static MarkupStyle pixelation(double blockSize) { return {Pixelation{blockSize}}; }
    static MarkupStyle cover() { return {Cover{}}; }
    static MarkupStyle text(bool background) { return {Text{background}}; }
    static MarkupStyle badge(MarkupShape s) { return {Badge{s}}; }

    template <class T>
    const T* as() const
    {
        return std::get_if<T>(&value);
    }
    bool operator==(const MarkupStyle&) const = default;
};

// One mark drawn over a capture. Coordinates are image pixels, origin top left.
struct Markup {
    MarkupTool tool = MarkupTool::pen;
    InkColor ink = InkColor::red;
    double width = 1;
    std::vector<Point> points;
    std::optional<QString> text;
    std::optional<std::int64_t> stepNumber;
    std::optional<MarkupStyle> style;

    // The style's payload when it holds case T. Consumers ask only for their tool's cases,
    // so a style of another tool's case reads as no style.
    template <class T>
    const T* styleAs() const
    {
        return style ? style->as<T>() : nullptr;
    }

    bool operator==(const Markup&) const = default;
};

// The most points a mark of `tool` holds. A stroke keeps a point per pointer position and
// stops growing at maxStrokePoints (100 seconds of a 1000 Hz mouse in one drag); a step path
// takes one stop per click and, once it has maxStepPathStops, the next click starts a new path
// that goes on with the numbers; the other tools are drawn from their first and last point.
// Painting is linear in these points, so a stored mark holding more (which the program never
// writes) would only freeze the views that draw it: it is read cut to them.
inline constexpr std::size_t maxStrokePoints = 100'000;
inline constexpr std::size_t maxStepPathStops = 1'000;
std::size_t maxPoints(MarkupTool tool);
// Adds a point read from a stored mark as far as maxPoints allows: a stroke or step path keeps
// its first points, any other mark its first and its last.
void appendStoredPoint(Markup& mark, Point point);

// A stored value that cannot be written (a non-finite number) or read back (a missing key,
// a wrong type, a value out of range). `what()` is the description.
class CodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The JSON form of a mark and of a style, keys in their documented order. Encoding throws
// CodingError for a non-finite number; decoding throws CodingError for anything it cannot read.
nlohmann::ordered_json toJson(const MarkupStyle& style);
nlohmann::ordered_json toJson(const Markup& mark);
MarkupStyle markupStyleFromJson(const nlohmann::ordered_json& json);
Markup markupFromJson(const nlohmann::ordered_json& json);

} // namespace kelvaro
