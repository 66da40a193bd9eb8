#include "ocrpaddle/smoothcells.h"

#include <algorithm>
#include <cmath>

namespace kelvaro::ocr {

namespace {

// How much of a cell's ink a glyph must explain (the square of the cosine between them, each
// channel fitted on its own) to be read as its character: a glyph's own cell gives 0.97 and over,
// another glyph in the cell of its look-alike (o in an O's, 1 in an l's) under 0.9. What the
// best glyph leaves unexplained must be a kLeastMargin'th of what a glyph of any other character
// leaves, and less by kLeastGap: an O's cell is nearly an Ò's, whose accent lies mostly above it
// (1.0000 against 0.9963), and a bold A's an Á's (0.9999 against 0.9991).
constexpr float kLeastCellMatch = 0.95f, kLeastMargin = 2, kLeastGap = 0.0005f;
// A pixel is a fringe where its channels' distances from the ground's spread over this share of
// its distance; a line is fringed where this share of its partly inked pixels are. A pixel this
// near the ink's full distance is fully inked.
constexpr float kFringeSpread = 0.35f, kLeastFringes = 0.1f, kFullInk = 0.8f;
// A pixel this far from the ground is inked.
constexpr float kLeastInk = 0.1f;

} // namespace

bool Match::certain() const
{
    return score >= kLeastCellMatch && 1 - other >= kLeastMargin * (1 - score) + kLeastGap;
}

Differences differencesOf(const cv::Mat& bgr, const QRect& area, const cv::Scalar& ground)
{
    Differences d;
    d.rows = area.height();
    d.cols = area.width();
    for (auto& plane : d.channel)
        plane.assign(std::size_t(d.rows * d.cols), 0.f);
    d.ink.assign(std::size_t(d.rows * d.cols), 0.f);
    const QRect inside = area & QRect(0, 0, bgr.cols, bgr.rows);
    const int channels = bgr.channels();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const uchar* pixel = bgr.ptr<uchar>(y) + std::ptrdiff_t(inside.left()) * channels;
        for (int x = inside.left(); x <= inside.right(); ++x, pixel += channels) {
            const std::size_t i = std::size_t((y - area.top()) * d.cols + (x - area.left()));
            float sum = 0;
            for (int c = 0; c < 3; ++c) {
                const float v = float(pixel[c]) - float(ground[c]);
                d.channel[std::size_t(c)][i] = v;
                sum += v * v;
            }
            d.ink[i] = std::sqrt(sum);
            d.contrast = std::max(d.contrast, d.ink[i]);
        }
    }
    return d;
}

void cutCell(const Differences& d, const SmoothFace& face, int top, int left, Cell& cell)
{
    const int size = face.cellSize();
    for (auto& plane : cell.channel)
        plane.assign(std::size_t(size), 0.f);
    cell.energy = 0;
    float most = 0;
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.pitch; ++x) {
            const int ay = top + y, ax = left + x;
            if (ay < 0 || ay >= d.rows || ax < 0 || ax >= d.cols)
                continue;
            const std::size_t i = std::size_t(y * face.pitch + x);
            for (int c = 0; c < 3; ++c) {
                const float v = d.at(c, ay, ax);
                cell.channel[std::size_t(c)][i] = v;
                cell.energy += v * v;
            }
            most = std::max(most, d.inkAt(ay, ax));
        }
    }
    cell.firstRow = cell.lastRow = -1;
    cell.inkLeft = face.pitch;
    cell.inkRight = -1;
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.pitch; ++x) {
            const int ay = top + y, ax = left + x;
            if (ay < 0 || ay >= d.rows || ax < 0 || ax >= d.cols || d.inkAt(ay, ax) < kGlyphInkLevel * most)
                continue;
            if (cell.firstRow < 0)
                cell.firstRow = y;
            cell.lastRow = y;
            cell.inkLeft = std::min(cell.inkLeft, x);
            cell.inkRight = std::max(cell.inkRight, x);
        }
    }
}

// The glyph of `face` that explains most of `cell`'s ink: the square of the cosine between them,
// each channel's ink fitted on its own (smoothing blends each channel from ground to ink alike).
Match matchCell(const SmoothFace& face, const Cell& cell)
{
    Match best;
    if (cell.energy <= 0)
        return best;
    const int size = face.cellSize();
    const float* b = cell.channel[0].data();
    const float* g = cell.channel[1].data();
    const float* r = cell.channel[2].data();
    for (std::size_t k = 0; k < face.glyphCount(); ++k) {
        // A glyph whose ink's rows and columns are not the cell's, give or take one, is not it.
        const SmoothFace::Extent& extent = face.inkExtent[k];
        if (std::abs(extent.firstRow - cell.firstRow) > 1 || std::abs(extent.lastRow - cell.lastRow) > 1 ||
            std::abs(extent.left - cell.inkLeft) > 2 || std::abs(extent.right - cell.inkRight) > 2)
            continue;
        const float* a = face.glyph(k);
        float sb = 0, sg = 0, sr = 0, score = 0;
        if (face.planes == 1) {
#pragma omp simd reduction(+ : sb, sg, sr)
            for (int i = 0; i < size; ++i) {
                sb += a[i] * b[i];
                sg += a[i] * g[i];
                sr += a[i] * r[i];
            }
            score = (sb * sb + sg * sg + sr * sr) * face.inverseInk[k] / cell.energy;
        } else {
            // Subpixel smoothing covers each channel with its own plane.
            const float *ab = a, *ag = a + size, *ar = a + 2 * size;
#pragma omp simd reduction(+ : sb, sg, sr)
            for (int i = 0; i < size; ++i) {
                sb += ab[i] * b[i];
                sg += ag[i] * g[i];
                sr += ar[i] * r[i];
            }
            const float* inverse = face.inverseInk.data() + 3 * k;
            score = (sb * sb * inverse[0] + sg * sg * inverse[1] + sr * sr * inverse[2]) / cell.energy;
        }
        // The best glyph, and the best of another character (a face's bold glyphs are its
        // regular ones' characters).
        if (best.glyph >= 0 && face.characters[k] == face.characters[std::size_t(best.glyph)]) {
            if (score > best.score) {
                best.score = score;
                best.glyph = int(k);
            }
        } else if (score > best.score) {
            best.other = best.score;
            best.score = score;
            best.glyph = int(k);
        } else {
            best.other = std::max(best.other, score);
        }
    }
    return best;
}

// Whether the ink in `inArea` of `d` has coloured fringes as subpixel smoothing leaves on text of
// a neutral colour: its fully inked pixels are of one colour, the ground's or the ink's grey,
// while a share of the others have channels apart (coloured text's every pixel has; a line of it
// is read once a neutral line has found its face).
bool fringed(const Differences& d, const QRect& inArea)
{
    int full = 0, fullNeutral = 0, partial = 0, fringes = 0;
    for (int y = inArea.top(); y <= inArea.bottom(); ++y) {
        for (int x = inArea.left(); x <= inArea.right(); ++x) {
            const float ink = d.inkAt(y, x);
            if (ink < kGlyphInkLevel * d.contrast)
                continue;
            const float b = d.at(0, y, x), g = d.at(1, y, x), r = d.at(2, y, x);
            const bool apart = std::max({b, g, r}) - std::min({b, g, r}) > kFringeSpread * ink;
            if (ink >= kFullInk * d.contrast) {
                ++full;
                fullNeutral += apart ? 0 : 1;
            } else {
                ++partial;
                fringes += apart ? 1 : 0;
            }
        }
    }
    return full > 0 && 2 * fullNeutral > full && partial > 0 && fringes >= kLeastFringes * float(partial);
}

// The share of the inked pixels in `inArea` of `d` that are partly inked: smoothing's, at the
// edges of outline glyphs. A bitmap font's pixels are the ink's or the ground's.
float partlyInked(const Differences& d, const QRect& inArea)
{
    int inked = 0, partly = 0;
    for (int y = inArea.top(); y <= inArea.bottom(); ++y) {
        for (int x = inArea.left(); x <= inArea.right(); ++x) {
            const float ink = d.inkAt(y, x);
            if (ink < kLeastInk * d.contrast)
                continue;
            ++inked;
            partly += ink < kFullInk * d.contrast ? 1 : 0;
        }
    }
    return float(partly) / float(std::max(1, inked));
}

} // namespace kelvaro::ocr
