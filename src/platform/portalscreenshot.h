#pragma once

#include "platform/systempicker.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace kelvaro {

// The desktop's own picker through the XDG desktop portal's interactive Screenshot call over
// D-Bus, where a portal offers it (GNOME and KDE do, on X11 and Wayland); elsewhere the picker
// `fallback` makes. Every call is asynchronous, and the bus is opened at the first pick: QtDBus
// starts a thread of its own, which an idle program does without.
//
// The portal has no time limit: a portal that never answers keeps the capture waiting until
// the user ends it (closing the capture cancels the request). A portal that leaves the bus while
// the request is open is a failure.
class PortalScreenshotPicker final : public QObject, public SystemPicker {
    Q_OBJECT
public:
    struct Options {
        // The bus the portal is on: the session bus when none (tests name a private one).
        std::optional<QString> busAddress;
        QString service = QStringLiteral("org.freedesktop.portal.Desktop");
        // The picker shown when no portal offers a screenshot; none: the unavailable error.
        SystemPickerFactory fallback;
    };

    explicit PortalScreenshotPicker(Options options);
    ~PortalScreenshotPicker() override;

    void pick(Answer answer) override;
    void cancel() override;

    // The request object the portal will make for `token` on a connection named `uniqueName`.
    static QString requestPath(const QString& uniqueName, const QString& token);

private slots:
    void handleResponse(uint response, const QVariantMap& results);

private:
    QDBusConnection connection();
    void portalChecked(QDBusPendingCallWatcher* call);
    void requestMade(QDBusPendingCallWatcher* call);
    void subscribe(const QString& path);
    void unsubscribe();
    void finish(SystemPickerAnswer answer);

    Options options_;
    std::optional<QString> connectionName_;
    Answer answer_;
    QString request_; // the Request object subscribed to; empty when none
    std::unique_ptr<QDBusServiceWatcher> ownerWatch_;
    std::unique_ptr<SystemPicker> fallback_;
};

// What a portal's Response means: a picture read from a file: URI naming a regular file (the
// image reader's allocation limit applies), cancelled, or the no-frame error.
SystemPickerAnswer portalAnswer(uint response, const QVariantMap& results);

} // namespace kelvaro
