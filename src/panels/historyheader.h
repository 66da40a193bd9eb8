#pragma once

#include "documents/capturerecord.h"
#include "documents/markup.h"
#include "kit/iconcommand.h"

#include <QImage>
#include <QWidget>

#include <functional>

namespace kelvaro {

class ToolbarMenu;

// What the history window asks of the program.
struct HistoryActions {
    std::function<void(CaptureMode)> capture;
    std::function<void(MarkupTool)> captureForMarkup;
    std::function<void()> captureText;
    std::function<void()> pickColor;
    std::function<void(const CaptureRecord&, const QImage&)> edit;
    std::function<void(const QImage&)> pin;
    std::function<void()> openFolder;
};

// The history window's header: the brand, the title, the capture button and the menu of
// further captures and tools.
class HistoryHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 53;

    HistoryHeader(const HistoryActions& actions, QWidget* parent);

    ToolbarMenu* captureMenu() const { return captureMenu_; }
    IconCommandGroups captureCommands();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const HistoryActions& actions_;
    ToolbarMenu* captureMenu_ = nullptr;
};

} // namespace kelvaro
