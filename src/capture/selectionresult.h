#pragma once

#include "capture/screencapture.h"
#include "platform/geometry.h"

#include <QPointer>
#include <QScreen>
#include <QString>

#include <utility>

namespace kelvaro {

// What the selection overlay reports: a dragged region (view points of that screen, origin at
// its top-left corner, at least 4 × 4), a clicked window, a copied colour text, cancelled, or
// failed (no screen's picture could be taken; `text` says why). A clicked window comes with the
// frozen picture of its screen that the overlay showed around it.
struct CaptureSelectionResult {
    enum class Kind { region, window, color, cancelled, failed };

    Kind kind = Kind::cancelled;
    QPointer<QScreen> screen;
    Rect rect;
    SelectableWindow window;
    QString text;
    CaptureBackdrop backdrop; // what the overlay showed, not part of what was chosen

    static CaptureSelectionResult region(QScreen* screen, const Rect& rect)
    {
        return {Kind::region, screen, rect, {}, {}, {}};
    }
    static CaptureSelectionResult windowResult(QScreen* screen, const SelectableWindow& window,
                                               CaptureBackdrop backdrop = {})
    {
        return {Kind::window, screen, {}, window, {}, std::move(backdrop)};
    }
    static CaptureSelectionResult color(QScreen* screen, const QString& text)
    {
        return {Kind::color, screen, {}, {}, text, {}};
    }
    static CaptureSelectionResult cancelled() { return {}; }
    static CaptureSelectionResult failed(const QString& description)
    {
        return {Kind::failed, nullptr, {}, {}, description, {}};
    }

    bool operator==(const CaptureSelectionResult& o) const
    {
        return kind == o.kind && screen == o.screen && rect == o.rect && window == o.window && text == o.text;
    }
};

} // namespace kelvaro
