#pragma once

#include <QPlainTextEdit>

namespace kelvaro {

// A scrolling, selectable, non-editable text view for recognised text.
class ReadOnlyText : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ReadOnlyText(const QString& text = {}, QWidget* parent = nullptr);

    // Replaces the text only when it differs, so that an unchanged update keeps the user's
    // selection and scroll position.
    void setText(const QString& text);
    QString text() const { return toPlainText(); }

private:
    void applyColors();
};

} // namespace kelvaro
