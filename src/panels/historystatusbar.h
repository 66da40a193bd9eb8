#pragma once

#include "documents/capturerecord.h"

#include <QWidget>

class QLabel;

namespace kelvaro {

class CaptureLibrary;
class HistoryState;
class ToolbarIcon;

// The history window's bottom line: the latest status line, else the shown record's save error
// with a button that retries the write, else the library's notice about its folder; hidden
// when there is none of them.
class HistoryStatusBar : public QWidget {
    Q_OBJECT
public:
    HistoryStatusBar(CaptureLibrary& library, HistoryState& state, QWidget* parent);

    void refresh(const CaptureRecord* shown);
    QLabel* label() const { return label_; }

private:
    CaptureLibrary& library_;
    HistoryState& state_;
    QLabel* label_ = nullptr;
    ToolbarIcon* retry_ = nullptr;
    std::optional<QUuid> shownID_;
};

} // namespace kelvaro
