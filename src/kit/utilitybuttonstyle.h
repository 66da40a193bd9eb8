#pragma once

#include "kit/palette.h"

#include <QColor>
#include <QRectF>

#include <optional>

class QPainter;

namespace kelvaro {

// The common button look: fill, border and ink by state.
struct UtilityButtonStyle {
    bool emphasis = false;    // the primary action of a group
    bool active = false;      // selected or toggled on
    bool destructive = false; // problem-coloured ink
    bool bordered = false;    // a border at rest
    bool capsule = false;     // the pill shape and the fixed capsule colours

    struct State {
        bool pressed = false;
        bool enabled = true;
        bool over = false;
        bool operator==(const State&) const = default;
    };

    enum class Fill { none, emphasis, pressed, selection, hover };
    enum class Border { none, edge, selectionEdge };

    // Which fill and border a state shows, the first matching row of the state table.
    struct Surface {
        Fill fill = Fill::none;
        Border border = Border::none;
        double opacity = 1;
        bool operator==(const Surface&) const = default;
    };
    Surface surface(State state) const;

    // The colours of a surface in an appearance.
    std::optional<QColor> fillColor(Fill fill, Appearance appearance) const;
    std::optional<QColor> borderColor(Border border, Appearance appearance) const;
    QColor ink(Appearance appearance) const;
    double cornerRadius(const QRectF& rect) const;

    // Paints the background (fill, then a 1-point border inside the shape). The caller sets
    // the painter's opacity from surface().opacity for the whole button.
    void paintBackground(QPainter& painter, const QRectF& rect, State state, Appearance appearance) const;

    bool operator==(const UtilityButtonStyle&) const = default;
};

} // namespace kelvaro
