/*
 * Keeps the review's options and message in step with its state: edits refresh the step choice,
 * and an error text goes when its own timer ends.
 */
#include "review/quickcapturemodel.h"

#include <QTimer>

#include <utility>

namespace kelvaro {

QuickCaptureModel::QuickCaptureModel(QObject* parent) : QObject(parent) {}

void QuickCaptureModel::marksChanged()
{
    toolOptions_.updateStepAvailability(history_.marks());
}

void QuickCaptureModel::showError(const QString& text)
{
    message_ = text;
    messageID_ = QUuid::createUuid();
    emit messageChanged();
    // The lambda's own copy identifies this text after messageID_ moves on.
    const QUuid token = messageID_;
    QTimer::singleShot(messageDuration_, this, [this, token] { expireMessage(token); });
}

void QuickCaptureModel::expireMessage(const QUuid& token)
{
    if (token != messageID_ || !message_)
        return;
    message_.reset();
    emit messageChanged();
}

} // namespace kelvaro
