#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

namespace kelvaro {

class CaptureLibrary;

// Tells once of each capture whose write to the history failed, with the library's text, which
// says why. The failures the library holds when the watch starts count as told; a record whose
// failure cleared (a retry succeeded, or it was removed) is told again if it fails again.
class SaveFailureWatch : public QObject {
    Q_OBJECT
public:
    explicit SaveFailureWatch(CaptureLibrary& library, QObject* parent = nullptr);

signals:
    void captureNotKept(const QUuid& id, const QString& message);

private:
    void check();

    CaptureLibrary& library_;
    QSet<QUuid> told_;
};

} // namespace kelvaro
