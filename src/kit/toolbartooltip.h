#pragma once

#include "platform/geometry.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace kelvaro {

class ToolbarTooltipPanel;

// The one tooltip panel of the program's toolbars: shown at once for a widget, just below
// it (above when there is no room), and gone when the pointer leaves, on any click, key or
// scroll in the application (which still reach their targets), and when the widget's window
// stops being active, closes or is minimised. It never takes focus or input.
class ToolbarTooltip : public QObject {
    Q_OBJECT
public:
    static ToolbarTooltip& shared();

    // Shows or moves the tooltip for `source`; nothing when its window is hidden or not the
    // active window. The text's key glyphs are shown for this platform.
    void show(const QString& text, QWidget* source);
    void dismiss();

    QWidget* source() const { return m_source; }
    bool isShown() const;
    QString text() const;
    // The panel window (created on first show), for placement checks.
    QWidget* panel() const;

    // The tooltip frame for a panel of `size` beside `anchor` inside `visibleFrame`, in
    // global top-left coordinates: 6 points below the anchor, else 6 points above it, centred
    // on it, kept 5 points inside the frame, and cut to the frame's size.
    static Rect placement(Size size, Rect anchor, Rect visibleFrame);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ToolbarTooltip(QObject* parent);
    ~ToolbarTooltip() override;
    void watchOwner(QWidget* owner);

    QPointer<QWidget> m_source;
    QMetaObject::Connection m_sourceGone;
    QPointer<QWidget> m_owner;
    QPointer<ToolbarTooltipPanel> m_panel;
    bool m_monitoring = false;
};

// Shows the shared tooltip with its text while the pointer is over its widget; a text that
// changes while shown is updated in place.
class ToolbarTooltipAnchor : public QObject {
    Q_OBJECT
public:
    ToolbarTooltipAnchor(QWidget* target, const QString& text);
    ~ToolbarTooltipAnchor() override;

    QString text() const { return m_text; }
    void setText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* target() const { return static_cast<QWidget*>(parent()); }
    QString m_text;
};

// Attaches the shared tooltip with `text` to any widget instead of the delayed system tooltip
// (a second call only changes the text). Returns the anchor, owned by the widget.
ToolbarTooltipAnchor* immediateToolbarTooltip(QWidget* widget, const QString& text);

// Whether icon buttons inside `widget` show their hints through the shared tooltip at once
// (set on a container, read by every descendant); off by default.
void setImmediateToolbarTooltips(QWidget* container, bool on);
bool immediateToolbarTooltips(const QWidget* widget);

} // namespace kelvaro
