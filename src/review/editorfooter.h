#pragma once

#include "documents/markup.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace kelvaro {

class ToolbarIcon;

// The footer's hint for a tool, or for selection mode (none).
QString editorFooterHint(std::optional<MarkupTool> tool);

// What the footer line says and whether it reads as a problem.
struct EditorFooterMessage {
    QString text;
    bool problem = false;
    bool operator==(const EditorFooterMessage&) const = default;
};

// The first of: the notice, the record's history save error, the busy text, the tool's hint.
// A notice shown while a save error stands is still drawn as a problem.
EditorFooterMessage editorFooterMessage(const std::optional<QString>& status, bool isError,
                                        const std::optional<QString>& saveError, bool busy,
                                        std::optional<MarkupTool> tool);

// The editor's one-line footer: the message (cut to one line), the retry button while the
// record could not be written to the history, and the image's pixel size.
class EditorFooter : public QWidget {
    Q_OBJECT
public:
    explicit EditorFooter(QWidget* parent = nullptr);

    void setMessage(const EditorFooterMessage& message);
    void setRetryShown(bool shown);
    void setDimensions(const QString& dimensions);
    // Runs when the retry button is pressed.
    void setRetryAction(std::function<void()> action);

    EditorFooterMessage message() const { return message_; }
    QLabel* messageLabel() const { return messageLabel_; }
    QLabel* dimensionsLabel() const { return dimensions_; }
    ToolbarIcon* retryButton() const { return retry_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshText();
    void refreshColors();

    EditorFooterMessage message_;
    QLabel* messageLabel_ = nullptr;
    ToolbarIcon* retry_ = nullptr;
    QLabel* dimensions_ = nullptr;
};

} // namespace kelvaro
