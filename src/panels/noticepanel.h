#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <chrono>

namespace kelvaro {

// A one-line text notice centred near the bottom of a screen: a rounded chrome-coloured strip
// that clicks pass through and that never takes the focus.
class NoticePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 35;
    static constexpr int minimumWidth = 165;
    static constexpr int padding = 24;
    // Above the bottom of the screen's available area.
    static constexpr int bottomInset = 25;
    static constexpr double cornerRadius = 11;

    explicit NoticePanel(const QString& text);

    const QString& text() const { return text_; }

    // Medium weight, 12 points.
    static QFont textFont();
    // max(text width + 24, 165).
    static int widthFor(const QString& text);
    // The panel's rectangle for that width in the available area, in global points.
    static QRect frame(const QRect& available, int width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString text_;
};

// The program's one notice: showing a notice replaces the one shown at once, and each leaves
// after its own time unless another has replaced it by then.
class Notices : public QObject {
    Q_OBJECT
public:
    explicit Notices(QObject* parent = nullptr);
    ~Notices() override;

    // Shows `text` on `screen` (else the primary screen) for `duration`.
    void show(const QString& text, QScreen* screen, std::chrono::milliseconds duration);
    // Removes the notice shown now.
    void dismiss();

    // The notice shown now; null when none.
    NoticePanel* panel() const { return panel_; }

signals:
    // A notice's time is up; `cleared` tells whether it was still the one shown.
    void expired(bool cleared);

private:
    QPointer<NoticePanel> panel_;
};

} // namespace kelvaro
