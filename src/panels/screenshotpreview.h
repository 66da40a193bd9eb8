#pragma once

#include "platform/schedule.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

class QPropertyAnimation;

namespace kelvaro {

// The small card that confirms a delivery: the thumbnail of the delivered picture above a
// symbol and a one-line message, in the bottom-right corner of the screen's available area,
// for 3 seconds. It never takes clicks or focus. One object serves the whole run and shows at
// most one card: a newer card replaces an older one at once.
class ScreenshotPreview : public QObject {
    Q_OBJECT
public:
    static constexpr QSize cardSize{212, 132};
    static constexpr int edgeInset = 16;
    static constexpr std::chrono::milliseconds fadeDuration{180};

    explicit ScreenshotPreview(QObject* parent = nullptr);
    ~ScreenshotPreview() override;

    // Replaces any card with a new one on `screen` (else the screen under the pointer, else
    // none at all). Fades in unless reduced motion is set, which is read once per card.
    void show(const QImage& image, const QString& message, const QString& icon, QScreen* screen);
    // The card shown now, if any, tells `message` instead, as a problem, for a fresh hold: what
    // it confirmed went wrong afterwards (the capture could not be kept in the history).
    void showProblem(const QString& message);
    // Removes the card at once, without fading, and cancels its dismissal.
    void dismiss();

    // The card shown now; null when none.
    QWidget* panel() const { return panel_; }
    QString message() const;
    QString icon() const;

    // How long a card stays before it leaves (3 seconds), and the clock that counts it (a timer
    // unless set).
    void setHoldDuration(std::chrono::milliseconds hold) { hold_ = hold; }
    void setSchedule(Schedule schedule) { schedule_ = std::move(schedule); }
    // Where the card goes when its own screen has gone (the screen under the pointer).
    void setFallbackScreen(std::function<QScreen*()> source) { fallbackScreen_ = std::move(source); }

    // The content rectangle of a card in the available area `available`, in global points.
    static QRect frame(const QRect& available);

signals:
    // The card left: dismissed, replaced or expired.
    void dismissed();

private:
    void expire(QWidget* card, bool animated);
    // Lets the card stay for the hold duration from now, then leave.
    void hold(bool animated);

    QPointer<QWidget> panel_;
    quint64 holdToken_ = 0;
    std::chrono::milliseconds hold_{3000};
    Schedule schedule_ = timerSchedule();
    std::function<QScreen*()> fallbackScreen_;
};

} // namespace kelvaro
