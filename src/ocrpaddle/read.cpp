#include "ocrpaddle/read.h"

#include "ocrpaddle/attention.h"
#include "ocrpaddle/frames.h"
#include "ocrpaddle/pixels.h"
#include "ocrpaddle/readcharacters.h"
#include "ocrpaddle/textmending.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kelvaro::ocr {

namespace {

// Text whose ink differs from its ground by less than this (of 255) is too faint to be an X core
// font's: those draw in two colours of a terminal's or a dialog's contrast.
constexpr double kLeastBitmapContrast = 64;
// A pixel this near the ink's full contrast is ink, one no further than kGroundLevel of it is
// ground; smoothing leaves shades between, a bitmap font at most kMostShades of its ink's count
// (where a colour fringe meets the glyph).
constexpr double kInkLevel = 0.85, kGroundLevel = 0.15, kMostShades = 0.02;
// Boxes that overlap over this share of the lower one's height are parts of one line.
constexpr double kLineOverlap = 0.5;
// A run of cells whose ink is no glyph takes the recognizer's likeliest character over them when
// it gives it at least this probability (a lone brace, a cursor's character); else a space.
constexpr double kLeastForUnmatched = 0.1;
// Of a line read by its glyphs but for a few cells, the recognizer reads those cells with this many
// cells either side, when that is at most kMostPartRead of the line.
constexpr int kContextCells = 4;
constexpr double kMostPartRead = 0.6;
// The networks take pixels scaled from [0, 255] to [-1, 1].
constexpr float kPixelScale = 1 / 127.5f;

// Greedy CTC over the steps [from, to) of `out`, logits or probabilities: the most likely class
// at each step, repeats and blanks dropped; the confidence is the mean probability of the
// characters kept. Steps count from `from`.
std::vector<ReadCharacter> decode(const cv::Mat& out, int from, int to, const std::vector<QString>& keys,
                                  bool logits, double& confidence)
{
    std::vector<ReadCharacter> characters;
    const int classes = out.size[2];
    int previous = 0;
    double sum = 0;
    for (int t = from; t < to; ++t) {
        const float* p = out.ptr<float>(0, t);
        const int best = largestOf(p, classes);
        if (best != 0 && best == previous) {
            characters.back().last = t - from;
        } else if (best != 0) {
            characters.push_back({keys[std::size_t(best)], t - from, t - from});
            // The probability the recognizer gives the class at this step: the softmax of its
            // logits (the rewritten network leaves the softmax out, as the most likely class
            // is that of the largest logit; only the steps of characters kept need it).
            sum += logits ? softmaxAt(p, classes, best) : p[best];
        }
        previous = best;
    }
    confidence = characters.empty() ? 0 : sum / double(characters.size());
    return characters;
}

// The recognizer reads letter-spaced Latin as full-width letters and digits ("Ｈｅｌｌｏ"), which
// a Chinese screen practically never shows, and the C of a degree sign as the one character ℃:
// both are the ASCII text drawn.
void withHalfWidthLatin(std::vector<ReadCharacter>& characters)
{
    for (std::size_t i = 0; i < characters.size(); ++i) {
        QString& text = characters[i].text;
        if (text.size() != 1)
            continue;
        const char16_t c = text[0].unicode();
        if ((c >= u'\uff10' && c <= u'\uff19') || (c >= u'\uff21' && c <= u'\uff3a') ||
            (c >= u'\uff41' && c <= u'\uff5a'))
            text = QChar(c - 0xfee0);
        else if (c == u'\u2103' && i > 0 && characters[i - 1].text == u"\u00b0")
            text = QStringLiteral("C");
    }
}

// A vertical stroke read as the Chinese 丨, the full-width ｜ or the mathematical ∣ in a line of
// Latin letters or figures and no Chinese is a pipe (a shell's "| sort"): the Chinese one also
// took a terminal's line off its monospaced grid.
void withLatinStrokes(std::vector<ReadCharacter>& characters)
{
    static const QString strokes = QStringLiteral("丨｜∣");
    const bool chinese = std::any_of(characters.begin(), characters.end(), [](const ReadCharacter& ch) {
        return (isHan(ch.text) || isWideMark(ch.text)) && !strokes.contains(ch.text);
    });
    const bool latin = std::any_of(characters.begin(), characters.end(), [](const ReadCharacter& ch) {
        return ch.text.size() == 1 && ch.text.front().unicode() < 0x80 && ch.text.front().isLetterOrNumber();
    });
    if (chinese || !latin)
        return;
    for (ReadCharacter& ch : characters) {
        if (ch.text.size() == 1 && strokes.contains(ch.text))
            ch.text = QStringLiteral("|");
    }
}

// Whether the text of `crop` is drawn in two colours, without smoothing, as the X core fonts
// are: hardly a pixel between the ground and the ink.
bool drawnUnsmoothed(const cv::Mat& crop, const cv::Scalar& ground)
{
    cv::Mat difference;
    cv::absdiff(crop, ground, difference);
    std::vector<cv::Mat> channels;
    cv::split(difference, channels);
    const cv::Mat most = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    double contrast = 0;
    cv::minMaxLoc(most, nullptr, &contrast);
    if (contrast < kLeastBitmapContrast)
        return false;
    const int inked = cv::countNonZero(most > kInkLevel * contrast);
    const int between = cv::countNonZero(most > kGroundLevel * contrast) - inked;
    return inked > 0 && between <= kMostShades * inked;
}

// The columns of `boxes[index]` that are its own: where the box of another part of its line
// overlaps it, the half of the overlap on its side.
QRect ownColumns(const std::vector<QRect>& boxes, std::size_t index)
{
    const QRect& box = boxes[index];
    QRect own = box;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const QRect overlap = boxes[i] & box;
        if (i == index || overlap.isEmpty() ||
            overlap.height() < kLineOverlap * std::min(box.height(), boxes[i].height()))
            continue;
        if (boxes[i].center().x() > box.center().x())
            own.setRight(std::min(own.right(), (overlap.left() + overlap.right()) / 2));
        else
            own.setLeft(std::max(own.left(), (overlap.left() + overlap.right()) / 2 + 1));
    }
    return own;
}

CutLine cutLine(const cv::Mat& bgr, const QRect& box, const QRect& own, ScreenFaces& faces)
{
    const QRect grown = box.marginsAdded(lineMargins(box));
    const QRect inside = grown & QRect(0, 0, bgr.cols, bgr.rows);
    CutLine line;
    // The box lies inside: its pixels are made BGR once with the margin's.
    const cv::Mat pixels = asBgr(bgr(cv::Rect(inside.x(), inside.y(), inside.width(), inside.height())));
    line.ground =
        groundColour(pixels(cv::Rect(box.x() - inside.x(), box.y() - inside.y(), box.width(), box.height())));
    cv::Mat crop;
    cv::copyMakeBorder(pixels, crop, inside.top() - grown.top(), grown.bottom() - inside.bottom(),
                       inside.left() - grown.left(), grown.right() - inside.right(),
                       cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, line.ground);
    clearFrames(crop, cv::Rect(box.x() - grown.x(), box.y() - grown.y(), box.width(), box.height()),
                line.ground);
    line.bitmap = drawnUnsmoothed(crop, line.ground);
    line.grown = grown;
    line.grownPixels = crop;
    line.glyphLine = glyphLineOf(bgr, box, own, line.ground);
    if (!line.glyphLine && !line.bitmap)
        line.glyphLine = smoothLineOf(bgr, box, own, line.ground, faces);
    return line;
}

// The width the recognizer reads `line` at, `width` being its whole box's. Of a line read by its
// glyphs but for a few cells (a cursor, a character of another face), only the columns around
// those cells are read, the cells either side of them for context: a long terminal line left to
// the recognizer for one cell cost as much as the line.
int partToRead(CutLine& line, int width)
{
    if (!line.glyphLine)
        return width;
    const GlyphLine& glyphs = *line.glyphLine;
    int first = -1, last = -1;
    for (const GlyphCell& cell : glyphs.cells) {
        if (!cell.text.isEmpty())
            continue;
        first = first < 0 ? cell.left : first;
        last = cell.left + glyphs.pitch - 1;
    }
    const int context = kContextCells * glyphs.pitch;
    const QRect part = QRect(QPoint(first - context, line.grown.top()), QPoint(last + context, line.grown.bottom())) &
                       line.grown;
    if (first < 0 || part.width() > kMostPartRead * line.grown.width())
        return width;
    const int partWidth = std::max(1, int(std::lround(double(width) * part.width() / line.grown.width())));
    line.grownPixels =
        line.grownPixels.colRange(part.left() - line.grown.left(), part.right() + 1 - line.grown.left());
    line.grown = part;
    return partWidth;
}

// `line` scaled to the recognizer's height, `width` wide.
void scaleLine(CutLine& line, int width)
{
    cv::resize(line.grownPixels, line.pixels, cv::Size(width, kLineHeight), 0, 0, cv::INTER_LINEAR);
    cv::resize(line.grownPixels, line.sharp, cv::Size(width, kLineHeight), 0, 0, cv::INTER_NEAREST);
}

// The text of a line read by its glyphs (`glyphLineOf`). Where a cell's ink is no glyph of its
// face, the characters the recognizer read there stand (a run of such cells may hold one wide
// character), or else its likeliest character over them, or else a space; `columnOf` maps a
// column of the picture to the line's ink.
template <typename ColumnOf>
QString glyphText(const GlyphLine& line, const std::vector<ReadCharacter>& characters, double stepWidth,
                  const ColumnOf& columnOf, const LikeliestCharacter& likeliest)
{
    QString text;
    for (std::size_t i = 0; i < line.cells.size();) {
        if (!line.cells[i].text.isEmpty()) {
            text += line.cells[i++].text;
            continue;
        }
        std::size_t end = i;
        while (end < line.cells.size() && line.cells[end].text.isEmpty())
            ++end;
        const double from = columnOf(line.cells[i].left),
                     to = columnOf(line.cells[end - 1].left + line.pitch);
        QString read;
        for (const ReadCharacter& ch : characters) {
            const double middle = (ch.first + ch.last + 1) * stepWidth / 2;
            if (ch.text != u" " && middle >= from && middle < to)
                read += ch.text;
        }
        if (read.isEmpty())
            read = likeliest(from, to, QString(), kLeastForUnmatched);
        // Ink that is no character (a button's outline) parts what stands on either side.
        text += read.isEmpty() ? QStringLiteral(" ") : read;
        i = end;
    }
    return text.simplified();
}

} // namespace

bool isHan(const QString& text)
{
    return !text.isEmpty() && text.front().script() == QChar::Script_Han;
}

bool isWideMark(const QString& text)
{
    const char16_t c = text.isEmpty() ? 0 : text.front().unicode();
    return (c >= 0x3000 && c < 0x3040) || (c >= 0xff00 && c < 0xff66 && !text.front().isLetterOrNumber());
}

bool isClosingMark(const QString& text)
{
    return text.size() == 1 && QStringLiteral(".,;:!?)").contains(text.front());
}

LikeliestCharacter likeliestAt(const LineSteps& steps, double stepWidth)
{
    return [&steps, stepWidth](double from, double to, const QString& among, double least) {
        const int classes = steps.out.size[2];
        std::vector<int> candidates;
        for (const QChar c : among) {
            const auto found = std::find(steps.keys.begin(), steps.keys.end(), QString(c));
            if (found != steps.keys.end())
                candidates.push_back(int(found - steps.keys.begin()));
        }
        QString best;
        double bestProbability = least;
        const int first = std::max(0, int(std::ceil(from / stepWidth - 0.5)));
        const int last = std::min(steps.to - steps.from, int(std::ceil(to / stepWidth - 0.5)));
        for (int t = first; t < last; ++t) {
            const float* p = steps.out.ptr<float>(0, steps.from + t);
            int k = -1;
            if (among.isEmpty()) {
                for (int c = 1; c < classes; ++c) {
                    if ((k < 0 || p[c] > p[k]) && steps.keys[std::size_t(c)] != u" ")
                        k = c;
                }
            } else {
                for (const int c : candidates) {
                    if (k < 0 || p[c] > p[k])
                        k = c;
                }
            }
            if (k < 0)
                continue;
            const double probability = steps.logits ? softmaxAt(p, classes, k) : p[k];
            if (probability > bestProbability || (best.isEmpty() && probability >= least)) {
                best = steps.keys[std::size_t(k)];
                bestProbability = probability;
            }
        }
        return best;
    };
}

std::optional<CutLine> cutLineOf(const cv::Mat& bgr, const std::vector<QRect>& boxes, std::size_t index,
                                 ScreenFaces& faces, Reading& reading)
{
    CutLine line = cutLine(bgr, boxes[index], ownColumns(boxes, index), faces);
    const std::optional<GlyphLine>& glyphs = line.glyphLine;
    if (glyphs && everyCellRead(*glyphs)) {
        for (const GlyphCell& c : glyphs->cells)
            reading.text += c.text;
        reading.text = reading.text.simplified();
        reading.confidence = 1;
        reading.glyphLine = glyphs;
        return std::nullopt;
    }
    line.width = partToRead(line, naturalWidth(boxes[index]));
    return line;
}

void recognizeStrip(std::vector<CutLine*> cut, const Strip& rest, cv::dnn::Net& net,
                    const std::vector<QString>& keys, bool logits, std::vector<Reading>& readings)
{
    static const float scale[3] = {kPixelScale, kPixelScale, kPixelScale}, shift[3] = {-1, -1, -1};
    if (rest.places.empty())
        return;
    std::vector<CutLine> lines;
    for (std::size_t k = 0; k < cut.size(); ++k) {
        scaleLine(*cut[k], rest.places[k].width);
        lines.push_back(std::move(*cut[k]));
    }
    const int size[] = {1, 3, kLineHeight, rest.width};
    cv::Mat blob(4, size, CV_32F, cv::Scalar(0));
    for (std::size_t k = 0; k < lines.size(); ++k)
        writePlanar(blob, rest.places[k].left, lines[k].pixels, scale, shift);
    net.setInput(blob);
    const cv::Mat out = net.forward();
    const int steps = out.size[1];
    const double stepWidth = double(rest.width) / steps;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const Strip::Place& place = rest.places[k];
        // A character at the edge of a line may be read a step into the gap beside it.
        const int from = std::max(0, int((place.left - kStripGap / 2) / stepWidth));
        const int to =
            std::min(steps, int(std::ceil((place.left + place.width + kStripGap / 2) / stepWidth)));
        Reading& r = readings[place.line];
        std::vector<ReadCharacter> characters = decode(out, from, to, keys, logits, r.confidence);
        withHalfWidthLatin(characters);
        withLatinStrokes(characters);
        // The characters' steps count from `from`, the picture of the line from place.left.
        const int offset = place.left - int(from * stepWidth);
        const auto shiftedOf = [&](const cv::Mat& pixels) {
            cv::Mat shifted(kLineHeight, int((to - from) * stepWidth), CV_8UC3, lines[k].ground);
            const int width = std::min(place.width, shifted.cols - offset);
            pixels.colRange(0, width).copyTo(shifted.colRange(offset, offset + width));
            return shifted;
        };
        if (const std::optional<GlyphLine>& read = lines[k].glyphLine) {
            const double scale = double(place.width) / lines[k].grown.width();
            const auto columnOf = [&](int x) { return offset + (x - lines[k].grown.left()) * scale; };
            const LineSteps lineSteps{out, from, to, keys, logits};
            r.text = glyphText(*read, characters, stepWidth, columnOf, likeliestAt(lineSteps, stepWidth));
            r.glyphLine = read;
            continue;
        }
        const cv::Mat shifted = shiftedOf(lines[k].pixels);
        const cv::Mat ink = inkOf(shifted, lines[k].ground);
        const LineInk line =
            lineInkOf(ink, inkOf(shiftedOf(lines[k].sharp), lines[k].ground), lines[k].bitmap);
        const SpacedLine spaced = spacedText(inkCheckedCharacters(characters, line, stepWidth), ink, line,
                                             stepWidth, {out, from, to, keys, logits});
        r.text = withThousandsCommas(withChinesePunctuation(spaced.text, spaced.narrowOpenings));
        if (spaced.monospaced)
            r.text = withTerminalFigures(r.text);
    }
}

} // namespace kelvaro::ocr
