#pragma once

#include "documents/markup.h"
#include "documents/markuphistory.h"
#include "documents/markupoptions.h"

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

namespace kelvaro {

// The state of one quick review beside its picture, as EditorModel is the editor's: the marks
// with undo and redo, the tools' options, the text being typed, whether an output runs, and
// the message pill's text. It changes only when asked; the canvas shows each change.
class QuickCaptureModel : public QObject {
    Q_OBJECT
public:
    // The in-place text field, the mark it writes and, when it edits one, that mark's index.
    struct TextInput {
        QPointer<QLineEdit> field;
        Markup mark;
        std::optional<std::size_t> index;
    };

    explicit QuickCaptureModel(QObject* parent = nullptr);

    // Edited by the canvas and, placing badges, by the gesture; marksChanged() follows each edit.
    MarkupHistory& history() { return history_; }
    const MarkupHistory& history() const { return history_; }
    MarkupOptionsStore& toolOptions() { return toolOptions_; }
    // Whether there is something to undo.
    bool canUndo() const { return !history_.past().empty(); }
    // After an edit of the marks: the starting number is offered only while no mark has a step.
    void marksChanged();

    const std::optional<TextInput>& textInput() const { return textInput_; }
    void setTextInput(std::optional<TextInput> input) { textInput_ = std::move(input); }
    // The open field, if any.
    QLineEdit* field() const { return textInput_ ? textInput_->field.data() : nullptr; }

    bool isBusy() const { return busy_; }
    void setBusy(bool busy) { busy_ = busy; }

    // The message pill: showError() shows a text for messageDuration(); a newer one keeps its
    // own time, an older timer clears nothing.
    std::optional<QString> message() const { return message_; }
    QUuid messageID() const { return messageID_; }
    void showError(const QString& text);
    void expireMessage(const QUuid& token);
    int messageDuration() const { return messageDuration_; }
    void setMessageDuration(int milliseconds) { messageDuration_ = milliseconds; }

signals:
    void messageChanged();

private:
    MarkupOptionsStore toolOptions_;
    MarkupHistory history_;
    std::optional<TextInput> textInput_;
    bool busy_ = false;
    std::optional<QString> message_;
    QUuid messageID_ = QUuid::createUuid();
    int messageDuration_ = 3000;
};

} // namespace kelvaro
