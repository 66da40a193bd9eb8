/*
 * Puts different kinds of file content at a settings path, runs the check on it, and compares four
 * things: the outcome, the number of warnings logged, whether a value can still be read through
 * QSettings, and where the original bytes are afterwards. Each row works in its own temporary
 * folder, so rows cannot affect one another through the disk. Warnings reach the test through a
 * list shared with a process-wide Qt message handler, which is installed just around the check.
 */
#include "platform/settingsfile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace kelvaro;

namespace {

// A Qt message handler is a plain function pointer, so the lambda that fills this list cannot
// capture anything; the list has to be reachable without state.
QStringList& warnings()
{
    static QStringList lines;
    return lines;
}

// Empties the shared list and swaps the handler for as long as the object lives. Messages of other
// types are dropped meanwhile. Copying is deleted because a second destructor would put the old
// handler back a second time.
class LoggedWarnings {
public:
    LoggedWarnings()
    {
        warnings().clear();
        previous_ =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type == QtWarningMsg)
                    warnings() << text;
            });
    }
    ~LoggedWarnings() { qInstallMessageHandler(previous_); }
    LoggedWarnings(const LoggedWarnings&) = delete;
    LoggedWarnings& operator=(const LoggedWarnings&) = delete;

private:
    QtMessageHandler previous_;
};

// The fixed seed gives the same bytes on each run, so a failing row can be repeated.
QByteArray randomBytes(int size)
{
    QByteArray data(size, '\0');
    QRandomGenerator generator(7);
    for (char& c : data)
        c = char(generator.bounded(256));
    return data;
}

// A file that cannot be opened gives the same empty array as an empty file, so a missing file
// still fails a comparison with real content.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(SettingsFile, OnlyAFileTheProgramCouldHaveWrittenIsReadAndNothingElseIsLost)
{
    const QByteArray good = "[General]\nAppearance=dark\nReduceMotion=true\n";
    // The hot keys' value far past anything the program writes, in an otherwise good file.
    const QByteArray oversized =
        good + "ShortcutOverrides=@ByteArray(" + QByteArray(settingsfile::maxBytes, 'a') + ")\n";
    struct Case {
        const char* name;
        QByteArray content; // null: no file; "fifo": a named pipe
        settingsfile::Outcome outcome;
        int loggedLines;
        bool appearanceRead; // QSettings then reads Appearance=dark
    };
    // In the format error row the broken header comes last, so Appearance above it is still read
    // although the outcome is unparsable. Random bytes are unparsable at 4096 bytes but moved
    // aside at one byte over the limit: there the size decides.
    const Case cases[] = {
        {"absent", QByteArray(), settingsfile::Outcome::absent, 0, false},
        {"good", good, settingsfile::Outcome::read, 0, true},
        {"random 4 KB", randomBytes(4096), settingsfile::Outcome::unparsable, 1, false},
        {"format error", good + "[Hot keys\n", settingsfile::Outcome::unparsable, 1, true},
        {"oversized", oversized, settingsfile::Outcome::movedAside, 1, false},
        {"random, oversized", randomBytes(int(settingsfile::maxBytes) + 1), settingsfile::Outcome::movedAside,
         1, false},
        {"fifo", "fifo", settingsfile::Outcome::movedAside, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        const QString path = temp.path() + "/Kelvaro.conf";
        if (c.content == "fifo") {
            // Opening a pipe for reading normally waits for a writer, and there is none here, so a
            // check that simply opened the path would hang.
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (!c.content.isNull()) {
            // The file closes at the end of this branch, which flushes the bytes before the check
            // looks at them.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        {
            // The block ends before QSettings opens the path, so nothing it logs is counted.
            LoggedWarnings logged;
            EXPECT_EQ(settingsfile::check(path), c.outcome);
            EXPECT_EQ(warnings().size(), c.loggedLines) << warnings().join(u'\n').left(300).toStdString();
        }
        if (c.content != "fifo") {
            EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("Appearance").toString() == "dark",
                      c.appearanceRead);
        }
        // A refused file is kept whole beside the settings, which start from the defaults.
        if (c.outcome == settingsfile::Outcome::movedAside) {
            EXPECT_FALSE(QFile::exists(path));
            if (c.content != "fifo") {
                EXPECT_EQ(readAll(path + ".refused"), c.content);
            }
        } else if (!c.content.isNull()) {
            EXPECT_EQ(readAll(path), c.content);
        }
    }
}
