#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;

namespace kelvaro {

// One program per user and display. The first launch listens on a local socket; a later
// launch hands its request to it and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString serverName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // A socket in the user's runtime folder named after the user and the X display.
    static QString defaultServerName();

    // Sends `request` to a running program; true when one took it.
    bool handOver(const QByteArray& request = "reopen");
    // Starts answering later launches, taking over a socket a crashed program left behind.
    bool listen();

    const QString& serverName() const { return serverName_; }

signals:
    // A later launch asked for something (one line, without its line feed).
    void requested(const QByteArray& request);

private:
    void acceptConnections();

    QString serverName_;
    QLocalServer* server_ = nullptr;
};

} // namespace kelvaro
