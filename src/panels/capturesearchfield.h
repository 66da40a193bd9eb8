#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace kelvaro {

// The search field of the history lists: a magnifier, the text and, while there is text, a
// button that clears it, on a rounded surface whose edge shows the keyboard focus. It filters
// nothing itself: its owner follows queryChanged.
class CaptureSearchField : public QWidget {
    Q_OBJECT
public:
    explicit CaptureSearchField(QWidget* parent = nullptr);

    QString query() const;
    void setQuery(const QString& query);
    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* clearButton() const { return clear_; }

    QSize sizeHint() const override { return {200, 33}; }

signals:
    void queryChanged(const QString& query);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyColors();

    QLineEdit* edit_ = nullptr;
    QToolButton* clear_ = nullptr;
};

} // namespace kelvaro
