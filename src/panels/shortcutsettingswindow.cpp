/*
 * Shows the list of actions with their key combinations and lets the user record new ones. A click
 * on a key button only sets the recording state in HotKeys; its change signals come back to the
 * view, which rereads everything in one refresh, and to the window, which takes or releases the
 * keyboard grab. The window ends a recording when it loses activation or is closed. HotKeys is
 * shared and held through QPointer, so the widgets tolerate its absence: they then keep their last
 * texts and a click does nothing.
 */
#include "panels/shortcutsettingswindow.h"

#include "capture/hotkeys.h"
#include "capture/shortcutrecorder.h"
#include "kit/chromeshapes.h"
#include "kit/keyglyphs.h"
#include "kit/palette.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kelvaro {

QString shortcutButtonText(const HotKeys& hotKeys, Shortcut shortcut)
{
    // recording() is empty when nothing records, and an empty optional never equals a shortcut, so
    // no separate check is needed.
    if (hotKeys.recording() == shortcut)
        return QStringLiteral("等待按键…");
    // A key is shown even when nothing is registered. An override that could not be registered has
    // no binding, so its label comes from overrides() while the row also says "未启用".
    std::optional<ShortcutBinding> shown = hotKeys.binding(shortcut);
    if (!shown) {
        const auto override = hotKeys.overrides().find(shortcut);
        if (override != hotKeys.overrides().end())
            shown = override->second;
    }
    // An action with no registration, no override and no default falls through to an empty string.
    if (!shown && !bindings(shortcut).empty())
        shown = bindings(shortcut).front();
    return shown ? displayKeyText(shown->label()) : QString();
}

// ShortcutKeyButton

ShortcutKeyButton::ShortcutKeyButton(QWidget* parent) : QAbstractButton(parent)
{
    setFont(pixelFont(font(), 13, QFont::Medium));
    setCursor(Qt::ArrowCursor);
    // Without focus a click leaves the focus where it was, and Space cannot press the button.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void ShortcutKeyButton::setActive(bool active)
{
    // refresh() calls this for all rows on each change, so only a row whose state really flips is
    // repainted.
    if (active == active_)
        return;
    active_ = active;
    update();
}

QSize ShortcutKeyButton::sizeHint() const
{
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // The 16 pixels are the two 8-pixel insets that paintEvent() takes off the text box, so change
    // them together. A 90-pixel text gives 106 and is raised to 112; a 120-pixel text gives 136.
    return {std::max(112, textWidth + 16), 28};
}

void ShortcutKeyButton::enterEvent(QEnterEvent* event)
{
    over_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ShortcutKeyButton::leaveEvent(QEvent* event)
{
    over_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ShortcutKeyButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = Palette::appearance();
    UtilityButtonStyle style;
    style.active = active_;
    style.bordered = true;
    // The state is filled by position: pressed, enabled, hovered.
    const UtilityButtonStyle::State state{isDown(), isEnabled(), over_};
    // Opacity is a painter setting, so it has to be set before the background and the label are
    // drawn to reach both.
    p.setOpacity(style.surface(state).opacity);
    style.paintBackground(p, QRectF(rect()), state, appearance);
    p.setPen(style.ink(appearance));
    p.setFont(font());
    const QRect textBox = rect().adjusted(8, 0, -8, 0);
    // Eliding matters only when the button is laid out narrower than its size hint, since the hint
    // leaves room for the whole text.
    p.drawText(textBox, Qt::AlignCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));
}

// ShortcutSettingsView

ShortcutSettingsView::ShortcutSettingsView(HotKeys* hotKeys, QWidget* parent)
    : QWidget(parent), hotKeys_(hotKeys)
{
    setAutoFillBackground(true);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 18, 18, 18);
    root->setSpacing(14);

    auto* intro = new QLabel(QStringLiteral("点击键位，再按下新的组合键。"), this);
    intro->setFont(pixelFont(font(), 13));
    // The object name is how refresh() finds the labels to recolour; a label without it keeps the
    // normal text colour.
    intro->setObjectName(QStringLiteral("secondary"));
    root->addWidget(intro);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The card follows the viewport's width, which is why the horizontal bar can be switched off.
    // When the viewport is taller than the rows, the stretch after them keeps them at the top.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent; scroll->setWidget() below takes ownership.
    auto* card = new RoundedWell(&Palette::chrome, 12);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(12, 0, 12, 0);
    rows->setSpacing(0);
    const auto& order = shortcutMenuOrder();
    // rows_ has nine slots, and refresh() uses the button and label of each without a null check,
    // so the menu order must supply exactly nine actions.
    for (std::size_t i = 0; i < order.size(); ++i) {
        Row& row = rows_[i];
        row.shortcut = order[i];
        // The first row keeps a null divider, which is what hasDividerAbove() tests.
        if (i > 0) {
            row.divider = new Divider(card);
            rows->addWidget(row.divider);
        }
        auto* line = new QWidget(card);
        line->setMinimumHeight(40);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        auto* name = new QLabel(title(row.shortcut), line);
        name->setFont(pixelFont(font(), 13));
        layout->addWidget(name);
        layout->addStretch(1);
        row.disabled = new QLabel(QStringLiteral("未启用"), line);
        row.disabled->setFont(pixelFont(font(), 11));
        row.disabled->setObjectName(QStringLiteral("secondary"));
        layout->addWidget(row.disabled);
        row.button = new ShortcutKeyButton(line);
        row.button->setAccessibleName(QStringLiteral("更改") + title(row.shortcut) +
                                      QStringLiteral("快捷键"));
        // Copied so that the click handler holds the value and not a reference to the loop's row.
        const Shortcut shortcut = row.shortcut;
        connect(row.button, &QAbstractButton::clicked, this, [this, shortcut] {
            if (!hotKeys_)
                return;
            // The old error goes first: the footer prefers an error to the recording hint, so a
            // leftover one would hide "按 Esc 取消录入".
            hotKeys_->setRecordingError(std::nullopt);
            hotKeys_->setRecording(shortcut);
        });
        layout->addWidget(row.button);
        rows->addWidget(line);
    }
    rows->addStretch(1);
    scroll->setWidget(card);
    root->addWidget(scroll, 1);

    auto* footer = new QWidget(this);
    footer->setMinimumHeight(32);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(12);
    footer_ = new QLabel(footer);
    footer_->setFont(pixelFont(font(), 12));
    footer_->setWordWrap(true);
    footerLayout->addWidget(footer_, 1);
    reset_ = new QPushButton(QStringLiteral("恢复默认"), footer);
    reset_->setFont(pixelFont(font(), 13));
    reset_->setFocusPolicy(Qt::NoFocus);
    reset_->setAutoDefault(false);
    connect(reset_, &QPushButton::clicked, this, [this] {
        if (hotKeys_)
            hotKeys_->resetToDefaults();
    });
    footerLayout->addWidget(reset_);
    root->addWidget(footer);

    // All four signals lead to the same full refresh, which reads the current state and not the
    // signal's cause, so their order does not matter.
    if (hotKeys_) {
        connect(hotKeys_, &HotKeys::keysChanged, this, &ShortcutSettingsView::refresh);
        connect(hotKeys_, &HotKeys::overridesChanged, this, &ShortcutSettingsView::refresh);
        connect(hotKeys_, &HotKeys::recordingChanged, this, &ShortcutSettingsView::refresh);
        connect(hotKeys_, &HotKeys::recordingErrorChanged, this, &ShortcutSettingsView::refresh);
    }
    connect(Palette::notifier(), &AppearanceNotifier::appearanceChanged, this,
            &ShortcutSettingsView::refresh);
    // Must come last: refresh() uses footer_, reset_ and the row widgets without checking them.
    refresh();
}

const ShortcutSettingsView::Row* ShortcutSettingsView::row(Shortcut shortcut) const
{
    for (const Row& row : rows_)
        if (row.shortcut == shortcut)
            return &row;
    return nullptr;
}

ShortcutKeyButton* ShortcutSettingsView::keyButton(Shortcut shortcut) const
{
    const Row* found = row(shortcut);
    return found ? found->button : nullptr;
}

bool ShortcutSettingsView::showsDisabled(Shortcut shortcut) const
{
    const Row* found = row(shortcut);
    // isHidden() tells whether the label itself was hidden. isVisible() would also be false
    // whenever the window is not on screen.
    return found && !found->disabled->isHidden();
}

bool ShortcutSettingsView::hasDividerAbove(Shortcut shortcut) const
{
    const Row* found = row(shortcut);
    return found && found->divider;
}

QString ShortcutSettingsView::footerText() const
{
    return footer_->text();
}

void ShortcutSettingsView::refresh()
{
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Palette::background());
    colours.setColor(QPalette::WindowText, Palette::text());
    colours.setColor(QPalette::Text, Palette::text());
    setPalette(colours);
    // Covers the introduction and the "未启用" labels. The footer is not among them, because its
    // colour depends on what it says.
    for (QLabel* secondary : findChildren<QLabel*>(QStringLiteral("secondary")))
        setTextColor(*secondary, Palette::secondary());
    // The desktop's button follows the program's appearance, not only the desktop's.
    QPalette button = reset_->palette();
    button.setColor(QPalette::Button, Palette::surface());
    button.setColor(QPalette::ButtonText, Palette::text());
    reset_->setPalette(button);

    // The colours above are applied even without HotKeys; the texts below need it.
    if (!hotKeys_)
        return;
    for (const Row& row : rows_) {
        const QString text = shortcutButtonText(*hotKeys_, row.shortcut);
        row.button->setText(text);
        row.button->setAccessibleDescription(text);
        // recording() holds at most one shortcut, so at most one row is active.
        row.button->setActive(hotKeys_->recording() == row.shortcut);
        row.button->updateGeometry();
        row.disabled->setVisible(!hotKeys_->binding(row.shortcut));
    }
    // An error wins over the recording hint, and with neither the footer is empty.
    if (const auto error = hotKeys_->recordingError()) {
        footer_->setText(displayKeyText(*error));
        setTextColor(*footer_, Palette::problem());
    } else if (hotKeys_->recording()) {
        footer_->setText(QStringLiteral("按 Esc 取消录入"));
        setTextColor(*footer_, Palette::secondary());
    } else {
        footer_->clear();
    }
}

// ShortcutSettingsWindow

ShortcutSettingsWindow::ShortcutSettingsWindow(HotKeys* hotKeys, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      hotKeys_(hotKeys)
{
    // A titled window with a close button alone: nothing to minimise or maximise.
    setWindowTitle(QStringLiteral("霁图 · 快捷键设置"));
    // These sizes count only until the window is shown, when event() fixes the size it has then.
    // Left alone it stays 450 by 492; resized to 450 by 400 before showing, it stays at that.
    setMinimumSize(minimumContentSize);
    resize(contentSize);
    view_ = new ShortcutSettingsView(hotKeys, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // Every key of this window reaches HotKeys first while a combination is recorded, the
    // program's own Ctrl+Q and Ctrl+, included.
    new ShortcutRecorder(hotKeys, this);
    if (hotKeys)
        connect(hotKeys, &HotKeys::recordingChanged, this, &ShortcutSettingsWindow::holdKeyboard);
}

void ShortcutSettingsWindow::holdKeyboard()
{
    // While a combination is recorded the keyboard is this window's alone: one that the window
    // manager or another program has bound reaches the recorder (which finds it occupied)
    // instead of acting.
    const bool wanted = hotKeys_ && hotKeys_->recording() && isVisible() && isActiveWindow();
    // Asking who holds the grab makes repeated calls harmless and never releases a grab that
    // belongs to another widget.
    if (wanted && QWidget::keyboardGrabber() != this)
        grabKeyboard();
    else if (!wanted && QWidget::keyboardGrabber() == this)
        releaseKeyboard();
}

void ShortcutSettingsWindow::endRecording()
{
    if (!hotKeys_)
        return;
    // The error is cleared as well as the recording, so the footer is empty when the user comes
    // back.
    hotKeys_->setRecording(std::nullopt);
    hotKeys_->setRecordingError(std::nullopt);
}

bool ShortcutSettingsWindow::event(QEvent* event)
{
    // Switching to another window in the middle of a recording cancels it, so the grab does not
    // outlast the window's activation.
    if (event->type() == QEvent::WindowDeactivate)
        endRecording();
    // The size the window was given (capped at the screen) is its size: the user neither
    // resizes nor maximises it.
    if (event->type() == QEvent::Show)
        setFixedSize(size());
    const bool handled = QWidget::event(event);
    // A click on a key button may start a recording before the window is active.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Hide)
        holdKeyboard();
    return handled;
}

void ShortcutSettingsWindow::closeEvent(QCloseEvent* event)
{
    endRecording();
    // If HotKeys was destroyed during a recording, endRecording() returns early and no signal
    // arrives. This call still finds the grab unwanted and releases it.
    holdKeyboard();
    QWidget::closeEvent(event);
    // A close event that was ignored leaves the window open, so closed() is not emitted for it.
    if (event->isAccepted())
        emit closed();
}

} // namespace kelvaro
