#pragma once

#include "kit/windowsheet.h"

#include <QString>

#include <functional>

class QLabel;
class QLineEdit;

namespace kelvaro {

class ToolbarIcon;

// The small sheet of the editor window that asks for the text of a text mark: "添加文字" for
// a new mark, "修改文字" for an existing one. Saving hands the text on as one trimmed line of
// at most 180 characters and closes the sheet; blank text saves nothing and keeps it open.
// Escape and the cancel button close it without saving.
class AnnotationTextSheet : public WindowSheet {
    Q_OBJECT
public:
    AnnotationTextSheet(const QString& text, bool editing, std::function<void(const QString&)> onSave,
                        QWidget* window);

    bool editing() const { return editing_; }
    QString heading() const;
    QLineEdit* field() const { return field_; }
    ToolbarIcon* confirmButton() const { return confirm_; }
    ToolbarIcon* cancelButton() const { return cancel_; }

    // Saves the field's text when it is not blank. Return in the field and the confirm button
    // both come here, each through one connection, so a save happens once.
    void commit();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshConfirm();

    bool editing_;
    std::function<void(const QString&)> onSave_;
    QLabel* title_ = nullptr;
    QLineEdit* field_ = nullptr;
    ToolbarIcon* cancel_ = nullptr;
    ToolbarIcon* confirm_ = nullptr;
};

} // namespace kelvaro
