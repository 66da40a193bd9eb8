/*
 * Checks clipboard writes through SystemPasteboard, judged by what QGuiApplication's clipboard
 * then holds, and through FakePasteboard, which shows its last item itself. Each item is moved
 * into write, whose result tells whether it was taken. The replacing check is a shared function,
 * so the X11 test can repeat it and then ask about ownership too.
 */
#include "platform/pasteboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

#include <atomic>

using namespace kelvaro;

namespace {

std::unique_ptr<QMimeData> textItem(const QString& text)
{
    auto item = std::make_unique<QMimeData>();
    item->setText(text);
    return item;
}

void expectWriteReplacesContents()
{
    SystemPasteboard pasteboard;
    auto png = std::make_unique<QMimeData>();
    png->setData(pasteboardtype::png, QByteArray("png"));
    ASSERT_TRUE(pasteboard.write(std::move(png)));
    // This item has text alone, so a PNG left from the first write would show as an extra format
    // below.
    ASSERT_TRUE(pasteboard.write(textItem(QStringLiteral("rgb(255, 95, 87)"))));
    const QMimeData* held = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->formats(), QStringList({"text/plain"}));
    EXPECT_EQ(held->text(), QStringLiteral("rgb(255, 95, 87)"));
}

} // namespace

TEST(SystemPasteboard, WriteReplacesTheClipboard)
{
    expectWriteReplacesContents();
}

TEST(SystemPasteboard, RefusesWritesOffTheGuiThread)
{
    SystemPasteboard pasteboard;
    ASSERT_TRUE(pasteboard.write(textItem(QStringLiteral("kept"))));
    // Starts as true, so the false expected below can only come from the worker's write.
    std::atomic<bool> written{true};
    QThread* worker = QThread::create([&] { written = pasteboard.write(textItem(QStringLiteral("lost"))); });
    worker->start();
    // The worker must have ended before it is deleted and before the flag is read.
    worker->wait();
    delete worker;
    EXPECT_FALSE(written);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

TEST(FakePasteboard, KeepsTheLastWriteAndCanRefuse)
{
    FakePasteboard pasteboard;
    EXPECT_EQ(pasteboard.contents(), nullptr);
    EXPECT_TRUE(pasteboard.write(textItem("a")));
    EXPECT_EQ(pasteboard.contents()->text(), "a");
    pasteboard.setRefusing(true);
    EXPECT_FALSE(pasteboard.write(textItem("b")));
    // Like the system clipboard, a refused write has already cleared it.
    EXPECT_EQ(pasteboard.contents(), nullptr);
    EXPECT_EQ(pasteboard.writeCount(), 2);
}

// On a real X server the process must own the CLIPBOARD selection after a write.
TEST(X11SystemPasteboard, WriteOwnsTheSelection)
{
    expectWriteReplacesContents();
    EXPECT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
}
