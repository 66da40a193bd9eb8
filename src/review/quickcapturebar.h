#pragma once

#include "kit/frostedbackdrop.h"
#include "kit/utilitybuttonstyle.h"
#include "platform/geometry.h"

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

namespace kelvaro {

// One round button of the review toolbar: a tinted symbol on the capsule's fill, or, for the
// copy button, a larger symbol on its own frosted circle. The hint shows at once through the
// shared toolbar tooltip; no system tooltip is ever shown.
class QuickCaptureButton : public QAbstractButton {
    Q_OBJECT
public:
    // `copyBackdrop` makes it the copy button: the circle carries its hover and press look.
    explicit QuickCaptureButton(std::function<void()> callback, FrostedBackdrop* copyBackdrop = nullptr,
                                QWidget* parent = nullptr);

    // What a button shows in a state: the capsule fill and border (none for the copy button),
    // the ink and the opacity of the whole button.
    struct Look {
        UtilityButtonStyle::Surface surface;
        QColor tint;
        bool operator==(const Look&) const = default;
    };
    static Look look(bool copy, bool enabled, bool selected, bool hovering, bool pressed);

    void updatePresentation(const QString& icon, const QString& title, const QString& hint);
    // Applies the look of the current state (and the copy circle's hover and press tints).
    void updateStyle();

    bool isCopyButton() const { return copyBackdrop_ != nullptr; }
    QString iconName() const { return icon_; }
    QString title() const { return title_; }
    QString hint() const { return hint_; }
    double pointSize() const { return isCopyButton() ? 21 : 17; }
    bool hovering() const { return hovering_; }
    bool buttonIsPressed() const { return isDown(); }
    bool selected() const { return selected_; }
    void setSelected(bool selected);
    Look currentLook() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void nextCheckState() override {}

private:
    std::function<void()> callback_;
    QPointer<FrostedBackdrop> copyBackdrop_;
    QString icon_;
    QString title_;
    QString hint_;
    bool hovering_ = false;
    bool selected_ = false;
};

// The ids of the review toolbar's buttons; a tool's button goes by the tool's raw value.
namespace reviewbutton {
inline const QString cancel = QStringLiteral("cancel");
inline const QString longshot = QStringLiteral("longshot");
inline const QString gif = QStringLiteral("gif");
inline const QString selection = QStringLiteral("selection");
inline const QString undo = QStringLiteral("undo");
inline const QString editor = QStringLiteral("editor");
inline const QString ocr = QStringLiteral("ocr");
inline const QString pin = QStringLiteral("pin");
inline const QString save = QStringLiteral("save");
inline const QString copy = QStringLiteral("copy");
} // namespace reviewbutton

// The review toolbar: a frosted capsule holding a row of buttons and dividers, and to its right
// a round copy button on its own frosted circle. Its frame is the capsule row's box; the widget
// is larger by the room the shadows need, which passes clicks on to the canvas beneath.
class QuickCaptureBar : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QWidget* view = nullptr;
        double width = 0; // unscaled: 34 for a button, 1 for a divider
        bool isButton() const { return width != 1; }
    };

    static constexpr double padding = 7;
    static constexpr double spacing = 2;
    static constexpr double copyGap = 12;
    static constexpr double copySide = 48;
    static constexpr double buttonWidth = 34;

    explicit QuickCaptureBar(QWidget* parent = nullptr);

    const std::vector<Item>& items() const { return items_; }
    const std::map<QString, QuickCaptureButton*>& buttons() const { return buttons_; }
    QuickCaptureButton* button(const QString& id) const;
    FrostedBackdrop* backdrop() const { return backdrop_; }
    FrostedBackdrop* copyBackdrop() const { return copyBackdrop_; }

    double capsuleWidth() const;
    // Capsule, gap and copy circle.
    double naturalWidth() const { return capsuleWidth() + copyGap + copySide; }

    void divide();
    // Adds a row button under `id` (the copy button goes beside the capsule, not into the row).
    void addButton(const QString& id, QuickCaptureButton* button);

    // The toolbar's frame in its parent's coordinates, without the shadow room.
    Rect frame() const { return frame_; }
    void setFrame(const Rect& frame);

    // The picture beneath the bar and where it lies in the window, for the frosted blur.
    void setBlurSource(const QImage& image, const QRectF& frameInWindow);

    using QWidget::setEnabled;
    void setEnabled(bool enabled, const QString& id);
    // Every button but `except`, the copy button included.
    void setEnabledExcept(bool enabled, const QString& except);
    void setCopyBusy(bool busy);

    // Where the capsule, the row's items and the copy circle go in a frame of `width` × `height`
    // (frame coordinates): a narrower frame scales widths and gaps, never the heights.
    struct Arrangement {
        QRectF capsule;
        std::vector<QRectF> items;
        QRectF copy;
    };
    static Arrangement arrange(const std::vector<Item>& items, double width, double height);

    // The room around the frame for the shadows.
    static QMargins shadowMargins();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void layoutItems();

    std::vector<Item> items_;
    std::map<QString, QuickCaptureButton*> buttons_;
    FrostedBackdrop* backdrop_;
    FrostedBackdrop* copyBackdrop_;
    Rect frame_ = Rect::zero();
};

} // namespace kelvaro
