/*
 * Lets a later launch pass its request, one line of text, to the program already running, over a
 * local socket. A launch calls handOver() first and listen() only when that returns false, because
 * listen() removes an existing socket of the same name if its first try fails. Accepted
 * connections are read line by line, and non-empty lines leave as requested().
 */
#include "shell/singleinstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

namespace kelvaro {
namespace {

// Applied to each wait on its own: connecting, writing and disconnecting can together take up to 6
// seconds.
constexpr int kHandOverTimeoutMs = 2000;
constexpr qint64 kMaxRequestLength = 256;

} // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerName()
{
    // ":0" and ":0.0" name the same display; anything else becomes part of a file name.
    QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    // The screen suffix goes before dots turn into underscores: ":0.0" becomes ":0" and then "_0",
    // the same as for ":0".
    display.remove(QRegularExpression(QStringLiteral("\\.\\d+$")));
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    if (display.isEmpty())
        display = QStringLiteral("none");
    const QString name = QStringLiteral("kelvaro-%1-%2").arg(::getuid()).arg(display);
    // The runtime folder belongs to the user alone; /tmp is shared.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
}

bool SingleInstance::handOver(const QByteArray& request)
{
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(kHandOverTimeoutMs))
        return false;
    // The line feed ends the request; the receiver reads nothing until canReadLine() finds one.
    socket.write(request + '\n');
    const bool sent = socket.waitForBytesWritten(kHandOverTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kHandOverTimeoutMs);
    return sent;
}

bool SingleInstance::listen()
{
    if (!server_) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    }
    if (server_->listen(serverName_))
        return true;
    // Nobody answered handOver, so the socket file is a leftover.
    QLocalServer::removeServer(serverName_);
    return server_->listen(serverName_);
}

void SingleInstance::acceptConnections()
{
    // One newConnection may stand for several waiting sockets, so the queue is drained.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine(kMaxRequestLength).trimmed();
                if (!line.isEmpty())
                    emit requested(line);
            }
            // What is left here is an unfinished line: 256 bytes may wait for their line feed, 257
            // end the connection.
            if (socket->bytesAvailable() > kMaxRequestLength)
                socket->abort();
        });
    }
}

} // namespace kelvaro
