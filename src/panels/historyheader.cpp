/*
 * Draws the top bar of the history window and turns its clicks into calls on HistoryActions. The
 * crop button starts a region capture, and the menu beside it holds further captures and the tools
 * in two groups. The actions are held by reference and read at the moment of the click, so the
 * struct must outlive the header, and a function assigned after construction still takes effect. A
 * click whose function is empty does nothing.
 */
#include "panels/historyheader.h"

#include "kit/brandartwork.h"
#include "kit/chromeshapes.h"
#include "kit/palette.h"
#include "kit/toolbaricon.h"
#include "panels/historychrome.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>

namespace kelvaro {

namespace {

// The order of the first menu group. Region is left out because the button beside the menu starts
// it.
constexpr CaptureMode menuModes[] = {CaptureMode::window, CaptureMode::display, CaptureMode::longshot,
                                     CaptureMode::gif, CaptureMode::video};

} // namespace

HistoryHeader::HistoryHeader(const HistoryActions& actions, QWidget* parent)
    : QWidget(parent), actions_(actions)
{
    setFixedHeight(height);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(9);
    row->addWidget(new BrandMark(this));
    auto* title = new QLabel(QStringLiteral("截图历史"), this);
    title->setFont(pixelFont(font(), 15, QFont::DemiBold));
    row->addWidget(title);
    row->addStretch(1);
    auto* captureButton = historychrome::icon(QStringLiteral("截图"), "crop", 32, this);
    captureButton->setEmphasis(true);
    captureButton->setAction([this] {
        if (actions_.capture)
            actions_.capture(CaptureMode::region);
    });
    row->addWidget(captureButton);
    captureMenu_ = historychrome::menu(QStringLiteral("更多截图与工具"), "ellipsis", 32, this);
    // Set once: the commands carry no state that changes, so nothing has to rebuild them.
    captureMenu_->setGroups(captureCommands());
    row->addWidget(captureMenu_);
}

IconCommandGroups HistoryHeader::captureCommands()
{
    QPointer<HistoryHeader> self(this);
    // Wraps a call on the actions into a command without arguments. A command may be kept longer
    // than the header lives; the pointer is then null and nothing is called.
    auto guarded = [self](auto call) {
        return [self, call] {
            if (self)
                call(self->actions_);
        };
    };
    QList<IconCommand> modes;
    // The mode is captured by value, so each command keeps its own: the third one calls
    // capture(CaptureMode::longshot).
    for (CaptureMode mode : menuModes)
        modes.append({capturemode::title(mode), QString::fromLatin1(capturemode::symbol(mode)), false, true,
                      false, std::nullopt, guarded([mode](const HistoryActions& a) {
                          if (a.capture)
                              a.capture(mode);
                      })});
    modes.append({QStringLiteral("拾色"), QStringLiteral("eyedropper"), false, true, false, std::nullopt,
                  guarded([](const HistoryActions& a) {
                      if (a.pickColor)
                          a.pickColor();
                  })});
    QList<IconCommand> tools;
    for (MarkupTool tool : markuptool::captureShortcuts())
        tools.append({markuptool::title(tool), QString::fromLatin1(markuptool::icon(tool)), false, true,
                      false, std::nullopt, guarded([tool](const HistoryActions& a) {
                          if (a.captureForMarkup)
                              a.captureForMarkup(tool);
                      })});
    tools.append({QStringLiteral("识别文字"), QStringLiteral("text.viewfinder"), false, true, false,
                  std::nullopt, guarded([](const HistoryActions& a) {
                      if (a.captureText)
                          a.captureText();
                  })});
    tools.append({QStringLiteral("打开历史文件夹"), QStringLiteral("folder"), false, true, false,
                  std::nullopt, guarded([](const HistoryActions& a) {
                      if (a.openFolder)
                          a.openFolder();
                  })});
    return {modes, tools};
}

void HistoryHeader::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::chrome());
}

} // namespace kelvaro
