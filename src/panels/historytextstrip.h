#pragma once

#include "documents/capturerecord.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QVariantAnimation;

namespace kelvaro {

class CaptureLibrary;
class HistoryState;
class Pasteboard;
class ReadOnlyText;
class ToolbarIcon;

// Below the shown picture: the toggle that expands the text recognised in it, the text (or the
// state of its recognition), and the button that copies it or retries a failed recognition.
class HistoryTextStrip : public QWidget {
    Q_OBJECT
public:
    // The most characters the box lays out: a damaged record may carry megabytes on one line,
    // which would hold the window for seconds. The copy button copies the whole text.
    static constexpr qsizetype shownCharacters = 20000;

    HistoryTextStrip(CaptureLibrary& library, HistoryState& state, std::shared_ptr<Pasteboard> pasteboard,
                     QWidget* parent);

    void refresh(const CaptureRecord& record);

    ToolbarIcon* toggle() const { return toggle_; }
    ToolbarIcon* trailingButton() const { return trailing_; }
    ReadOnlyText* text() const { return text_; }
    QString stateText() const;
    // Whether the strip is expanding or collapsing now.
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // Eases the strip from `from` points high to its new height, unless motion is reduced.
    void animate(int from);
    void copyText();

    CaptureLibrary& library_;
    HistoryState& state_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::optional<QUuid> recordID_; // the record shown
    QPointer<QVariantAnimation> animation_;
    ToolbarIcon* toggle_ = nullptr;
    ToolbarIcon* trailing_ = nullptr;
    ReadOnlyText* text_ = nullptr;
    QLabel* stateLabel_ = nullptr;
};

} // namespace kelvaro
