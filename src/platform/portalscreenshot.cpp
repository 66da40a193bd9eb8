/*
 * Asks the desktop portal for an interactive screenshot and turns the outcome into one picker
 * answer. pick() first reads the version property; portalChecked() then hands the answer to a
 * fallback picker, fails, or sends the Screenshot call with a subscription already in place. The
 * picture comes by the Response signal, not by the call's reply, which only names the request
 * object. A set answer_ marks a pick still open: the handlers return early once it is null, and
 * finish() and cancel() both empty it.
 */
#include "platform/portalscreenshot.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>
#include <QUuid>

namespace kelvaro {

namespace {

const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// QtDBus looks connections up by name, so the counter gives each private connection its own:
// kelvaro-portal-1, then kelvaro-portal-2.
int nextConnection = 0;

SystemPickerAnswer noFrame()
{
    return SystemPickerAnswer::failure(SystemScreenshotError::of(SystemScreenshotError::Code::noFrame));
}

SystemPickerAnswer failure(const QDBusError& error)
{
    return SystemPickerAnswer::failure({error.message(), error.name(), int(error.type())});
}

} // namespace

SystemPickerAnswer portalAnswer(uint response, const QVariantMap& results)
{
    // Response 1 is the user's cancel and 0 is success; every other code ends as the no-frame
    // error.
    if (response == 1)
        return SystemPickerAnswer::cancelled();
    if (response != 0)
        return noFrame();
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (uri.scheme() != QLatin1String("file") || !uri.isLocalFile())
        return noFrame();
    const QFileInfo file(uri.toLocalFile());
    // A missing path or a directory stops here, before the image reader opens it.
    if (!file.isFile())
        return noFrame();
    QImageReader reader(file.filePath());
    QImage image = reader.read();
    if (image.isNull())
        return noFrame();
    return SystemPickerAnswer::of(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

PortalScreenshotPicker::PortalScreenshotPicker(Options options) : options_(std::move(options)) {}

PortalScreenshotPicker::~PortalScreenshotPicker()
{
    // cancel() still sends and unsubscribes through the connection, so the name is released only
    // afterwards.
    cancel();
    if (connectionName_)
        QDBusConnection::disconnectFromBus(*connectionName_);
}

// The portal builds the path from the caller's bus name without its colon and with dots as
// underscores: ":1.42" and token "abc" give /org/freedesktop/portal/desktop/request/1_42/abc.
QString PortalScreenshotPicker::requestPath(const QString& uniqueName, const QString& token)
{
    QString sender = uniqueName;
    if (sender.startsWith(u':'))
        sender.remove(0, 1);
    sender.replace(u'.', u'_');
    return desktopPath + QStringLiteral("/request/") + sender + u'/' + token;
}

QDBusConnection PortalScreenshotPicker::connection()
{
    if (!options_.busAddress)
        return QDBusConnection::sessionBus();
    if (!connectionName_) {
        connectionName_ = QStringLiteral("kelvaro-portal-%1").arg(++nextConnection);
        return QDBusConnection::connectToBus(*options_.busAddress, *connectionName_);
    }
    // Looks up the connection opened earlier under this name; no second one is made.
    return QDBusConnection(*connectionName_);
}

void PortalScreenshotPicker::pick(Answer answer)
{
    answer_ = std::move(answer);
    QDBusConnection bus = connection();
    if (!bus.isConnected()) {
        // Without a bus the fallback or the error is reached inside pick() itself, so the answer
        // can come before pick() returns.
        portalChecked(nullptr);
        return;
    }
    // Whether a portal offers screenshots at all: its Screenshot interface has a version.
    QDBusMessage get = QDBusMessage::createMethodCall(options_.service, desktopPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << screenshotInterface << QStringLiteral("version");
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &PortalScreenshotPicker::portalChecked);
}

void PortalScreenshotPicker::portalChecked(QDBusPendingCallWatcher* call)
{
    const bool offered = call && !call->isError();
    if (call)
        call->deleteLater();
    if (!answer_)
        return; // cancelled meanwhile
    if (!offered) {
        if (!options_.fallback) {
            finish(SystemPickerAnswer::failure(
                SystemScreenshotError::of(SystemScreenshotError::Code::unavailable)));
            return;
        }
        fallback_ = options_.fallback();
        // The receiver moves on to the fallback and answer_ becomes null; from here cancel() only
        // passes the call to fallback_.
        fallback_->pick(std::exchange(answer_, nullptr));
        return;
    }
    QDBusConnection bus = connection();
    ownerWatch_ = std::make_unique<QDBusServiceWatcher>(options_.service, bus,
                                                        QDBusServiceWatcher::WatchForUnregistration);
    connect(ownerWatch_.get(), &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        finish(
            SystemPickerAnswer::failure(SystemScreenshotError::of(SystemScreenshotError::Code::unavailable)));
    });
    // The Response can arrive before the reply that names the request: listen first.
    const QString token = QStringLiteral("kelvaro_") + QUuid::createUuid().toString(QUuid::Id128);
    // The path is predicted from our unique bus name and the token, which goes out as handle_token
    // below.
    subscribe(requestPath(bus.baseService(), token));
    QDBusMessage screenshot = QDBusMessage::createMethodCall(
        options_.service, desktopPath, screenshotInterface, QStringLiteral("Screenshot"));
    QVariantMap choices{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), true},
                        {QStringLiteral("modal"), true}};
    screenshot << QString() << choices;
    auto* request = new QDBusPendingCallWatcher(bus.asyncCall(screenshot), this);
    connect(request, &QDBusPendingCallWatcher::finished, this, &PortalScreenshotPicker::requestMade);
}

void PortalScreenshotPicker::requestMade(QDBusPendingCallWatcher* call)
{
    call->deleteLater();
    // The Response may have come first and finished the pick, or the caller cancelled; there is no
    // subscription to correct then.
    if (!answer_)
        return;
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    if (reply.isError()) {
        finish(failure(reply.error()));
        return;
    }
    // Older portals name the request otherwise.
    const QString path = reply.value().path();
    if (path != request_) {
        unsubscribe();
        subscribe(path);
    }
}

void PortalScreenshotPicker::subscribe(const QString& path)
{
    // Kept so that unsubscribe() can name the same path and cancel() can close the request.
    request_ = path;
    connection().connect(options_.service, path, requestInterface, QStringLiteral("Response"), this,
                         SLOT(handleResponse(uint, QVariantMap)));
}

void PortalScreenshotPicker::unsubscribe()
{
    if (request_.isEmpty())
        return;
    connection().disconnect(options_.service, request_, requestInterface, QStringLiteral("Response"), this,
                            SLOT(handleResponse(uint, QVariantMap)));
    request_.clear();
}

void PortalScreenshotPicker::handleResponse(uint response, const QVariantMap& results)
{
    if (!answer_)
        return;
    finish(portalAnswer(response, results));
}

void PortalScreenshotPicker::finish(SystemPickerAnswer answer)
{
    // The receiver is taken out first and called last: by then the subscription is gone, and a
    // late Response finds answer_ null.
    Answer receiver = std::exchange(answer_, nullptr);
    unsubscribe();
    ownerWatch_.reset();
    if (receiver)
        receiver(std::move(answer));
}

void PortalScreenshotPicker::cancel()
{
    if (fallback_)
        fallback_->cancel();
    if (!answer_)
        return;
    // Dropped without a call: a cancelled pick gives no answer. During the version check request_
    // is still empty, so nothing is closed and portalChecked() stops on the null answer.
    answer_ = nullptr;
    if (!request_.isEmpty()) {
        // The portal takes its dialog down; a Response that was already on its way is dropped.
        connection().asyncCall(QDBusMessage::createMethodCall(options_.service, request_, requestInterface,
                                                              QStringLiteral("Close")));
    }
    unsubscribe();
    ownerWatch_.reset();
}

} // namespace kelvaro
