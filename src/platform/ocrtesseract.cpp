#include "platform/ocrtesseract.h"

#include "platform/memorypages.h"
#include "platform/ocrtext.h"
#include "platform/parallel.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QThread>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/pageiterator.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace kelvaro {

namespace ocrdetail {

struct FoundLine {
    QString text;
    QRect box; // where Tesseract found the line it comes from
    // Read in English with little confidence: possibly Chinese that the English model took.
    bool doubtful = false;
    // An English word read between Chinese words: possibly Chinese that the English model
    // took with confidence.
    bool amidChinese = false;
};

// A part of a prepared panel that one reader reads: the whole panel or a band of it.
struct Piece {
    QImage image;
    tesseract::PageSegMode mode;
    int top;           // the panel's row where the piece starts
    std::size_t panel; // the index of its panel
};

} // namespace ocrdetail

namespace {

using ocrdetail::FoundLine;
using ocrdetail::Piece;

// Text lines lower than this (in pixels, as layout analysis measures them) are enlarged to it
// before recognition: 14 px interface text measures about 15 and loses whole characters at
// that size. Larger targets read no better and cost time (bench/ocr_recognition).
constexpr int kTargetLineHeight = 21;
constexpr double kMaxUpscale = 3.0;
// The resolution Tesseract is told. At the true 96 ppi it takes large Chinese characters for
// pictures or rules and drops them. Layout analysis looks for ruled lines with filters sized
// in fractions of an inch, so a higher figure costs time: at 300 ppi that search was over a
// third of the layout work, and the text read no better than at 150 (bench/ocr_recognition).
constexpr int kAssumedPpi = 150;
// Images less than this many median text lines high are read as one block of text.
constexpr int kFewLines = 4;
// Panels narrower than this many median text lines are read as one block of text.
constexpr int kNarrowPanel = 20;
// Tesseract keeps coordinates in 16 bits and fails on larger images.
constexpr int kMaxSide = 32000;
// Long screenshots are read in bands of at most this height, cut along blank rows where the
// page has one near the limit, so that enlarging stays within bounds.
constexpr int kBandHeight = 12000;
constexpr int kBlankRowSearch = 3000;
// An enlarged image stays below this many pixels (bytes, in grayscale).
constexpr std::int64_t kMaxScaledPixels = 60'000'000;

bool hasLanguageData(const QString& folder)
{
    return !QDir(folder).entryList({QStringLiteral("*.traineddata")}, QDir::Files).isEmpty();
}

// Opaque 8-bit grayscale: what the LSTM models see anyway, a quarter of the data to copy.
QImage toGrayscale(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_Grayscale8);
    // Transparent pixels would turn black; lay the image on white as a viewer shows it.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    return flat.convertToFormat(QImage::Format_Grayscale8);
}

void setImage(tesseract::TessBaseAPI& api, const QImage& image, int ppi)
{
    const int bytesPerPixel = image.depth() / 8;
    api.SetImage(image.constBits(), image.width(), image.height(), bytesPerPixel, int(image.bytesPerLine()));
    api.SetSourceResolution(ppi);
}

// Inverted tones. Light antialiased text on dark ground comes out bolder than dark text on
// light once inverted, enough to be taken for a picture again; lightening the middle tones
// (the glyphs' edges) brings the strokes back to their weight.
std::array<uchar, 256> invertedTones()
{
    constexpr double kEdgeGamma = 0.35;
    std::array<uchar, 256> inverted{};
    for (int v = 0; v < 256; ++v)
        inverted[std::size_t(v)] = uchar(std::lround(255.0 * std::pow((255 - v) / 255.0, kEdgeGamma)));
    return inverted;
}

// Dark themes, dark sidebars and title bars: the models read dark text on light ground, and
// layout analysis takes a dark area for a picture and drops the text in it. Tesseract can
// retry single lines inverted, but only lines it has found, after a poor first reading. So
// every dark area of the image is inverted first: blocks whose mean is dark, where they join
// into an area of several blocks (one stroke of a large glyph can darken a single block).
void makeTextDark(QImage& gray)
{
    constexpr int kBlock = 32;
    constexpr std::size_t kMinDarkBlocks = 4;
    const int columns = (gray.width() + kBlock - 1) / kBlock, rows = (gray.height() + kBlock - 1) / kBlock;
    const auto blockRect = [&](int index) {
        return QRect((index % columns) * kBlock, (index / columns) * kBlock, kBlock, kBlock) & gray.rect();
    };

    std::vector<char> dark(std::size_t(columns) * std::size_t(rows));
    for (int index = 0; index < columns * rows; ++index) {
        const QRect r = blockRect(index);
        std::int64_t sum = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const uchar* line = gray.constScanLine(y);
            for (int x = r.left(); x <= r.right(); ++x)
                sum += line[x];
        }
        dark[std::size_t(index)] = sum < std::int64_t(128) * r.width() * r.height();
    }

    const std::array<uchar, 256> inverted = invertedTones();
    std::vector<char> seen(dark.size());
    std::vector<int> area, pending;
    for (int start = 0; start < columns * rows; ++start) {
        if (!dark[std::size_t(start)] || seen[std::size_t(start)])
            continue;
        area.clear();
        pending = {start};
        seen[std::size_t(start)] = 1;
        while (!pending.empty()) {
            const int index = pending.back();
            pending.pop_back();
            area.push_back(index);
            const int column = index % columns, row = index / columns;
            for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
                const int c = column + dx, r = row + dy;
                const int next = r * columns + c;
                if (c >= 0 && c < columns && r >= 0 && r < rows && dark[std::size_t(next)] &&
                    !seen[std::size_t(next)]) {
                    seen[std::size_t(next)] = 1;
                    pending.push_back(next);
                }
            }
        }
        if (area.size() < kMinDarkBlocks)
            continue;
        for (const int index : area) {
            const QRect r = blockRect(index);
            for (int y = r.top(); y <= r.bottom(); ++y) {
                uchar* line = gray.scanLine(y);
                for (int x = r.left(); x <= r.right(); ++x)
                    line[x] = inverted[line[x]];
            }
        }
    }
}

// A panel of dark ground is inverted whole, as makeTextDark inverts a dark area; dark areas
// within it (buttons, selections) are then inverted on their own.
void makePanelDarkOnLight(QImage& panel)
{
    std::int64_t sum = 0;
    for (int y = 0; y < panel.height(); ++y) {
        const uchar* line = panel.constScanLine(y);
        sum = std::accumulate(line, line + panel.width(), sum);
    }
    if (sum < std::int64_t(128) * panel.width() * panel.height()) {
        const std::array<uchar, 256> inverted = invertedTones();
        for (int y = 0; y < panel.height(); ++y) {
            uchar* line = panel.scanLine(y);
            for (int x = 0; x < panel.width(); ++x)
                line[x] = inverted[line[x]];
        }
    }
    makeTextDark(panel);
}

bool isHan(QChar c)
{
    return c.script() == QChar::Script_Han;
}

qsizetype hanCharacters(const QString& text)
{
    return std::count_if(text.begin(), text.end(), isHan);
}

qsizetype latinLetters(const QString& text)
{
    return std::count_if(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Latin; });
}

// Kept word gaps come out as runs of spaces as wide as the gap. Texts far apart on one row
// (a sidebar label beside a paragraph, a form's label and value) are separate lines, each
// placed where its words are; a narrower run is one space.
void appendSplitLine(std::vector<FoundLine>& lines, const QString& line, const std::vector<FoundLine>& words)
{
    static const QRegularExpression wideGap(QStringLiteral(" {4,}"));
    static const QRegularExpression narrowGap(QStringLiteral(" {2,}"));
    const auto visible = [](const QString& text) {
        return std::count_if(text.begin(), text.end(), [](QChar c) { return !c.isSpace(); });
    };
    std::size_t word = 0;
    for (const QString& part : line.split(wideGap, Qt::SkipEmptyParts)) {
        QString text = part.trimmed();
        text.replace(narrowGap, QStringLiteral(" "));
        // The part's words are the next ones, as many as spell its characters.
        QRect box;
        qsizetype characters = 0, doubtfulCharacters = 0;
        bool amidChinese = false;
        for (auto left = visible(text); left > 0 && word < words.size(); ++word) {
            box |= words[word].box;
            const auto length = visible(words[word].text);
            characters += length;
            doubtfulCharacters += words[word].doubtful ? length : 0;
            amidChinese |= words[word].amidChinese;
            left -= length;
        }
        // A line of English with a few doubtful words is English: read again in Chinese, it
        // came back as English run together and was thrown away. A line with Chinese in it,
        // or mostly in doubt, may be Chinese.
        const bool doubtful =
            doubtfulCharacters > 0 && (2 * doubtfulCharacters > characters || hanCharacters(text) > 0);
        if (!text.isEmpty())
            lines.push_back({text, box, doubtful, amidChinese});
    }
}

std::vector<QString> texts(std::vector<FoundLine> lines)
{
    std::vector<QString> result;
    result.reserve(lines.size());
    for (FoundLine& line : lines)
        result.push_back(std::move(line.text));
    return result;
}

bool isBlankRow(const QImage& gray, int y)
{
    const uchar* line = gray.constScanLine(y);
    const auto [low, high] = std::minmax_element(line, line + gray.width());
    return *high - *low <= 16;
}

// Rows [top, bottom) of the grayscale `gray` as an image that shares its pixels.
QImage rowsView(const QImage& gray, int top, int bottom)
{
    return QImage(gray.constScanLine(top), gray.width(), bottom - top, gray.bytesPerLine(),
                  QImage::Format_Grayscale8);
}

// Views into `gray` (sharing its pixels) that cover it from top to bottom.
std::vector<QImage> horizontalBands(const QImage& gray)
{
    std::vector<QImage> bands;
    int top = 0;
    while (top < gray.height()) {
        int bottom = gray.height();
        if (bottom - top > kBandHeight) {
            bottom = top + kBandHeight;
            for (int y = bottom; y > bottom - kBlankRowSearch; --y) {
                if (isBlankRow(gray, y)) {
                    bottom = y;
                    break;
                }
            }
        }
        bands.push_back(rowsView(gray, top, bottom));
        top = bottom;
    }
    return bands;
}

// Windows are panels of different grounds: a menu bar, a sidebar, a content pane, a status
// bar. Read as one page, layout analysis joins a sidebar word to the content line level with
// it, or drops it. The page is cut along the edges between grounds (a change of tone that
// runs straight over half the panel, with even ground on both sides; a glyph's edge is
// short, a one-pixel rule has no even ground) into panels, each read on its own, top to
// bottom, then left to right.
namespace panels {

constexpr int kEdgeTone = 8; // the least change of ground that makes an edge
constexpr int kEvenTone = 3; // ground within this much of the pixel beside it is even
constexpr int kMaxGap = 2;   // pixels of an edge hidden by something drawn on it
constexpr int kMinPanel = 8; // no panel thinner than this
constexpr int kMaxPanels = 24;

// The longest run along the edge between rows y - 1 and y within columns [left, right) when
// `horizontal`, else between columns y - 1 and y within rows [left, right).
int edgeRun(const QImage& gray, bool horizontal, int y, int left, int right)
{
    const auto at = [&](int along, int across) {
        return horizontal ? int(gray.constScanLine(across)[along]) : int(gray.constScanLine(along)[across]);
    };
    int best = 0, run = 0, gap = 0;
    for (int x = left; x < right; ++x) {
        const int before = at(x, y - 1), after = at(x, y);
        const bool edge = std::abs(after - before) >= kEdgeTone &&
                          std::abs(at(x, y - 2) - before) <= kEvenTone &&
                          std::abs(at(x, y + 1) - after) <= kEvenTone;
        if (edge) {
            run += gap + 1;
            gap = 0;
            best = std::max(best, run);
        } else if (run > 0 && ++gap > kMaxGap) {
            run = 0;
            gap = 0;
        }
    }
    return best;
}

// The edges across `area` that run over at least half of it, in either direction.
std::vector<int> edgesAcross(const QImage& gray, const QRect& area, bool horizontal)
{
    std::vector<int> edges;
    const int first = horizontal ? area.top() : area.left();
    const int end = horizontal ? area.top() + area.height() : area.left() + area.width();
    const int left = horizontal ? area.left() : area.top();
    const int right = horizontal ? area.left() + area.width() : area.top() + area.height();
    for (int y = first + kMinPanel; y + kMinPanel <= end; ++y) {
        if (edgeRun(gray, horizontal, y, left, right) * 2 >= right - left &&
            (edges.empty() || y - edges.back() >= kMinPanel))
            edges.push_back(y);
    }
    return edges;
}

void split(const QImage& gray, const QRect& area, bool horizontal, int depth, std::vector<QRect>& found)
{
    std::vector<int> edges = edgesAcross(gray, area, horizontal);
    if (edges.empty() && depth == 0) {
        horizontal = !horizontal;
        edges = edgesAcross(gray, area, horizontal);
    }
    if (edges.empty() || depth > 6) {
        found.push_back(area);
        return;
    }
    int start = horizontal ? area.top() : area.left();
    edges.push_back(horizontal ? area.top() + area.height() : area.left() + area.width());
    for (const int end : edges) {
        const QRect part = horizontal ? QRect(area.left(), start, area.width(), end - start)
                                      : QRect(start, area.top(), end - start, area.height());
        split(gray, part, !horizontal, depth + 1, found);
        start = end;
    }
}

// Whether `area` holds anything besides its ground.
bool hasInk(const QImage& gray, const QRect& area)
{
    constexpr int kInk = 40;
    int low = 255, high = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar* line = gray.constScanLine(y) + area.left();
        const auto [min, max] = std::minmax_element(line, line + area.width());
        low = std::min(low, int(*min));
        high = std::max(high, int(*max));
        if (high - low > kInk)
            return true;
    }
    return false;
}

// The panels of `gray` that hold anything, in reading order; the whole image when it has no
// panels or too many to be a window's.
std::vector<QRect> of(const QImage& gray)
{
    std::vector<QRect> found;
    split(gray, gray.rect(), true, 0, found);
    if (found.size() > std::size_t(kMaxPanels))
        return {gray.rect()};
    std::erase_if(found, [&](const QRect& area) { return !hasInk(gray, area); });
    return found;
}

} // namespace panels

// How wide the part of `gray` is that holds anything besides its ground (the colour of its
// first pixel).
int inkWidth(const QImage& gray)
{
    constexpr int kInk = 40;
    const int ground = gray.constScanLine(0)[0];
    int left = gray.width(), right = -1;
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* line = gray.constScanLine(y);
        for (int x = 0; x < left; ++x) {
            if (std::abs(line[x] - ground) > kInk) {
                left = x;
                break;
            }
        }
        for (int x = gray.width() - 1; x > right; --x) {
            if (std::abs(line[x] - ground) > kInk) {
                right = x;
                break;
            }
        }
    }
    return std::max(0, right - left + 1);
}

struct PageLayout {
    std::vector<QRect> lines; // text lines, in image coordinates
    int medianLineHeight = 0; // 0 when no line is found
};

PageLayout analyseLayout(tesseract::TessBaseAPI& api)
{
    PageLayout layout;
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    if (!it)
        return layout;
    std::vector<int> heights;
    do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom) && right > left &&
            bottom > top) {
            layout.lines.emplace_back(left, top, right - left, bottom - top);
            heights.push_back(bottom - top);
        }
    } while (it->Next(tesseract::RIL_TEXTLINE));
    if (heights.empty())
        return layout;
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
    layout.medianLineHeight = heights[heights.size() / 2];
    return layout;
}

// A row without ink apart from the edges of panels: a change of tone that the rows `reach`
// above and below it have as well, which a glyph less than `reach` high cannot make.
bool isBlankBetweenPanels(const QImage& gray, int y, int reach)
{
    constexpr int kTone = 16;
    if (y - reach < 0 || y + reach >= gray.height())
        return isBlankRow(gray, y);
    const uchar* above = gray.constScanLine(y - reach);
    const uchar* line = gray.constScanLine(y);
    const uchar* below = gray.constScanLine(y + reach);
    const auto near = [](uchar a, uchar b) { return std::abs(int(a) - int(b)) <= kTone; };
    for (int x = 1; x < gray.width(); ++x) {
        if (near(line[x], line[x - 1]))
            continue;
        if (!near(above[x], line[x]) || !near(above[x - 1], line[x - 1]) || !near(below[x], line[x]) ||
            !near(below[x - 1], line[x - 1]))
            return false;
    }
    return true;
}

// Rows at which to cut `page` into bands of about kBandWork each, every cut along a blank row
// between text lines: layout analysis can miss a small label, which must not be cut in two.
// A line costs what the line model walks through: its length in line heights. Each band keeps
// at least kFewLines lines, since automatic layout drops a text that stands alone. The cuts
// depend on the page only, never on how many readers share the bands, so a page reads the same
// on every machine.
std::vector<int> bandCuts(const QImage& page, std::vector<QRect> lines, int lineHeight)
{
    constexpr double kBandWork = 50;
    const auto work = [](const QRect& line) { return double(line.width()) / line.height(); };
    double total = 0;
    for (const QRect& line : lines)
        total += work(line);
    const int bands = int(std::lround(total / kBandWork));
    std::vector<int> cuts;
    if (bands < 2)
        return cuts;
    std::sort(lines.begin(), lines.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    const double share = total / bands;
    const int reach = lineHeight * 2;
    double done = 0;
    int reached = 0;           // the row below every line so far
    std::size_t bandStart = 0; // the first line of the band being filled
    for (std::size_t i = 0; i + kFewLines < lines.size() && int(cuts.size()) + 1 < bands; ++i) {
        done += work(lines[i]);
        reached = std::max(reached, lines[i].top() + lines[i].height());
        const int next = std::min(lines[i + 1].top(), page.height());
        if (next <= reached || i + 1 - bandStart < std::size_t(kFewLines) ||
            done < share * double(cuts.size() + 1))
            continue;
        // The blank row nearest the middle of the gap.
        const int middle = (reached + next) / 2;
        for (int offset = 0; middle - offset >= reached || middle + offset < next; ++offset) {
            const int y = middle - offset >= reached && isBlankBetweenPanels(page, middle - offset, reach)
                              ? middle - offset
                          : middle + offset < next && isBlankBetweenPanels(page, middle + offset, reach)
                              ? middle + offset
                              : -1;
            if (y > 0) {
                cuts.push_back(y);
                bandStart = i + 1;
                break;
            }
        }
    }
    return cuts;
}

bool cancelRequested(void* flag, int)
{
    return static_cast<const std::atomic_bool*>(flag)->load(std::memory_order_relaxed);
}

// English words read with less confidence than this (of 100) make their line doubtful.
constexpr float kDoubtfulEnglish = 90;

// Reads the text in a rectangle of the image being recognised again; empty when it cannot.
using LineRereader = std::function<QString(const QRect&)>;

// Text that is mostly Chinese characters rather than Latin letters.
bool isMostlyHan(const QString& text)
{
    int han = 0, latin = 0;
    for (const QChar c : text) {
        han += isHan(c);
        latin += c.script() == QChar::Script_Latin;
    }
    return han > latin;
}

// Marks the words of Latin letters that stand between Chinese words of one line.
void markWordsAmidChinese(std::vector<FoundLine>& words)
{
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
        words[i].amidChinese = latinLetters(words[i].text) > 0 && hanCharacters(words[i].text) == 0 &&
                               hanCharacters(words[i - 1].text) > 0 && hanCharacters(words[i + 1].text) > 0;
    }
}

// Recognises the image last given to `api` (which must outlive the call) and clears it. Line
// boxes are moved down by `top`, the row of the page where that image starts. With
// `findDoubtful`, lines that may be Chinese read in English are marked for reading again.
std::vector<FoundLine> readSetImage(tesseract::TessBaseAPI& api, const std::atomic_bool& cancelled,
                                    int top = 0, bool findDoubtful = false)
{
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancelRequested;
    monitor.cancel_this = const_cast<std::atomic_bool*>(&cancelled);
    const bool recognised = api.Recognize(&monitor) == 0;
    std::vector<FoundLine> lines;
    if (recognised) {
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        QString lineText;
        std::vector<FoundLine> words;
        if (it) {
            do {
                if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                    if (findDoubtful)
                        markWordsAmidChinese(words);
                    appendSplitLine(lines, lineText, words);
                    lineText.clear();
                    words.clear();
                    if (!it->Empty(tesseract::RIL_TEXTLINE)) {
                        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                        lineText = QString::fromUtf8(text.get());
                    }
                }
                if (it->Empty(tesseract::RIL_WORD))
                    continue;
                int left = 0, wordTop = 0, right = 0, bottom = 0;
                it->BoundingBox(tesseract::RIL_WORD, &left, &wordTop, &right, &bottom);
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
                const char* language = it->WordRecognitionLanguage();
                const float confidence = it->Confidence(tesseract::RIL_WORD);
                const bool doubtful = findDoubtful && language && std::strcmp(language, "eng") == 0 &&
                                      confidence < kDoubtfulEnglish;
                words.push_back({QString::fromUtf8(text.get()),
                                 QRect(left, wordTop + top, right - left, bottom - wordTop), doubtful});
            } while (it->Next(tesseract::RIL_WORD));
            if (findDoubtful)
                markWordsAmidChinese(words);
            appendSplitLine(lines, lineText, words);
        }
    }
    api.Clear();
    if (!recognised && !cancelled)
        throw OcrError(QStringLiteral("Tesseract could not recognise the image"));
    return lines;
}

std::vector<QString> recognizeSetImage(tesseract::TessBaseAPI& api, const std::atomic_bool& cancelled)
{
    return texts(readSetImage(api, cancelled));
}

// Reads a doubtful line again with `reread` (`top` is the row of the page where the image read
// starts) and keeps that reading when it is Chinese. An English word read with confidence
// between Chinese words is replaced only by a reading without Latin letters: a product name
// or an abbreviation stays.
void rereadLine(FoundLine& line, int top, const LineRereader& reread)
{
    QString text = reread(line.box.translated(0, -top));
    if (line.doubtful ? isMostlyHan(text) : hanCharacters(text) > 0 && latinLetters(text) == 0)
        line.text = std::move(text);
}

// Puts lines read band by band back into the reading order that layout analysis gave the
// whole page (`layout`, text lines in that order): columns, sidebars and panels come out whole
// instead of interleaved row by row. A line takes the place of the layout line it overlaps
// most; one that overlaps none goes beside its neighbours in its column, else before the first
// layout line below its middle.
void restoreReadingOrder(std::vector<FoundLine>& lines, const std::vector<QRect>& layout)
{
    const auto place = [&](const QRect& box) {
        std::int64_t bestArea = 0;
        double best = -1;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const QRect overlap = box & layout[i];
            const std::int64_t area = std::int64_t(overlap.width()) * overlap.height();
            if (!overlap.isEmpty() && area > bestArea) {
                bestArea = area;
                best = double(i);
            }
        }
        if (best >= 0)
            return best;
        // A line the layout missed follows the nearest line above it in its column, or comes
        // before the nearest below it.
        const int middle = box.center().y();
        std::optional<std::size_t> above, below;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            if (layout[i].right() < box.left() || layout[i].left() > box.right())
                continue;
            if (layout[i].top() <= middle && (!above || layout[i].top() > layout[*above].top()))
                above = i;
            if (layout[i].top() > middle && (!below || layout[i].top() < layout[*below].top()))
                below = i;
        }
        if (above)
            return double(*above) + 0.5;
        if (below)
            return double(*below) - 0.5;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            if (layout[i].top() > middle)
                return double(i) - 0.5;
        }
        return double(layout.size());
    };
    std::vector<std::pair<double, FoundLine>> placed;
    placed.reserve(lines.size());
    for (FoundLine& line : lines)
        placed.emplace_back(place(line.box), std::move(line));
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    lines.clear();
    for (auto& [key, line] : placed)
        lines.push_back(std::move(line));
}

std::unique_ptr<tesseract::TessBaseAPI> makeApi(const TesseractSettings& settings, const QStringList& codes)
{
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const QByteArray folder = settings.tessdataFolder.toUtf8();
    const QByteArray languages = codes.join(u'+').toUtf8();
    const auto mode = settings.tuned ? tesseract::OEM_LSTM_ONLY : tesseract::OEM_DEFAULT;
    // Variables given to Init reach every language loaded; SetVariable reaches only the first.
    std::vector<std::string> names, values;
    if (settings.tuned) {
        // Tesseract reads a poorly recognised line a second time inverted, in case it is light
        // text on dark. makeTextDark has already turned such areas round: the second reading
        // changed no result and ran the model again on about one line in five.
        names.emplace_back("tessedit_do_invert");
        values.emplace_back("0");
        // Tesseract adds the words it reads to a dictionary of the document, which would make
        // a reading depend on the images read before it, and on which reader read them.
        names.emplace_back("tessedit_enable_doc_dict");
        values.emplace_back("0");
    }
    if (api->Init(folder.constData(), languages.isEmpty() ? nullptr : languages.constData(), mode, nullptr, 0,
                  &names, &values, false) != 0)
        throw OcrError(QStringLiteral("Tesseract could not load \"%1\" from %2")
                           .arg(QString::fromUtf8(languages), settings.tessdataFolder));
    // Tesseract reports its warnings on stderr; they mean nothing to the user of this program.
    // The setting is global to the process and read by every reader at work, so it is written
    // once, before any other reader exists.
    static std::once_flag quiet;
    std::call_once(quiet, [&] { api->SetVariable("debug_file", "/dev/null"); });
    // Automatic layout: screenshots hold columns, sidebars and scattered labels. Sparse-text
    // mode splits lines apart; single-block mode reads neighbouring columns row by row, which
    // only suits captures a few lines high (recognizeGray).
    api->SetPageSegMode(tesseract::PSM_AUTO);
    if (settings.tuned) {
        // Without it every Chinese character comes out as a word of its own, spaced apart.
        api->SetVariable("preserve_interword_spaces", "1");
    }
    return api;
}

} // namespace

std::optional<QString> findTessdataFolder()
{
    QStringList candidates;
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!prefix.isEmpty())
        candidates << prefix << QDir(prefix).filePath(QStringLiteral("tessdata"));
    candidates << QStringLiteral("/usr/share/tesseract-ocr/5/tessdata")
               << QStringLiteral("/usr/share/tesseract-ocr/4.00/tessdata")
               << QStringLiteral("/usr/share/tessdata") << QStringLiteral("/usr/local/share/tessdata");
    for (const QString& folder : candidates) {
        if (QFileInfo(folder).isDir() && hasLanguageData(folder))
            return QDir::cleanPath(folder);
    }
    return std::nullopt;
}

QStringList preferredOcrLanguages(const QString& tessdataFolder)
{
    const auto installed = [&](const char* code) {
        return QFileInfo(
                   QDir(tessdataFolder).filePath(QString::fromLatin1(code) + QStringLiteral(".traineddata")))
            .isFile();
    };
    QStringList languages;
    // Tesseract reads each line with the first language and tries the others on a poor
    // reading. Traditional Chinese beside Simplified turns simplified text into traditional
    // forms (下載, 設置) and doubles the time, so it stands in only when Simplified is missing.
    if (installed("chi_sim"))
        languages << QStringLiteral("chi_sim");
    else if (installed("chi_tra"))
        languages << QStringLiteral("chi_tra");
    if (installed("eng"))
        languages << QStringLiteral("eng");
    return languages;
}

int defaultOcrReaders()
{
    return std::clamp(QThread::idealThreadCount() / 2, 1, 4);
}

TesseractEngine::TesseractEngine(const TesseractSettings& settings)
    : settings_(settings), languages_(settings.languages),
      apis_(std::size_t(settings.tuned ? std::max(settings.readers, 1) : 1)), chineseApis_(apis_.size())
{
    // With both languages loaded, Tesseract reads each word first in the language that read the
    // word before and keeps a reading it finds good enough: after English text a line of
    // Chinese names came back as Latin capitals. Lines with English words read with little
    // confidence are read again in Chinese alone, which runs English words together and so
    // cannot read every line.
    const bool chinese = !languages_.isEmpty() && languages_.front().startsWith(QStringLiteral("chi_"));
    if (settings_.tuned && chinese && languages_.contains(QStringLiteral("eng")))
        chineseLanguages_ = {languages_.front()};
    apis_.front() = makeApi(settings_, languages_);
}

TesseractEngine::~TesseractEngine()
{
    for (auto* readers : {&apis_, &chineseApis_}) {
        for (const auto& api : *readers) {
            if (api)
                api->End();
        }
    }
}

void TesseractEngine::rest()
{
    // Each reader holds its own copy of the models, some 60 MB, the first one more.
    for (auto* readers : {&apis_, &chineseApis_}) {
        for (auto& api : *readers) {
            if (api) {
                api->End();
                api.reset();
            }
        }
    }
    // The dictionaries outlive their readers in a cache of the library's own.
    tesseract::TessBaseAPI::ClearPersistentCache();
    // The heap keeps what it freed until asked.
    releaseFreeHeap();
    // The libraries' code read while recognising (a few MB) is needed again only by the next
    // recognition, which reads the readers' models from disk anyway.
    pageOutMappedFiles({"/libtesseract.so", "/liblept.so", "/libgomp.so", "/libarchive.so"});
}

tesseract::TessBaseAPI& TesseractEngine::firstReader()
{
    if (!apis_.front())
        apis_.front() = makeApi(settings_, languages_);
    return *apis_.front();
}

std::function<QString(const QRect&)> TesseractEngine::chineseRereader(std::size_t reader, const QImage& image)
{
    if (chineseLanguages_.isEmpty())
        return {};
    return [this, reader, &image](const QRect& box) {
        std::unique_ptr<tesseract::TessBaseAPI>& api = chineseApis_[reader];
        if (!api)
            api = makeApi(settings_, chineseLanguages_);
        // A margin as the line was seen on the page: glyphs touching the edge read worse.
        // A margin of a third of the line: a wider one takes in the lines above and below.
        const int margin = std::max(2, box.height() / 3);
        const QImage line = image.copy(box.adjusted(-margin, -margin, margin, margin) & image.rect());
        // Read as a block, not as a single line: single-line mode took names in WenQuanYi Zen
        // Hei for other characters (黄磊 as 黄厌), a CER of 10 to 13% on lines of names.
        api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        setImage(*api, line, kAssumedPpi);
        const std::unique_ptr<char[]> text(api->GetUTF8Text());
        api->Clear();
        static const QRegularExpression gaps(QStringLiteral("\\s+"));
        return QString::fromUtf8(text.get()).trimmed().replace(gaps, QStringLiteral(" "));
    };
}

std::vector<QString> TesseractEngine::recognizeLines(const QImage& source, const std::atomic_bool& cancelled)
{
    if (source.isNull())
        throw OcrError(QStringLiteral("no image"));
    if (!settings_.tuned) {
        const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
        setImage(firstReader(), rgb, 96);
        return recognizeSetImage(firstReader(), cancelled);
    }

    QImage gray = toGrayscale(source);
    if (gray.width() > kMaxSide)
        gray = gray.scaledToWidth(kMaxSide, Qt::SmoothTransformation);
    // Panels are found by their grounds as drawn, then each is made dark on light on its own.
    std::vector<QRect> found;
    for (const QImage& band : horizontalBands(gray)) {
        const int top = int((band.constBits() - gray.constBits()) / gray.bytesPerLine());
        for (const QRect& panel : panels::of(band))
            found.push_back(panel.translated(0, top));
    }
    // Every panel is laid out by the first reader, then the pieces of all panels are read at
    // once, shared among the readers, and each panel's lines put back in its reading order.
    std::vector<QImage> prepared(found.size());
    std::vector<std::vector<QRect>> layouts(found.size());
    std::vector<Piece> pieces;
    for (std::size_t panel = 0; panel < found.size() && !cancelled; ++panel) {
        const QRect& area = found[panel];
        QImage view(gray.scanLine(area.top()) + area.left(), area.width(), area.height(), gray.bytesPerLine(),
                    QImage::Format_Grayscale8);
        makePanelDarkOnLight(view);
        prepared[panel] = view;
        layouts[panel] = planPanel(prepared[panel], panel, pieces);
    }
    std::vector<std::vector<FoundLine>> read = readPieces(pieces, cancelled);
    std::vector<std::vector<FoundLine>> byPanel(found.size());
    for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
        auto& lines = byPanel[pieces[piece].panel];
        lines.insert(lines.end(), std::make_move_iterator(read[piece].begin()),
                     std::make_move_iterator(read[piece].end()));
    }
    std::vector<QString> lines;
    for (std::size_t panel = 0; panel < found.size(); ++panel) {
        restoreReadingOrder(byPanel[panel], layouts[panel]);
        for (const FoundLine& line : byPanel[panel])
            lines.push_back(withChinesePunctuation(line.text));
    }
    return lines;
}

std::vector<QRect> TesseractEngine::planPanel(QImage& image, std::size_t panel, std::vector<Piece>& pieces)
{
    tesseract::TessBaseAPI& api = firstReader();
    api.SetPageSegMode(tesseract::PSM_AUTO);
    setImage(api, image, kAssumedPpi);
    PageLayout layout = analyseLayout(api);
    const int lineHeight = layout.medianLineHeight;
    double scale = 1;
    if (lineHeight > 0 && lineHeight < kTargetLineHeight) {
        const double area = double(image.width()) * image.height();
        scale = std::min({kMaxUpscale, double(kTargetLineHeight) / lineHeight,
                          std::sqrt(double(kMaxScaledPixels) / area),
                          double(kMaxSide) / std::max(image.width(), image.height())});
        if (scale > 1.05)
            image = image.scaled(int(image.width() * scale), int(image.height() * scale),
                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        else
            scale = 1;
    }
    // Automatic layout drops short texts that stand alone, which is all a capture of a button
    // or a label holds: room for a few lines at most is read as one block. So is text in a
    // narrow column, a sidebar's or a list's: its short words are one column.
    if (lineHeight == 0 || image.height() < kFewLines * lineHeight * scale ||
        inkWidth(image) < kNarrowPanel * lineHeight * scale) {
        api.Clear();
        pieces.push_back({image, tesseract::PSM_SINGLE_BLOCK, 0, panel});
        return {};
    }
    // The lines found before enlarging, enlarged, decide where to cut bands and the reading
    // order: laying out the enlarged image again took twice as long and cut the same bands.
    api.Clear();
    if (scale > 1) {
        for (QRect& line : layout.lines)
            line = QRect(QPoint(int(line.left() * scale), int(line.top() * scale)),
                         QPoint(int((line.right() + 1) * scale) - 1, int((line.bottom() + 1) * scale) - 1));
        layout.medianLineHeight = int(std::lround(layout.medianLineHeight * scale));
    }
    std::vector<int> tops = {0};
    const std::vector<int> cuts = bandCuts(image, layout.lines, layout.medianLineHeight);
    tops.insert(tops.end(), cuts.begin(), cuts.end());
    for (std::size_t band = 0; band < tops.size(); ++band) {
        const int bottom = band + 1 < tops.size() ? tops[band + 1] : image.height();
        pieces.push_back({rowsView(image, tops[band], bottom), tesseract::PSM_AUTO, tops[band], panel});
    }
    return layout.lines;
}

std::vector<std::vector<FoundLine>> TesseractEngine::readPieces(const std::vector<Piece>& pieces,
                                                                const std::atomic_bool& cancelled)
{
    // Largest first: a large piece taken last would keep the others waiting for it.
    std::vector<std::size_t> order(pieces.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    const auto area = [&](std::size_t piece) {
        return std::int64_t(pieces[piece].image.width()) * pieces[piece].image.height();
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return area(a) > area(b); });
    std::vector<std::vector<FoundLine>> found(pieces.size());
    const bool rereads = !chineseLanguages_.isEmpty();
    std::atomic<std::size_t> next{0};
    onReaders(pieces.size(), true, [&](std::size_t index) {
        tesseract::TessBaseAPI& reader = *apis_[index];
        for (std::size_t i = next++; i < order.size() && !cancelled; i = next++) {
            const Piece& piece = pieces[order[i]];
            reader.SetPageSegMode(piece.mode);
            setImage(reader, piece.image, kAssumedPpi);
            found[order[i]] = readSetImage(reader, cancelled, piece.top, rereads);
        }
    });
    // Doubtful lines are read again in Chinese once every piece is read, shared among the
    // readers: a piece with several of them no longer holds up the page.
    std::vector<std::pair<std::size_t, std::size_t>> doubtful; // piece, line
    for (std::size_t piece = 0; piece < found.size(); ++piece) {
        for (std::size_t line = 0; line < found[piece].size(); ++line) {
            if (found[piece][line].doubtful || found[piece][line].amidChinese)
                doubtful.emplace_back(piece, line);
        }
    }
    if (doubtful.empty() || cancelled)
        return found;
    next = 0;
    onReaders(doubtful.size(), false, [&](std::size_t index) {
        for (std::size_t i = next++; i < doubtful.size() && !cancelled; i = next++) {
            const auto [piece, line] = doubtful[i];
            rereadLine(found[piece][line], pieces[piece].top, chineseRereader(index, pieces[piece].image));
        }
    });
    return found;
}

void TesseractEngine::onReaders(std::size_t tasks, bool loadReaders,
                                const std::function<void(std::size_t)>& work)
{
    // The calling thread keeps the first reader and starts at once, so its share is done even
    // when no helper can start. Each helper takes a reader of its own, loading it first when
    // it has rested.
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<std::size_t> nextReader{1};
    parallel::runOnThreads(unsigned(std::min(apis_.size(), tasks)), [&] {
        const bool onCaller = std::this_thread::get_id() == caller;
        if (!onCaller)
            limitOcrThreads();
        const std::size_t index = onCaller ? 0 : nextReader++;
        std::unique_ptr<tesseract::TessBaseAPI>& reader = apis_[index];
        if (loadReaders && !reader) {
            try {
                reader = makeApi(settings_, languages_);
            } catch (...) {
                return; // its work goes to the others
            }
        }
        work(index);
    });
}

OcrEngineFactory TesseractEngine::systemFactory()
{
    return []() -> std::unique_ptr<OcrEngine> {
        const std::optional<QString> folder = findTessdataFolder();
        if (!folder)
            throw OcrError(QStringLiteral("no Tesseract language data is installed"));
        return std::make_unique<TesseractEngine>(
            TesseractSettings{*folder, preferredOcrLanguages(*folder), true, defaultOcrReaders()});
    };
}

} // namespace kelvaro
