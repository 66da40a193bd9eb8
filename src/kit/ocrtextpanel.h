#pragma once

#include <QWidget>

#include <functional>

namespace kelvaro {

class ReadOnlyText;
class ToolbarIcon;

// The recognised text of a capture in a read-only, selectable box, with a button that copies
// all of it through the owner's callback.
class OCRTextPanel : public QWidget {
    Q_OBJECT
public:
    using Copy = std::function<void(const QString& text)>;

    OCRTextPanel(const QString& text, Copy copy, QWidget* parent = nullptr);

    QString text() const;
    // Shows a new text; an unchanged one keeps the selection and scroll position.
    void setText(const QString& text);

    ReadOnlyText* textView() const { return view_; }
    ToolbarIcon* copyButton() const { return copy_; }

private:
    QString text_;
    Copy copyText_;
    ReadOnlyText* view_ = nullptr;
    ToolbarIcon* copy_ = nullptr;
};

} // namespace kelvaro
