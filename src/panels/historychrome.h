#pragma once

#include "kit/palette.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace kelvaro {

class ToolbarIcon;
class ToolbarMenu;

// The small pieces the history window's parts are built from.
namespace historychrome {

// A widget filled with one palette colour, which follows the appearance.
class Fill : public QWidget {
public:
    Fill(QColor (*color)(Appearance), QWidget* parent) : QWidget(parent), color_(color) {}

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor (*color_)(Appearance);
};

// A hairline in the edge colour.
QWidget* line(bool horizontal, QWidget* parent);
// A bordered icon button or menu of a fixed square size.
ToolbarIcon* icon(const QString& title, const char* symbol, double size, QWidget* parent);
ToolbarMenu* menu(const QString& title, const char* symbol, double size, QWidget* parent);

// A layout without margins or spacing.
template <class Layout> Layout* flush(QWidget* parent)
{
    auto* layout = new Layout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// The page shown when there is nothing to list or nothing matches.
QWidget* unavailable(const QString& title, const char* symbol, const QString& description, QWidget* parent);

} // namespace historychrome

} // namespace kelvaro
