#pragma once

#include "documents/capturerecord.h"
#include "documents/markup.h"
#include "platform/geometry.h"
#include "review/capturegrip.h"

#include <QString>

#include <optional>

namespace kelvaro::reviewlayout {

// The box that holds the toolbar and, below it, the options bar, beside the selection.
struct BarFrames {
    Rect box;     // both bars together, at most 96 high
    Rect toolbar; // the top 48 points of the box
    Rect options; // the rest of the box, 8 points below the toolbar (may be empty)
    bool operator==(const BarFrames&) const = default;
};
// `capsuleWidth` is the toolbar's capsule; the copy circle and its gap come on top.
BarFrames barFrames(double capsuleWidth, const Rect& selection, const Rect& safeArea);

// "W × H" of the reviewed pixels.
QString sizeLabelText(const Rect& pixelRect);
// Where the size label of `textWidth` goes: just above the selection, inside its top when
// there is no room above, kept inside the safe area horizontally. 19 points high.
Rect sizeLabelFrame(double textWidth, const Rect& selection, const Rect& safeArea);
// The label is left out where it would meet the bars.
bool sizeLabelShown(const Rect& label, const Rect& bars);

// The first 60 characters of a message.
QString messageText(const QString& message);
// Where the message pill of `textWidth` goes: below the bars, else above them, right-aligned
// with them inside the safe area. The returned rectangle is the pill's origin and width.
Rect messagePillFrame(double textWidth, const Rect& bars, const Rect& safeArea);

// What the pointer shows over the canvas.
enum class Cursor { arrow, crosshair, resizeLeftRight, resizeUpDown, openHand, closedHand, iBeam };
Cursor cursor(CaptureMode mode, std::optional<MarkupTool> tool, std::optional<CaptureGrip> grip,
              bool insideSelection, bool markUnderPointer);

} // namespace kelvaro::reviewlayout
