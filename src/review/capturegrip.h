#pragma once

#include "platform/enums.h"
#include "platform/geometry.h"

#include <optional>

namespace kelvaro {

// The eight handles of a region selection, in the order ties are broken.
enum class CaptureGrip { topLeft, topRight, bottomLeft, bottomRight, top, bottom, left, right };
template <> struct EnumCases<CaptureGrip> {
    static constexpr CaptureGrip all[] = {
        CaptureGrip::topLeft, CaptureGrip::topRight, CaptureGrip::bottomLeft, CaptureGrip::bottomRight,
        CaptureGrip::top,     CaptureGrip::bottom,   CaptureGrip::left,       CaptureGrip::right};
};
const char* rawValue(CaptureGrip grip);

namespace capturegrip {

// How far from a handle a press still grabs it, in points.
inline constexpr double reach = 9;
// The smallest side a resize leaves, in points.
inline constexpr double minimumSide = 4;

// Where the grip's handle sits on `rect`.
Point handle(CaptureGrip grip, const Rect& rect);
// The grip whose handle is nearest to `point`, when it is within `reach`; on equal distances
// the earlier grip wins.
std::optional<CaptureGrip> nearby(Point point, const Rect& rect);
// `rect` with the grip's edges moved by `delta`, kept inside `limit` and at least
// `minimumSide` from the opposite edge (which wins when both cannot hold).
Rect resize(CaptureGrip grip, const Rect& rect, Size delta, const Rect& limit);
bool isCorner(CaptureGrip grip);

} // namespace capturegrip

} // namespace kelvaro
