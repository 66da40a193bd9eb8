#pragma once

#include "kit/palette.h"

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QWidget>

#include <optional>

namespace kelvaro {

// The translucent rounded background behind floating controls: a blur of what lies beneath
// (where the program owns those pixels), a colour wash, for capsule and copy a soft vertical
// highlight, a 1-point rim and a drop shadow. It never takes mouse events.
class FrostedBackdrop : public QWidget {
    Q_OBJECT
public:
    enum class Kind { capsule, copy, preview };

    struct Shadow {
        QColor color;
        double opacity = 0;
        double radius = 0;
        QPointF offset; // downwards is positive
        bool operator==(const Shadow&) const = default;
    };
    // The look of a kind in a state.
    struct Style {
        QColor wash;              // with its alpha
        QColor rim;               // with its alpha
        bool material = true;     // the blur is shown
        double materialAlpha = 1; // opacity of the blur layer
        bool highlight = false;   // the vertical highlight gradient
        std::optional<Shadow> shadow;
        bool operator==(const Style&) const = default;
    };
    static Style style(Kind kind, bool hovered, bool pressed, bool reduceTransparency, Appearance appearance);
    // Half the height for capsule and copy (a full pill), 14 for preview.
    static double cornerRadius(Kind kind, double height);
    // Room around the shape for the shadow.
    static QMargins shadowMargins(Kind kind);

    explicit FrostedBackdrop(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }

    // Set by the owner, then updateStyle(); setting them alone does not restyle.
    bool copyHovered = false;
    bool copyPressed = false;

    // Applies the colours, rim and shadow for the kind, the flags, the appearance and the
    // transparency setting.
    void updateStyle();
    const Style& currentStyle() const { return m_style; }

    // The shape's rectangle in the parent's coordinates; the widget itself grows by the
    // shadow margins around it.
    void setFrame(const QRect& frame);
    QRect frame() const;

    // The picture that lies beneath the backdrop and the rectangle it covers in the
    // backdrop's window, in points (a frozen screen behind an overlay). The blur is made from
    // it; without one only the wash is drawn.
    void setBlurSource(const QImage& image, const QRectF& frameInWindow);
    void clearBlurSource();

    // Whether translucent painting can show what lies beneath: always inside an opaque
    // window, and in a translucent top-level window only while a compositor runs.
    bool translucencyAvailable() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void paintBlur(QPainter& painter, const QRectF& shape);
    const QImage& shadowImage(const QRectF& shape, double radius);

    Kind m_kind;
    Style m_style;
    QImage m_source;
    QRectF m_sourceFrame;
    // Cached blur sample and the source region it was made from.
    QImage m_sample;
    QRect m_sampleRegion;
    qint64 m_sampleKey = 0;
    QImage m_shadow;
    // translucencyAvailable() as of the last restyle or show: painting asks no X round trip.
    bool m_translucent = true;
};

// A container painted with a frosted backdrop behind its children. Its contents margins
// leave room for the shadow; lay children out inside them.
class FrostedSurface : public QWidget {
    Q_OBJECT
public:
    explicit FrostedSurface(FrostedBackdrop::Kind kind, QWidget* parent = nullptr);

    FrostedBackdrop::Kind kind() const { return m_backdrop->kind(); }
    FrostedBackdrop* backdrop() const { return m_backdrop; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    FrostedBackdrop* m_backdrop = nullptr;
};

} // namespace kelvaro
