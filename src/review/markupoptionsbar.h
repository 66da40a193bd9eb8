#pragma once

#include "documents/markupoptions.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QScrollArea;
class QSlider;
class QSpinBox;

namespace kelvaro {

class FrostedBackdrop;
class ToolbarIcon;

// One ink of the colour row: a small filled circle, ringed when it is the tool's ink.
class InkSwatch : public QAbstractButton {
    Q_OBJECT
public:
    InkSwatch(InkColor ink, QWidget* parent = nullptr);
    InkColor ink() const { return ink_; }
    QSize sizeHint() const override { return {21, 26}; }
    // The bar's foreground, for the border and the ring.
    void setForeground(const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    InkColor ink_;
    QColor foreground_;
};

// The controls of one drawing tool's options: style choices, size and opacity sliders, the
// starting-number stepper and the inks. It has no state of its own: it shows and writes the
// tool's entry of the store, and follows every store change in place, so a control being
// dragged is never rebuilt under the pointer. Floating, it is a frosted capsule 40 high centred
// in its frame that scrolls when too narrow; inline, a 34-high row without a background.
class MarkupOptionsBar : public QWidget {
    Q_OBJECT
public:
    MarkupOptionsBar(MarkupTool tool, MarkupOptionsStore& options, bool floating, QWidget* parent = nullptr);

    MarkupTool tool() const { return tool_; }
    bool floating() const { return floating_; }
    double barHeight() const { return floating_ ? 40 : 34; }

    // The groups shown now, left to right, "|" for a separator: "shape", "fill", "arrow",
    // "line", "cover", "background", "badge", "stepper", "size", "opacity", "colors".
    QStringList groups() const;
    // The width the controls want, padding included.
    double idealWidth() const;
    // Where the capsule is painted (floating only).
    QRect capsuleRect() const;
    // The capsule's frosted background (floating only).
    FrostedBackdrop* backdrop() const { return backdrop_; }
    // The picture beneath the bar and where it lies in the window, for the frosted blur.
    void setBlurSource(const QImage& image, const QRectF& frameInWindow);

    QSlider* sizeSlider() const { return sizeSlider_; }
    QSlider* opacitySlider() const { return opacitySlider_; }
    QString sizeTitle() const;
    QString sizeText() const;
    QString opacityText() const;
    QSpinBox* stepper() const { return stepper_; }
    // The style choice with this title, if the tool has one.
    ToolbarIcon* choice(const QString& title) const;
    InkSwatch* swatch(InkColor ink) const;
    QScrollArea* scrollArea() const { return scroll_; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    struct Item {
        QString name;
        QWidget* view = nullptr;
        std::function<bool(const MarkupOptions&)> shown;
    };
    struct Choice {
        ToolbarIcon* button;
        std::function<bool(const MarkupOptions&)> active;
    };
    void build();
    void addItem(const QString& name, QWidget* view, std::function<bool(const MarkupOptions&)> shown = {});
    void addSeparator(std::function<bool(const MarkupOptions&)> shown = {});
    QWidget* choices(const std::vector<std::tuple<QString, QString, std::function<void(MarkupOptions&)>,
                                                  std::function<bool(const MarkupOptions&)>>>& entries);
    QWidget* slider(const QString& title, const QString& icon, int low, int high, bool opacity);
    QWidget* stepperGroup();
    QWidget* colors();
    // Writes one change to the tool's options in the store.
    void write(const std::function<void(MarkupOptions&)>& change);
    // Brings every control to the store's current options.
    void refresh();
    void place();

    MarkupTool tool_;
    QPointer<MarkupOptionsStore> store_;
    bool floating_;
    FrostedBackdrop* backdrop_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* row_ = nullptr;
    std::vector<Item> items_;
    std::vector<Choice> choices_;
    std::vector<InkSwatch*> swatches_;
    QSlider* sizeSlider_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QSlider* opacitySlider_ = nullptr;
    QLabel* opacityLabel_ = nullptr;
    QSpinBox* stepper_ = nullptr;
    QString sizeTitle_;
};

} // namespace kelvaro
