/*
 * Makes small ready-styled widgets: colour fills, hairlines, square buttons and the centred
 * message page. The functions return raw pointers that belong to the `parent` passed in, by Qt's
 * ownership rule, so a caller without a parent has to delete the widget itself.
 */
#include "panels/historychrome.h"

#include "kit/chromeshapes.h"
#include "kit/iconcommand.h"
#include "kit/toolbaricon.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kelvaro::historychrome {

void Fill::paintEvent(QPaintEvent*)
{
    // The colour is looked up at each paint instead of being stored, so a repaint is enough to
    // take up a new appearance.
    QPainter(this).fillRect(rect(), color_(Palette::appearance()));
}

QWidget* line(bool horizontal, QWidget* parent)
{
    auto* w = new Fill(&Palette::edge, parent);
    if (horizontal)
        w->setFixedHeight(1);
    else
        w->setFixedWidth(1);
    return w;
}

ToolbarIcon* icon(const QString& title, const char* symbol, double size, QWidget* parent)
{
    auto* button = new ToolbarIcon(title, QString::fromLatin1(symbol), size, parent);
    button->setBordered(true);
    // The cast drops any fraction: a size of 32.5 gives a 32-pixel square.
    button->setFixedSize(int(size), int(size));
    return button;
}

ToolbarMenu* menu(const QString& title, const char* symbol, double size, QWidget* parent)
{
    auto* button = new ToolbarMenu(title, QString::fromLatin1(symbol), size, {}, parent);
    button->setBordered(true);
    button->setFixedSize(int(size), int(size));
    return button;
}

QWidget* unavailable(const QString& title, const char* symbol, const QString& description, QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    // This stretch and the equal one after the text share the spare height, which keeps the group
    // in the middle.
    column->addStretch(1);
    auto* glyph = new ToolbarGlyph(QString::fromLatin1(symbol), 34, page);
    glyph->setColor(Palette::secondary());
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    auto* heading = new QLabel(title, page);
    heading->setFont(pixelFont(page->font(), 17, QFont::DemiBold));
    column->addWidget(heading, 0, Qt::AlignHCenter);
    auto* text = new QLabel(description, page);
    text->setFont(pixelFont(page->font(), 13));
    text->setObjectName(QStringLiteral("secondary"));
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

} // namespace kelvaro::historychrome
