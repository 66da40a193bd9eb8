#include "ocrpaddle/smoothglyphs.h"

#include "ocrpaddle/smoothcells.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kelvaro::ocr {

namespace {

// Text whose ink lies nearer its ground than this (of 255, the largest of the channels') is no
// terminal's: those draw in a terminal's contrast.
constexpr float kLeastContrast = 48;
// A column where a cell meets the next holds at most this share of the line's mean ink per
// column (smoothing spills a little over a cell's edge, a w fills its cell); in proportional
// text some letters straddle every column of most grids. The installed faces are searched for a
// line only when its cells' edges hold at most kMostBoundaryInkToSearch and it has at least
// kLeastCellsToSearch inked cells: a short word of proportional text fits some grid by chance,
// and a search renders every face at the pitch. A face met on the screen is tried on any line.
constexpr float kMostBoundaryInk = 0.25f, kMostBoundaryInkToSearch = 0.12f;
constexpr int kLeastCellsToSearch = 12;
// A line of bold glyphs leaves up to this much on its cells' edges: it is tried on the faces met.
constexpr float kMostBoundaryInkOfBold = 0.35f;
// Pitches tried on a line, those with the least ink on their cells' edges first.
constexpr std::size_t kPitchesTried = 3;
// A face is the line's when its glyphs are read in this share of the sampled cells (others may
// hold a character of another face, a cursor) and explain kLeastReadMatch of the ink of those
// they are read in on average: a face rendered as the line was drawn explains 0.99 and over, one
// drawn otherwise (another program's hinting, a size a third of a pixel off) about 0.97, and reads
// look-alikes wrongly. Of faces that are, the one whose glyphs explain the most of all the
// sampled cells' ink. The search stops at the first face read in all of them that explains
// kCertainMatch.
constexpr float kLeastLineShare = 0.75f, kLeastReadMatch = 0.985f, kCertainMatch = 0.99f;
// Searches of the installed faces on one screen: for a pitch, and pitches.
constexpr int kMostSearches = 4, kMostPitchesSearched = 4;
// The rows where most sampled cells' ink ends tried as the line's baseline.
constexpr std::size_t kBaselinesTried = 3;
// A placing is given up once fewer than half of this many sampled cells are read.
constexpr int kCellsToReject = 4;
// The installed faces are searched for a line only where this share of its inked pixels are
// partly inked: smoothing leaves half and more, a bitmap font a twentieth.
constexpr float kLeastPartlyInked = 0.25f;
// Cells sampled to place a face on a line.
constexpr int kSampledCells = 12;

// The line's ink per column over the box's rows.
struct Profiles {
    std::vector<float> columns;
};

Profiles profilesOf(const Differences& d, const QRect& inArea)
{
    Profiles p;
    p.columns.assign(std::size_t(d.cols), 0.f);
    // The box's rows only: the margins hold the lines above and below.
    for (int y = inArea.top(); y <= inArea.bottom(); ++y) {
        for (int x = inArea.left(); x <= inArea.right(); ++x) {
            const float v = d.inkAt(y, x);
            p.columns[std::size_t(x)] += v;
        }
    }
    return p;
}

// A grid's pitch and the phase of its cells' left edges, by the ink on those edges.
struct Grid {
    int pitch = 0, phase = 0;
    float edgeInk = 0;
    int inked = 0; // cells with ink
};

// The grid of cells `pitch` wide the box's columns lie on best: the phase whose cell edges hold
// the least ink. `mean` is the box's mean ink per column.
Grid gridOfPitch(const Profiles& profiles, const QRect& inArea, int pitch, float mean)
{
    Grid best{pitch, 0, -1};
    for (int phase = 0; phase < pitch; ++phase) {
        float sum = 0;
        int count = 0;
        for (int x = inArea.left() + phase; x <= inArea.right(); x += pitch, ++count)
            sum += profiles.columns[std::size_t(x)];
        const float edge = sum / float(std::max(1, count)) / mean;
        if (best.edgeInk < 0 || edge < best.edgeInk) {
            best.phase = (inArea.left() + phase) % pitch;
            best.edgeInk = edge;
        }
    }
    for (int x = best.phase; x + pitch <= inArea.right() + 1; x += pitch) {
        if (x >= inArea.left() &&
            std::any_of(profiles.columns.begin() + x, profiles.columns.begin() + x + pitch,
                        [](float v) { return v > 0; }))
            ++best.inked;
    }
    return best;
}

float meanColumnInk(const Profiles& profiles, const QRect& inArea)
{
    float mean = 0;
    for (int x = inArea.left(); x <= inArea.right(); ++x)
        mean += profiles.columns[std::size_t(x)];
    return mean / float(std::max(1, inArea.width()));
}

// The grids of monospaced cells the box's columns may lie on, the likeliest first.
std::vector<Grid> gridsOf(const Profiles& profiles, const QRect& inArea)
{
    const float mean = meanColumnInk(profiles, inArea);
    std::vector<Grid> grids;
    if (mean <= 0)
        return grids;
    const int lowest = 4, highest = std::min(64, inArea.height() + 2);
    for (int pitch = lowest; pitch <= highest && 3 * pitch <= inArea.width(); ++pitch) {
        const Grid grid = gridOfPitch(profiles, inArea, pitch, mean);
        if (grid.edgeInk <= kMostBoundaryInk)
            grids.push_back(grid);
    }
    // A grid's multiples have as little ink on their edges: the finest is the cells'.
    if (grids.size() > kPitchesTried)
        grids.resize(kPitchesTried);
    return grids;
}

// Where a face's cells lie on the line: their top row and the phase of their left edges (in the
// area), and how much of the sampled cells' ink its glyphs explain.
struct Placing {
    std::shared_ptr<const SmoothFace> face;
    int top = 0, phase = 0;
    float score = 0;     // the mean share of the sampled cells' ink their glyphs explain
    float read = 0;      // the share of the sampled cells read
    float readScore = 0; // the mean share of their ink the glyphs read explain
    bool likely() const { return read >= kLeastLineShare && readScore >= kLeastReadMatch; }
    bool certain() const { return read >= 1 && score >= kCertainMatch; }
};

// The best place for `face` on the line around `grid`.
Placing place(const Differences& d, const Profiles& profiles, const QRect& inArea, const Grid& grid,
              std::shared_ptr<const SmoothFace> face)
{
    Placing best{face, 0, 0, 0};
    const float blank = kBlankInk * d.contrast * d.contrast;
    const int pitch = face->pitch;
    Cell cell;
    // Glyphs narrower than their cells leave a blank column either side of the cells' edges: the
    // grids a column either side are tried too.
    for (int shift = -1; shift <= 1; ++shift) {
        const int phase = ((grid.phase + shift) % pitch + pitch) % pitch;
        // The inked cells whose middles lie in the box, a sample spread along it, and the last
        // row of each one's ink.
        std::vector<int> inked;
        for (int x = phase; x + pitch <= d.cols; x += pitch) {
            const int middle = x + pitch / 2;
            if (middle < inArea.left() || middle > inArea.right())
                continue;
            float sum = 0;
            for (int k = x; k < x + pitch; ++k)
                sum += profiles.columns[std::size_t(k)];
            if (sum > 0)
                inked.push_back(x);
        }
        if (inked.empty())
            continue;
        const std::size_t step = std::max<std::size_t>(1, inked.size() / kSampledCells);
        std::vector<std::pair<int, int>> bottoms; // a last row, and how many cells end on it
        for (std::size_t i = 0; i < inked.size(); i += step) {
            float most = 0;
            int bottom = -1;
            for (int y = inArea.top(); y <= inArea.bottom(); ++y) {
                for (int x = inked[i]; x < inked[i] + pitch; ++x)
                    most = std::max(most, d.inkAt(y, x));
            }
            for (int y = inArea.top(); y <= inArea.bottom(); ++y) {
                for (int x = inked[i]; x < inked[i] + pitch; ++x) {
                    if (d.inkAt(y, x) >= kGlyphInkLevel * most)
                        bottom = y;
                }
            }
            const auto found = std::find_if(bottoms.begin(), bottoms.end(),
                                            [&](const auto& b) { return b.first == bottom; });
            if (found == bottoms.end())
                bottoms.emplace_back(bottom, 1);
            else
                ++found->second;
        }
        // Most letters stand on the baseline, but a line of "-rw-r--r--" has more dashes: the
        // rows most cells end on are tried.
        std::stable_sort(bottoms.begin(), bottoms.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        if (bottoms.size() > kBaselinesTried)
            bottoms.resize(kBaselinesTried);
        for (const auto& [baseline, count] : bottoms) {
            for (int rise = -1; rise <= 1; ++rise) {
                const int top = baseline + 1 - face->above + rise;
                int sampled = 0, read = 0;
                float sum = 0, readSum = 0;
                for (std::size_t i = 0; i < inked.size(); i += step) {
                    cutCell(d, *face, top, inked[i], cell);
                    if (cell.energy < blank)
                        continue;
                    const Match match = matchCell(*face, cell);
                    sum += match.score;
                    if (match.certain()) {
                        ++read;
                        readSum += match.score;
                    }
                    // Not this face or not here.
                    if (++sampled == kCellsToReject && 2 * read < sampled)
                        break;
                }
                if (sampled > 0 && sum / float(sampled) > best.score)
                    best = {face,
                            top,
                            phase,
                            sum / float(sampled),
                            float(read) / float(sampled),
                            read > 0 ? readSum / float(read) : 0.f};
            }
        }
    }
    return best;
}

} // namespace

namespace {

// The cell of `line` whose left edge is `left`, its pixels less the line's ground taken from `d`,
// the differences of an area whose top left is `origin`.
GlyphCell readCellOf(const cv::Mat& bgr, const GlyphLine& line, const Differences& d, QPoint origin, int left)
{
    const SmoothFace& face = *line.smoothFace;
    const QRect rect(left, line.top, face.pitch, face.height());
    const float blank = kBlankInk * float(line.contrast * line.contrast);
    Cell cell;
    cutCell(d, face, line.top - origin.y(), left - origin.x(), cell);
    if (cell.energy < blank)
        return {left, 0, -1, QStringLiteral(" ")};
    Match match = matchCell(face, cell);
    if (!match.certain()) {
        // A cell on a ground of its own: a cursor's block, a selection.
        const QRect inside = rect & QRect(0, 0, bgr.cols, bgr.rows);
        const std::uint32_t packed = inside == rect ? commonestColour(bgr, rect) : 0;
        const cv::Scalar own(packed & 0xff, packed >> 8 & 0xff, packed >> 16 & 0xff);
        if (inside == rect && own != line.ground) {
            Cell onOwn;
            cutCell(differencesOf(bgr, rect, own), face, 0, 0, onOwn);
            if (onOwn.energy < blank)
                return {left, cell.inkLeft, cell.inkRight, QStringLiteral(" ")};
            match = matchCell(face, onOwn);
        }
    }
    return {left, cell.inkLeft, cell.inkRight,
            match.certain() ? QString(face.characters[std::size_t(match.glyph)]) : QString()};
}

} // namespace

GlyphCell readCell(const cv::Mat& bgr, const GlyphLine& line, int left)
{
    const QRect rect(left, line.top, line.pitch, line.height);
    return readCellOf(bgr, line, differencesOf(bgr, rect, line.ground), rect.topLeft(), left);
}

namespace {

// The faces met on the last screens read, the latest last.
constexpr std::size_t kRecentFaces = 4;
std::mutex recentMutex;
std::vector<std::shared_ptr<const SmoothFace>> recentFaces;

} // namespace

ScreenFaces::ScreenFaces()
{
    const std::lock_guard lock(recentMutex);
    faces_ = recentFaces;
}

std::vector<std::shared_ptr<const SmoothFace>> ScreenFaces::met() const
{
    const std::lock_guard lock(mutex_);
    return faces_;
}

bool ScreenFaces::startSearch(int pitch)
{
    const std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(searches_.begin(), searches_.end(), [&](const auto& f) { return f.first == pitch; });
    if (found != searches_.end()) {
        if (found->second >= kMostSearches)
            return false;
        ++found->second;
        return true;
    }
    if (int(searches_.size()) >= kMostPitchesSearched)
        return false;
    searches_.emplace_back(pitch, 1);
    return true;
}

void ScreenFaces::add(std::shared_ptr<const SmoothFace> face)
{
    {
        const std::lock_guard lock(recentMutex);
        std::erase(recentFaces, face);
        recentFaces.push_back(face);
        if (recentFaces.size() > kRecentFaces)
            recentFaces.erase(recentFaces.begin());
    }
    const std::lock_guard lock(mutex_);
    if (std::find(faces_.begin(), faces_.end(), face) == faces_.end())
        faces_.push_back(std::move(face));
}

std::optional<GlyphLine> smoothLineOf(const cv::Mat& bgr, const QRect& detected, const QRect& box,
                                      const cv::Scalar& ground, ScreenFaces& faces)
{
    if (box.isEmpty() || smoothFamilies().empty())
        return std::nullopt;
    const int margin = box.height();
    const QRect area = box.marginsAdded(QMargins(margin, margin, margin, margin));
    const Differences d = differencesOf(bgr, area, ground);
    if (d.contrast < kLeastContrast)
        return std::nullopt;
    const QRect inArea = box.translated(-area.topLeft());
    const Profiles profiles = profilesOf(d, inArea);
    const std::vector<Grid> grids = gridsOf(profiles, inArea);
    Placing found;
    const auto consider = [&](const Grid& grid, std::shared_ptr<const SmoothFace> face) {
        if (!face || face->pitch != grid.pitch)
            return false;
        const Placing placing = place(d, profiles, inArea, grid, std::move(face));
        if (placing.likely() && placing.score > found.score)
            found = placing;
        return found.certain();
    };
    // The faces met on the screen first, the best of them: two sizes of a face may differ in a
    // few glyphs only.
    const float mean = meanColumnInk(profiles, inArea);
    for (const auto& face : faces.met()) {
        const auto grid =
            std::find_if(grids.begin(), grids.end(), [&](const Grid& g) { return g.pitch == face->pitch; });
        if (grid != grids.end() && consider(*grid, face))
            break;
        // Bold glyphs fill their cells: a line of them is tried on its met face's pitch.
        if (grid == grids.end() && mean > 0 && 3 * face->pitch <= inArea.width()) {
            const Grid bold = gridOfPitch(profiles, inArea, face->pitch, mean);
            if (bold.edgeInk <= kMostBoundaryInkOfBold && consider(bold, face))
                break;
        }
    }
    bool certain = found.certain();
    const std::vector<SmoothFamily>& families = smoothFamilies();
    // A bitmap font's line is no outline face's.
    const bool smoothed = !found.face && partlyInked(d, inArea) >= kLeastPartlyInked;
    for (std::size_t g = 0; g < grids.size() && !found.face; ++g) {
        const Grid& grid = grids[g];
        // A multiple of a finer grid's pitch is that grid's every other cell edge.
        const bool multiple = std::any_of(grids.begin(), grids.begin() + std::ptrdiff_t(g),
                                          [&](const Grid& finer) { return grid.pitch % finer.pitch == 0; });
        if (multiple || grid.edgeInk > kMostBoundaryInkToSearch || grid.inked < kLeastCellsToSearch ||
            !smoothed || !faces.startSearch(grid.pitch))
            continue;
        // Probes first, the face whole once a probe is the line's; in subpixel smoothing only
        // where the line's ink has coloured fringes.
        for (const bool subpixel : {false, true}) {
            if (found.face || (subpixel && !fringed(d, inArea)))
                break;
            for (int family = 0; !certain && family < int(families.size()); ++family) {
                for (const SizeInCell& size : sizesForPitch(families[std::size_t(family)], grid.pitch)) {
                    if ((certain = consider(
                             grid, smoothFace(family, size.size, grid.pitch, true, size.offset, subpixel))))
                        break;
                }
            }
        }
    }
    if (found.face && found.face->asciiOnly)
        found.face = smoothFace(found.face->family, found.face->size, found.face->pitch, false,
                                found.face->offset, found.face->planes == 3);
    if (!found.face)
        return std::nullopt;
    faces.add(found.face);
    const SmoothFace& face = *found.face;
    GlyphLine line{-1, area.top() + found.top, face.pitch, face.height(), ground, {}, found.face, d.contrast};
    std::vector<GlyphCell> around;
    for (int x = found.phase; x + face.pitch <= d.cols; x += face.pitch) {
        GlyphCell cell = readCellOf(bgr, line, d, area.topLeft(), area.left() + x);
        if (cell.text != u" " || !around.empty())
            around.push_back(std::move(cell));
    }
    while (!around.empty() && around.back().text == u" ")
        around.pop_back();
    return cellsOfTheBox(line, around, detected, box);
}

} // namespace kelvaro::ocr
