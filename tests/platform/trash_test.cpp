/*
 * Moves real folders into a trash built under a temporary folder and inspects the result on disk.
 * A moved item has two halves, the content under files/ and a description of the same name under
 * info/, and the tests check that they stay in step. Names already taken get a numbered suffix,
 * and a refused move must leave the source in place and no description behind. The last test
 * changes the process environment and restores it before it ends.
 */
#include "platform/freedesktoptrash.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

using namespace kelvaro;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class TrashTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    QString trashFolder() const { return temp.path() + "/data/Trash"; }

    // Builds a capture folder with one small file and returns its path. It can be called again
    // with the same name once the earlier folder has been moved away. The file is closed on
    // return, so its content is on disk before the move.
    QString makeItem(const QString& name)
    {
        const QString dir = temp.path() + "/captures/" + name;
        QDir().mkpath(dir);
        QFile f(dir + "/record.json");
        f.open(QIODevice::WriteOnly);
        f.write("{}");
        return dir;
    }
};

TEST_F(TrashTest, MovesAFolderAndRecordsWhereItCameFrom)
{
    FreedesktopTrash trash(trashFolder());
    // The space, the percent sign and the non-ASCII letters each need percent-encoding in the info
    // file; a bare % would be misread when the path is decoded.
    const QString item = makeItem(QStringLiteral("A B%文件"));
    // The recorded date has whole seconds only. A move at 12:00:05.7 is written as 12:00:05, which
    // would be earlier than an exact start time; one second of slack keeps the comparison true.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    trash.moveToTrash(item);

    EXPECT_FALSE(QFileInfo::exists(item));
    EXPECT_EQ(readAll(trashFolder() + QStringLiteral("/files/A B%文件/record.json")), QByteArray("{}"));
    // The trash folder must not be readable by the group or by others.
    EXPECT_EQ(QFileInfo(trashFolder()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    const QList<QByteArray> lines =
        readAll(trashFolder() + QStringLiteral("/info/A B%文件.trashinfo")).split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "[Trash Info]");
    ASSERT_TRUE(lines[1].startsWith("Path="));
    // Skips the 5 characters of "Path=" and decodes the rest, which must give back the original
    // absolute path.
    EXPECT_EQ(QUrl::fromPercentEncoding(lines[1].mid(5)), item);
    EXPECT_FALSE(lines[1].contains(' ')) << "the path is percent-encoded";
    ASSERT_TRUE(lines[2].startsWith("DeletionDate="));
    // Skips the 13 characters of "DeletionDate=".
    const QDateTime deleted =
        QDateTime::fromString(QString::fromLatin1(lines[2].mid(13)), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    EXPECT_TRUE(deleted.isValid());
    EXPECT_GE(deleted, before);
}

TEST_F(TrashTest, SameNameTwiceKeepsBothItems)
{
    FreedesktopTrash trash(trashFolder());
    trash.moveToTrash(makeItem("X"));
    trash.moveToTrash(makeItem("X"));
    // An entry in files/ without its info file (left by another program) is not replaced either.
    QDir().mkpath(trashFolder() + "/files/X.3");
    trash.moveToTrash(makeItem("X"));

    // The first X keeps its name and the second becomes X.2. The third finds X.2 used and X.3
    // occupied, so it becomes X.4.
    EXPECT_EQ(QDir(trashFolder() + "/files").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"X", "X.2", "X.3", "X.4"}));
    // Digits sort before letters, hence X.trashinfo comes last. There is no X.3.trashinfo: trying
    // that name left no description behind.
    EXPECT_EQ(QDir(trashFolder() + "/info").entryList(QDir::Files, QDir::Name),
              (QStringList{"X.2.trashinfo", "X.4.trashinfo", "X.trashinfo"}));
    // Had the item been moved into the occupied folder, it would show up in here.
    EXPECT_TRUE(QDir(trashFolder() + "/files/X.3").isEmpty());
}

TEST_F(TrashTest, RefusedMoveThrowsAndChangesNothing)
{
    FreedesktopTrash trash(trashFolder());
    EXPECT_THROW(trash.moveToTrash(temp.path() + "/captures/missing"), TrashError);
    EXPECT_THROW(trash.moveToTrash(QStringLiteral("relative/path")), TrashError);

    // The Trash cannot be made where a file is in the way.
    const QString item = makeItem("Y");
    // A regular file stands where a parent folder is needed, so no folder can be created below it.
    QFile blocker(temp.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    FreedesktopTrash blocked(temp.path() + "/blocked/Trash");
    EXPECT_THROW(blocked.moveToTrash(item), TrashError);
    EXPECT_TRUE(QFileInfo(item).isDir());

    // A folder cannot go into itself; the reserved info file is taken back.
    FreedesktopTrash inside(item + "/Trash");
    EXPECT_THROW(inside.moveToTrash(item), TrashError);
    EXPECT_TRUE(QFileInfo(item + "/record.json").isFile());
    EXPECT_TRUE(QDir(item + "/Trash/info").isEmpty());
}

TEST_F(TrashTest, HomeTrashFollowsTheDataHome)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(temp.path() + "/xdg"));
    EXPECT_EQ(FreedesktopTrash::homeTrashFolder(), temp.path() + "/xdg/Trash");
    qputenv("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(FreedesktopTrash::homeTrashFolder(), QDir::homePath() + "/.local/share/Trash");
    // A null array means the variable was not set, which differs from set but empty; writing an
    // empty value back would leave it defined for later tests.
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
}

} // namespace
