/*
 * Drives PortalScreenshotPicker against a fake portal on a private D-Bus daemon. A pick arrives at
 * the portal as a Screenshot call, which is answered with a request path; the outcome follows as a
 * Response signal on that path and ends up in a vector of answers. Calls and signals are handled
 * by the event loop of the test's own thread, so the tests wait with the QTRY macros until one
 * step has been seen before they take the next.
 */
#include "platform/portalscreenshot.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <vector>

using namespace kelvaro;

namespace {

// A message bus of the test's own: no service files, so nothing is ever activated on it
// (a real portal on the machine cannot answer).
class PrivateBus {
public:
    // Writes the configuration, starts dbus-daemon with it and reads back the address it prints.
    // If the file can't be opened, or the daemon doesn't start or ends without printing, the
    // address stays empty and the fixture skips the test.
    PrivateBus()
    {
        const QString config = dir_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // The temporary folder's path replaces %1, so the daemon puts its socket there.
        file.write(
            QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                .arg(dir_.path())
                .toUtf8());
        // Closing writes out the buffered text, which the daemon is about to read.
        file.close();
        // Without forking, the daemon stays the child that the destructor can terminate.
        // Descriptor 1 is its standard output, where the address is read below.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                       QStringLiteral("--config-file=") + config});
        if (!daemon_.waitForStarted())
            return;
        // Waits for a whole line, with no time limit (-1), and gives up only when the daemon is no
        // longer running.
        while (!daemon_.canReadLine() && daemon_.state() == QProcess::Running)
            daemon_.waitForReadyRead(-1);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // The daemon is ended here, before dir_ removes the folder with its socket and
        // configuration.
        daemon_.terminate();
        daemon_.waitForFinished();
    }
    const QString& address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

// org.freedesktop.portal.Desktop with a Screenshot interface that answers as the test says.
class FakePortal final : public QDBusVirtualObject {
public:
    explicit FakePortal(const QString& address)
        : bus_(QDBusConnection::connectToBus(address, QStringLiteral("fake-portal")))
    {
        // SubPath also brings in calls to paths below this one, such as a Close on a request. The
        // object is registered before the name is claimed, so whoever finds the name finds the
        // object as well.
        bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                   QDBusConnection::SubPath);
        bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~FakePortal() override { leave(); }

    // The portal process goes away.
    void leave()
    {
        // After a test has called leave itself, the call from the destructor stops here.
        if (!bus_.isConnected())
            return;
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                              QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        // The connection closes only when its last reference goes, and bus_ still holds one. The
        // name was just removed, so looking it up again gives an unconnected object, which takes
        // that reference's place.
        bus_ = QDBusConnection(QStringLiteral("fake-portal"));
    }

    // Sends the Response of the last request.
    void respond(uint response, const QVariantMap& results = {}) { respondTo(request, response, results); }
    // Takes the path as an argument so that a test can answer an earlier request after a newer one
    // has replaced request.
    void respondTo(const QString& path, uint response, const QVariantMap& results = {})
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << response << results;
        bus_.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }
    // Tells calls apart by member name alone. Returning true says the call was dealt with; false
    // leaves it to Qt to answer with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == QLatin1String("Get")) {
            // Any property read gets the unsigned number 2, whichever property was asked for,
            // wrapped in the variant that a Get reply carries.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(2)))));
            return true;
        }
        if (message.member() == QLatin1String("Screenshot")) {
            options = qdbus_cast<QVariantMap>(message.arguments().value(1));
            // The path is worked out from the caller's bus name and its token with the picker's
            // own function, so the picker can know it before the reply tells it.
            request = PortalScreenshotPicker::requestPath(
                message.service(), options.value(QStringLiteral("handle_token")).toString());
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            if (answerBeforeReply)
                respond(*answerBeforeReply);
            return true;
        }
        if (message.member() == QLatin1String("Close")) {
            closed.push_back(message.path());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

    QVariantMap options;
    QString request;
    // Request paths that received a Close, in order of arrival.
    std::vector<QString> closed;
    // A response code to send straight after the Screenshot reply, within the same handling of the
    // call. When empty, the test sends the Response itself.
    std::optional<uint> answerBeforeReply;

private:
    QDBusConnection bus_;
};

// Owns what outlives a single pick: the bus, the folder for pictures and the answers. Pickers and
// portals are locals of the tests, so they are gone before the bus and before the vector that the
// callback of pick writes to.
class PortalScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (bus.address().isEmpty())
            GTEST_SKIP() << "dbus-daemon did not start";
    }

    std::unique_ptr<PortalScreenshotPicker> makePicker(SystemPickerFactory fallback = {})
    {
        PortalScreenshotPicker::Options options;
        options.busAddress = bus.address();
        options.fallback = std::move(fallback);
        return std::make_unique<PortalScreenshotPicker>(options);
    }

    void pick(PortalScreenshotPicker& picker)
    {
        picker.pick([this](SystemPickerAnswer a) { answers.push_back(std::move(a)); });
    }

    QString writePicture(const QString& name, const QImage& image)
    {
        const QString path = files.filePath(name);
        image.save(path, "PNG");
        return path;
    }

    PrivateBus bus;
    QTemporaryDir files;
    std::vector<SystemPickerAnswer> answers;
};

// A file URI under "uri" with response 0 gives the picture. The sides differ, 5 by 4, so swapped
// ones would be noticed.
TEST_F(PortalScreenshotTest, PictureOfTheChosenFileAndTheRequestItAskedFor)
{
    FakePortal portal(bus.address());
    QImage red(5, 4, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    const QString path = writePicture(QStringLiteral("shot.png"), red);
    auto picker = makePicker();
    pick(*picker);
    // The portal stores the options before the path, so once the path is there the options can be
    // read and a Response has somewhere to go.
    QTRY_VERIFY_WITH_TIMEOUT(!portal.request.isEmpty(), 10000);
    EXPECT_EQ(portal.options.value(QStringLiteral("interactive")), QVariant(true));
    EXPECT_EQ(portal.options.value(QStringLiteral("modal")), QVariant(true));
    portal.respond(0, {{QStringLiteral("uri"), QUrl::fromLocalFile(path).toString()}});
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), std::size_t(1), 10000);
    ASSERT_TRUE(answers[0].picture);
    EXPECT_EQ(answers[0].picture->size(), QSize(5, 4));
    EXPECT_EQ(answers[0].picture->pixelColor(2, 2), QColor(Qt::red));
}

// Runs each row with a new picker against the same portal. Response 1 gives an answer with neither
// picture nor error; the other seven rows must give noFrame.
TEST_F(PortalScreenshotTest, EveryOtherResponseIsCancelledOrTheNoFrameError)
{
    const QString text = files.filePath(QStringLiteral("text.png"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    // A PNG that says it is 0 pixels wide.
    QByteArray png =
        QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000000000000010806000000f0d7afb7");
    const QString empty = files.filePath(QStringLiteral("empty.png"));
    QFile zero(empty);
    ASSERT_TRUE(zero.open(QIODevice::WriteOnly));
    zero.write(png);
    zero.close();
    // A picture that exists, named in the row with response 2, to show that a failed response
    // gives no picture even with a usable URI.
    const QString red = writePicture(QStringLiteral("red.png"), QImage(4, 4, QImage::Format_RGB32));

    struct Case {
        const char* name;
        uint response;
        QString uri;
        bool cancelled;
    };
    const Case cases[] = {
        {"cancelled by the user", 1, QString(), true},
        {"failed in the portal", 2, QUrl::fromLocalFile(red).toString(), false},
        {"not a file: URI", 0, QStringLiteral("https://example.org/red.png"), false},
        {"no URI", 0, QString(), false},
        {"a folder", 0, QUrl::fromLocalFile(files.path()).toString(), false},
        {"a missing file", 0, QUrl::fromLocalFile(files.filePath(QStringLiteral("gone.png"))).toString(),
         false},
        {"not a picture", 0, QUrl::fromLocalFile(text).toString(), false},
        {"a picture of no size", 0, QUrl::fromLocalFile(empty).toString(), false},
    };
    FakePortal portal(bus.address());
    for (const Case& c : cases) {
        answers.clear();
        // Without this the wait below would pass at once on the path left by the previous row.
        portal.request.clear();
        auto picker = makePicker();
        pick(*picker);
        QTRY_VERIFY_WITH_TIMEOUT(!portal.request.isEmpty(), 10000);
        QVariantMap results;
        // A null string leaves the key out of the results altogether.
        if (!c.uri.isNull())
            results.insert(QStringLiteral("uri"), c.uri);
        portal.respond(c.response, results);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), std::size_t(1), 10000);
        EXPECT_FALSE(answers[0].picture) << c.name;
        if (c.cancelled)
            EXPECT_FALSE(answers[0].error) << c.name;
        else
            EXPECT_EQ(answers[0].error, SystemScreenshotError::of(SystemScreenshotError::Code::noFrame))
                << c.name;
    }
}

// The portal may send the Response before the reply that names the request arrives.
TEST_F(PortalScreenshotTest, ResponseBeforeTheReplyIsHeard)
{
    FakePortal portal(bus.address());
    // Set before the pick, as the portal reads it while handling the call. The test sends no
    // Response of its own.
    portal.answerBeforeReply = 1;
    auto picker = makePicker();
    pick(*picker);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), std::size_t(1), 10000);
    EXPECT_FALSE(answers[0].picture);
    EXPECT_FALSE(answers[0].error);
}

TEST_F(PortalScreenshotTest, CancelClosesTheRequestAndDropsALateResponse)
{
    FakePortal portal(bus.address());
    const QString red = writePicture(QStringLiteral("red.png"), QImage(4, 4, QImage::Format_RGB32));
    auto picker = makePicker();
    pick(*picker);
    QTRY_VERIFY_WITH_TIMEOUT(!portal.request.isEmpty(), 10000);
    // A copy, because the second pick overwrites portal.request.
    const QString first = portal.request;
    picker->cancel();
    QTRY_COMPARE_WITH_TIMEOUT(portal.closed.size(), std::size_t(1), 10000);
    EXPECT_EQ(portal.closed[0], first);
    // The first request's late Response, then the answer to a second request on the same
    // connection: once the second has arrived, so has the first.
    std::vector<SystemPickerAnswer> second;
    // The second pick answers into a vector of its own, so an answer given to the wrong pick can
    // be told apart.
    picker->pick([&](SystemPickerAnswer a) { second.push_back(std::move(a)); });
    QTRY_VERIFY_WITH_TIMEOUT(portal.request != first, 10000);
    // Names a picture that would load: had the cancelled pick still been listening, its answer
    // would show in answers.
    portal.respondTo(first, 0, {{QStringLiteral("uri"), QUrl::fromLocalFile(red).toString()}});
    portal.respond(1);
    QTRY_COMPARE_WITH_TIMEOUT(second.size(), std::size_t(1), 10000);
    EXPECT_FALSE(second[0].picture);
    EXPECT_FALSE(second[0].error);
    EXPECT_TRUE(answers.empty());
}

TEST_F(PortalScreenshotTest, PortalLeavingTheBusIsAFailure)
{
    FakePortal portal(bus.address());
    auto picker = makePicker();
    pick(*picker);
    QTRY_VERIFY_WITH_TIMEOUT(!portal.request.isEmpty(), 10000);
    // The request is already open, so this is a loss in the middle of a pick, with no Response
    // ever to come.
    portal.leave();
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), std::size_t(1), 10000);
    EXPECT_FALSE(answers[0].picture);
    EXPECT_EQ(answers[0].error, SystemScreenshotError::of(SystemScreenshotError::Code::unavailable));
}

// A picker standing in for the program's own, which answers at once.
class ImmediatePicker final : public SystemPicker {
public:
    explicit ImmediatePicker(int& picks) : picks_(picks) {}
    void pick(Answer answer) override
    {
        ++picks_;
        answer(SystemPickerAnswer::cancelled());
    }
    // pick has given its answer by the time it returns, which leaves nothing to cancel.
    void cancel() override {}

private:
    // The count belongs to the test, since the factory gives the picker itself away.
    int& picks_;
};

// With no FakePortal made, nobody owns the portal's name. The fallback answers as cancelled, so a
// missing error shows that its answer was passed on.
TEST_F(PortalScreenshotTest, WithoutAPortalTheFallbackPicks)
{
    int picks = 0;
    auto picker = makePicker([&picks] { return std::make_unique<ImmediatePicker>(picks); });
    pick(*picker);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), std::size_t(1), 10000);
    EXPECT_EQ(picks, 1);
    EXPECT_FALSE(answers[0].error);

    // And without a fallback, the unavailable error.
    answers.clear();
    auto alone = makePicker();
    pick(*alone);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), std::size_t(1), 10000);
    EXPECT_EQ(answers[0].error, SystemScreenshotError::of(SystemScreenshotError::Code::unavailable));
}

} // namespace
