#pragma once

#include "documents/capturerecord.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace kelvaro {

class BrandMark;
class ToolbarIcon;

// The editor's header: the brand mark, the capture's kind with the application it came from
// below it, and the pin, save and copy buttons. Disabled as a whole while an output runs.
class EditorHeader : public QWidget {
    Q_OBJECT
public:
    EditorHeader(CaptureMode mode, std::optional<QString> source, QWidget* parent = nullptr);

    void setActions(std::function<void()> pin, std::function<void()> save, std::function<void()> copy);
    void setBusy(bool busy) { setEnabled(!busy); }

    QLabel* titleLabel() const { return title_; }
    // None when the capture has no source.
    QLabel* sourceLabel() const { return source_; }
    ToolbarIcon* pinButton() const { return pin_; }
    ToolbarIcon* saveButton() const { return save_; }
    ToolbarIcon* copyButton() const { return copy_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshColors();
    void elideSource();

    QString sourceText_;
    QLabel* title_ = nullptr;
    QLabel* source_ = nullptr;
    ToolbarIcon* pin_ = nullptr;
    ToolbarIcon* save_ = nullptr;
    ToolbarIcon* copy_ = nullptr;
};

} // namespace kelvaro
