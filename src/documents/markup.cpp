/*
 * Gives tools, inks, shapes and arrow heads their stored names, interface wording or colours, and
 * turns marks and their styles into JSON and back. toJson builds a mark from its fields and hands
 * the optional style to the style overload; markupFromJson goes the other way through
 * markupStyleFromJson. Points read back pass through appendStoredPoint, which holds them to
 * maxPoints for the tool, so the tool has to be known before the points are read. A value that
 * can't be written or read ends in a CodingError.
 */
#include "documents/markup.h"

#include "documents/jsonread.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kelvaro {

using json = nlohmann::ordered_json;

// toJson stores these strings under "tool", so changing one changes the stored form of marks. The
// switch has no default, which lets a compiler warn when a new tool lacks a case; the empty string
// is reached only by a value outside the enumerators.
const char* rawValue(MarkupTool tool)
{
    switch (tool) {
    case MarkupTool::rectangle: return "rectangle";
    case MarkupTool::arrow: return "arrow";
    case MarkupTool::line: return "line";
    case MarkupTool::pen: return "pen";
    case MarkupTool::highlight: return "highlight";
    case MarkupTool::mosaic: return "mosaic";
    case MarkupTool::text: return "text";
    case MarkupTool::step: return "step";
    case MarkupTool::stepPath: return "stepPath";
    }
    return "";
}

namespace markuptool {

const char* icon(MarkupTool tool)
{
    switch (tool) {
    case MarkupTool::rectangle: return "rectangle";
    case MarkupTool::arrow: return "arrow.up.right";
    case MarkupTool::line: return "line.diagonal";
    case MarkupTool::pen: return "pencil.tip";
    case MarkupTool::highlight: return "highlighter";
    case MarkupTool::mosaic: return "square.grid.3x3";
    case MarkupTool::text: return "kelvaro.text";
    case MarkupTool::step: return "1.circle";
    case MarkupTool::stepPath: return "kelvaro.step-path";
    }
    return "";
}

QString title(MarkupTool tool)
{
    switch (tool) {
    case MarkupTool::rectangle: return QStringLiteral("形状");
    case MarkupTool::arrow: return QStringLiteral("箭头");
    case MarkupTool::line: return QStringLiteral("线段");
    case MarkupTool::pen: return QStringLiteral("画笔");
    case MarkupTool::highlight: return QStringLiteral("高亮");
    case MarkupTool::mosaic: return QStringLiteral("马赛克");
    case MarkupTool::text: return QStringLiteral("文字标记");
    case MarkupTool::step: return QStringLiteral("步骤编号");
    case MarkupTool::stepPath: return QStringLiteral("步骤连线");
    }
    return {};
}

std::optional<QString> toolbarHint(MarkupTool tool)
{
    // Both tails are built on the first call and reused; joined to the title they give, for an
    // arrow, "箭头 · 按住 ⇧ 对齐方向".
    static const QString alignTail = QStringLiteral(" · 按住 ⇧ 对齐方向");
    static const QString straightTail = QStringLiteral(" · 按住 ⇧ 画直线");
    switch (tool) {
    case MarkupTool::rectangle: return QStringLiteral("形状 · 按住 ⇧ 画正方形或正圆");
    case MarkupTool::arrow:
    case MarkupTool::line: return title(tool) + alignTail;
    case MarkupTool::pen:
    case MarkupTool::highlight: return title(tool) + straightTail;
    case MarkupTool::text: return QStringLiteral("点击添加文字，点击已有文字可修改");
    case MarkupTool::stepPath: return QStringLiteral("步骤连线 · 点击或拖动到操作点，松开后编号并连线");
    case MarkupTool::mosaic:
    case MarkupTool::step: return std::nullopt;
    }
    return std::nullopt;
}

QString usageHint(MarkupTool tool)
{
    switch (tool) {
    case MarkupTool::rectangle: return QStringLiteral("拖动绘制形状 · 按住 ⇧ 让宽高相等");
    case MarkupTool::arrow: return QStringLiteral("拖动绘制箭头 · 按住 ⇧ 对齐方向");
    case MarkupTool::line: return QStringLiteral("拖动绘制线段 · 按住 ⇧ 对齐方向");
    case MarkupTool::pen: return QStringLiteral("拖动自由绘制 · 按住 ⇧ 画直线");
    case MarkupTool::highlight: return QStringLiteral("拖动标出重点 · 按住 ⇧ 画直线");
    case MarkupTool::mosaic: return QStringLiteral("拖动框选需要打码的区域");
    case MarkupTool::text: return QStringLiteral("点击图片添加文字");
    case MarkupTool::step: return QStringLiteral("依次点击图片添加步骤编号");
    case MarkupTool::stepPath: return QStringLiteral("点击或拖动到操作点，松开后编号并连线");
    }
    return {};
}

bool followsPointer(MarkupTool tool)
{
    // maxPoints, appendStoredPoint and drawTo branch on this, so a tool added here gets the long
    // stroke limit and gains a point per pointer position.
    return tool == MarkupTool::pen || tool == MarkupTool::highlight;
}

bool supportsShiftConstraint(MarkupTool tool)
{
    switch (tool) {
    case MarkupTool::rectangle:
    case MarkupTool::arrow:
    case MarkupTool::line:
    case MarkupTool::pen:
    case MarkupTool::highlight: return true;
    default: return false;
    }
}

std::span<const MarkupTool> captureShortcuts()
{
    // The returned span only points at this array, so the array has to be static to outlive the
    // call.
    static constexpr MarkupTool tools[] = {MarkupTool::step, MarkupTool::stepPath, MarkupTool::text};
    return tools;
}

} // namespace markuptool

const char* rawValue(InkColor ink)
{
    switch (ink) {
    case InkColor::mint: return "mint";
    case InkColor::red: return "red";
    case InkColor::amber: return "amber";
    case InkColor::blue: return "blue";
    case InkColor::white: return "white";
    case InkColor::black: return "black";
    }
    return "";
}

QColor color(InkColor ink)
{
    switch (ink) {
    case InkColor::mint: return QColor::fromRgbF(0.46f, 0.95f, 0.77f);
    case InkColor::red: return QColor::fromRgbF(1.0f, 0.37f, 0.40f);
    case InkColor::amber: return QColor::fromRgbF(1.0f, 0.78f, 0.31f);
    case InkColor::blue: return QColor::fromRgbF(0.35f, 0.70f, 1.0f);
    case InkColor::white: return QColor(255, 255, 255);
    case InkColor::black: return QColor(0, 0, 0);
    }
    return {};
}

const char* rawValue(MarkupShape shape)
{
    return shape == MarkupShape::oval ? "oval" : "rectangle";
}

const char* rawValue(ArrowHead head)
{
    switch (head) {
    case ArrowHead::open: return "open";
    case ArrowHead::solid: return "solid";
    case ArrowHead::doubleEnded: return "doubleEnded";
    }
    return "";
}

namespace {

// JSON key of each style case, in declaration order (the variant's index).
constexpr const char* styleKeys[] = {"shape", "arrow", "line", "highlighter", "pixelation", "cover", "text", "badge"};

} // namespace

// A style becomes an object with one key naming the case and the payload object under it: an
// unfilled oval gives {"shape":{"_0":"oval","filled":false}}. Cover matches no branch and keeps
// the empty payload, which the reader still requires.
json toJson(const MarkupStyle& style)
{
    json payload = json::object();
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, MarkupStyle::Shape>) {
                payload["_0"] = rawValue(v.shape);
                payload["filled"] = v.filled;
            } else if constexpr (std::is_same_v<T, MarkupStyle::Arrow>) {
                payload["_0"] = rawValue(v.head);
            } else if constexpr (std::is_same_v<T, MarkupStyle::Line>) {
                payload["dashed"] = v.dashed;
            } else if constexpr (std::is_same_v<T, MarkupStyle::Highlighter>) {
                payload["opacity"] = jsonread::finiteNumber(v.opacity, "opacity");
            } else if constexpr (std::is_same_v<T, MarkupStyle::Pixelation>) {
                payload["blockSize"] = jsonread::finiteNumber(v.blockSize, "blockSize");
            } else if constexpr (std::is_same_v<T, MarkupStyle::Text>) {
                payload["background"] = v.background;
            } else if constexpr (std::is_same_v<T, MarkupStyle::Badge>) {
                payload["_0"] = rawValue(v.shape);
            }
        },
        style.value);
    json out = json::object();
    // The variant's index picks the key, so styleKeys and the alternatives of MarkupStyle::Value
    // have to stay in the same order; reordering one alone would store a style under another
    // case's name.
    out[styleKeys[style.value.index()]] = std::move(payload);
    return out;
}

MarkupStyle markupStyleFromJson(const json& j)
{
    using namespace jsonread;
    requireObject(j, "style");
    int found = -1;
    // Only known keys are counted, so an unknown extra key is ignored, while an object with both
    // "line" and "text" sets found to 2 and throws at index 6.
    for (int i = 0; i < int(std::size(styleKeys)); ++i) {
        if (j.contains(styleKeys[i])) {
            if (found >= 0)
                throw CodingError("Invalid number of keys found, expected one.");
            found = i;
        }
    }
    if (found < 0)
        throw CodingError("Invalid number of keys found, expected one.");
    const std::string key = styleKeys[found];
    const json& p = j.at(key);
    requireObject(p, key);
    // The numbers are positions in styleKeys and have to move with it; default stands for 7, the
    // badge, as found lies between 0 and 7 here.
    switch (found) {
    case 0: return MarkupStyle::shape(enumValue<MarkupShape>(p, "_0"), boolean(p, "filled"));
    case 1: return MarkupStyle::arrow(enumValue<ArrowHead>(p, "_0"));
    case 2: return MarkupStyle::line(boolean(p, "dashed"));
    case 3: return MarkupStyle::highlighter(number(p, "opacity"));
    case 4: return MarkupStyle::pixelation(number(p, "blockSize"));
    case 5: return MarkupStyle::cover();
    case 6: return MarkupStyle::text(boolean(p, "background"));
    default: return MarkupStyle::badge(enumValue<MarkupShape>(p, "_0"));
    }
}

// ordered_json keeps keys in insertion order, so the order of these assignments is the order in
// the stored text. Text, step number and style are left out when empty instead of being written as
// null.
json toJson(const Markup& mark)
{
    json out = json::object();
    out["tool"] = rawValue(mark.tool);
    out["ink"] = rawValue(mark.ink);
    out["width"] = jsonread::finiteNumber(mark.width, "width");
    json points = json::array();
    for (const Point& p : mark.points)
        points.push_back(json::array({jsonread::finiteNumber(p.x, "points"), jsonread::finiteNumber(p.y, "points")}));
    out["points"] = std::move(points);
    if (mark.text)
        out["text"] = mark.text->toStdString();
    if (mark.stepNumber)
        out["stepNumber"] = *mark.stepNumber;
    if (mark.style)
        out["style"] = toJson(*mark.style);
    return out;
}

// The lowest limit is 2, also for text and steps, which newMark starts with one point.
// appendStoredPoint relies on the limit not being 0 when it replaces the last point.
std::size_t maxPoints(MarkupTool tool)
{
    if (markuptool::followsPointer(tool))
        return maxStrokePoints;
    return tool == MarkupTool::stepPath ? maxStepPathStops : 2;
}

// Below the limit a point is added. At the limit strokes and step paths drop it, while other tools
// overwrite the last one: a line stored as A, B, C takes A and B, then replaces B with C and ends
// as A, C.
void appendStoredPoint(Markup& mark, Point point)
{
    if (mark.points.size() < maxPoints(mark.tool))
        mark.points.push_back(point);
    else if (!markuptool::followsPointer(mark.tool) && mark.tool != MarkupTool::stepPath)
        mark.points.back() = point;
}

Markup markupFromJson(const json& j)
{
    using namespace jsonread;
    requireObject(j, "mark");
    Markup m;
    m.tool = enumValue<MarkupTool>(j, "tool");
    m.ink = enumValue<InkColor>(j, "ink");
    m.width = number(j, "width");
    const json& points = member(j, "points");
    if (!points.is_array())
        throw CodingError("\"points\" is not an array.");
    // Reserving by the tool's limit keeps an oversized array from claiming memory for points that
    // will be dropped; m.tool has to be set by now.
    m.points.reserve(std::min(points.size(), maxPoints(m.tool)));
    for (const json& p : points) {
        // The check runs for points past the limit too, so one malformed entry rejects the whole
        // mark even if that point would have been dropped.
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
            throw CodingError("A point is not two numbers.");
        appendStoredPoint(m, {finiteValue(p[0], "points"), finiteValue(p[1], "points")});
    }
    m.text = optionalString(j, "text");
    m.stepNumber = optionalInteger(j, "stepNumber");
    // The style's case isn't compared with the tool here, since styleAs reads a case that the
    // consumer doesn't ask for as no style.
    if (const json* style = optionalMember(j, "style"))
        m.style = markupStyleFromJson(*style);
    return m;
}

} // namespace kelvaro
