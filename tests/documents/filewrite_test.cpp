/*
 * Checks that writing a file replaces its content as a whole, and that failures carry a message
 * fit for the user. The first test writes twice to one path in a temporary folder and then looks
 * at content, mode and leftovers. The second provokes a real error and then builds errors directly
 * from error codes.
 */
#include "documents/filewrite.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>

using namespace kelvaro;

namespace {

// Returns empty bytes if the file cannot be opened, so compare the result with content that is not
// empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Chinese for the user: no word of the system's English.
bool hasLatinLetters(const QString& text)
{
    for (QChar c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return true;
    return false;
}

} // namespace

TEST(FileWrite, ReplacesTheFileWholeAndKeepsItsPermissions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("shot.png");
    // Much longer than the second content, so an overwrite without truncation would leave a
    // visible tail.
    writeFileAtomically(path, QByteArray(100'000, 'a'));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    writeFileAtomically(path, "new");
    EXPECT_EQ(contents(path), QByteArray("new"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask removes the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Hidden files are listed too, since a staged file may have a dot name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"shot.png"})
        << "nothing staged is left";
}

TEST(FileWrite, AFailureSpeaksChineseAndNamesTheCommonCauses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    try {
        writeFileAtomically(dir.filePath("missing/shot.png"), "x");
        FAIL() << "wrote into a folder that does not exist";
    } catch (const FileWriteError& e) {
        EXPECT_EQ(e.error(), ENOENT);
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("无法写入文件：文件夹不存在。"));
    }

    // Codes with the same remedy share a text; EIO stands for codes without their own.
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {EACCES, "无法写入文件：没有写入这个位置的权限。"},
        {EPERM, "无法写入文件：没有写入这个位置的权限。"},
        {ENOSPC, "无法写入文件：磁盘空间不足。"},
        {EDQUOT, "无法写入文件：磁盘空间不足。"},
        {EROFS, "无法写入文件：这个位置是只读的。"},
        {ENOTDIR, "无法写入文件：文件夹不存在。"},
        {EIO, "无法写入文件，请换个位置再试。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileWriteError(c.error).description(), QString::fromUtf8(c.text)) << c.error;
        EXPECT_FALSE(hasLatinLetters(QString::fromUtf8(FileWriteError(c.error).what()))) << c.error;
    }
}
