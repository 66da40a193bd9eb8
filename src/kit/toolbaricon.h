#pragma once

#include "kit/utilitybuttonstyle.h"

#include <QAbstractButton>
#include <QIcon>

#include <algorithm>
#include <functional>
#include <optional>

namespace kelvaro {

// A symbol drawn as a template in one colour (the current text colour unless given).
class ToolbarGlyph : public QWidget {
    Q_OBJECT
public:
    ToolbarGlyph(const QString& symbol, double pointSize, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    double pointSize() const { return m_pointSize; }
    void setPointSize(double pointSize);
    // The ink; none follows Palette::text() in the current appearance.
    void setColor(std::optional<QColor> color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    double m_pointSize;
    std::optional<QColor> m_color;
};

// The square icon button: a glyph of min(0.52 × size, 17) points drawn with
// UtilityButtonStyle. Its hint (else its title) is its tooltip: the shared toolbar tooltip at
// once inside a container with immediate toolbar tooltips, else the delayed system tooltip.
class ToolbarIcon : public QAbstractButton {
    Q_OBJECT
public:
    ToolbarIcon(const QString& title, const QString& icon, double size, QWidget* parent = nullptr);

    static double glyphPointSize(double size) { return std::min(0.52 * size, 17.0); }

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString iconName() const { return m_icon; }
    void setIconName(const QString& icon);
    bool isActive() const { return m_style.active; }
    void setActive(bool active);
    void setEmphasis(bool emphasis);
    void setDestructive(bool destructive);
    void setBordered(bool bordered);
    double buttonSize() const { return m_size; }
    void setButtonSize(double size);
    std::optional<QString> hint() const { return m_hint; }
    void setHint(std::optional<QString> hint);
    // Runs on click.
    void setAction(std::function<void()> action);

    const UtilityButtonStyle& buttonStyle() const { return m_style; }
    // The state the button paints now.
    UtilityButtonStyle::State state() const;
    // The text its tooltip shows: the hint, else the title.
    QString tooltipText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void nextCheckState() override {}

private:
    void refreshText();
    void restyle(UtilityButtonStyle style);
    void setStyleFlag(bool UtilityButtonStyle::*flag, bool value);

    QString m_title;
    QString m_icon;
    double m_size;
    std::optional<QString> m_hint;
    UtilityButtonStyle m_style;
    std::function<void()> m_action;
    bool m_over = false;
};

// An icon engine drawing a symbol as a template: tinted with `tint`, or with the current
// Palette::text() when none, so icons follow light and dark; disabled icons are faded.
QIcon symbolIcon(const QString& name, std::optional<QColor> tint = std::nullopt);

// Puts a symbol on a plain button: image only, at `pointSize`, with `title` as its tooltip and
// accessible name. An unknown name leaves the button without an image.
void useIcon(QAbstractButton* button, const QString& name, const QString& title, double pointSize,
             std::optional<QColor> tint = std::nullopt);

} // namespace kelvaro
