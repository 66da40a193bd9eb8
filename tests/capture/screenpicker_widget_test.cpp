#include "capture/screenpicker.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QListWidget>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace kelvaro;

namespace {

TEST(WidgetScreenPicker, ScreensThenWindowsEachWindowCutFromItsScreensPicture)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect geometry = screen->geometry();
    // A picture at twice the screen's points, blue where the window is.
    QImage picture(geometry.size() * 2, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        p.fillRect(QRect(200, 100, 300, 200), Qt::blue);
    }
    SelectableWindow window;
    window.windowId = 7;
    window.frame = Rect(geometry.x() + 100, geometry.y() + 50, 150, 100);
    window.ownTitle = QStringLiteral("编辑器");
    const std::vector<PickerCandidate> candidates =
        OwnScreenPicker::candidates({CaptureBackdrop{screen, picture, Rect()}}, {window});
    ASSERT_EQ(candidates.size(), 2u);
    // Named in the program's words and by its size, not by the X output's name.
    EXPECT_EQ(candidates[0].title,
              QStringLiteral("屏幕 1（%1 × %2）").arg(geometry.width()).arg(geometry.height()));
    EXPECT_EQ(candidates[0].thumbnail, picture);
    EXPECT_EQ(candidates[1].title, QStringLiteral("编辑器"));
    EXPECT_EQ(candidates[1].thumbnail.size(), QSize(300, 200));
    EXPECT_EQ(candidates[1].thumbnail.pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(candidates[1].thumbnail.pixelColor(299, 199), QColor(Qt::blue));
    ASSERT_TRUE(std::holds_alternative<SelectableWindow>(candidates[1].target));
}

std::vector<PickerCandidate> twoCandidates()
{
    SelectableWindow window;
    window.ownTitle = QStringLiteral("终端");
    return {{QStringLiteral("屏幕 1"), QImage(), QPointer<QScreen>(QGuiApplication::primaryScreen())},
            {QStringLiteral("终端"), QImage(), window}};
}

TEST(WidgetScreenPicker, ReturnOrDoubleClickChoosesEscapeOrCloseCancelsOnce)
{
    enum class Gesture { returnKey, doubleClick, escape, close };
    for (Gesture gesture : {Gesture::returnKey, Gesture::doubleClick, Gesture::escape, Gesture::close}) {
        SCOPED_TRACE(int(gesture));
        ScreenPickerWindow window(twoCandidates());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QSignalSpy chosen(&window, &ScreenPickerWindow::chosen);
        QSignalSpy cancelled(&window, &ScreenPickerWindow::cancelled);
        window.list().setCurrentRow(1);
        switch (gesture) {
        case Gesture::returnKey:
            QTest::keyClick(&window.list(), Qt::Key_Return);
            break;
        case Gesture::doubleClick: {
            const QPoint at = window.list().visualItemRect(window.list().item(1)).center();
            // A double click is a press, a release, then the double-click press.
            QTest::mouseClick(window.list().viewport(), Qt::LeftButton, Qt::NoModifier, at);
            QTest::mouseDClick(window.list().viewport(), Qt::LeftButton, Qt::NoModifier, at);
            break;
        }
        case Gesture::escape:
            QTest::keyClick(&window.list(), Qt::Key_Escape);
            break;
        case Gesture::close:
            window.close();
            break;
        }
        window.close(); // a close after the answer answers nothing more
        const bool chooses = gesture == Gesture::returnKey || gesture == Gesture::doubleClick;
        ASSERT_EQ(chosen.size(), chooses ? 1 : 0);
        EXPECT_EQ(cancelled.size(), chooses ? 0 : 1);
        if (chooses) {
            EXPECT_EQ(chosen[0][0].toInt(), 1);
        }
    }
}

// The chosen tile shows its picture in its own colours, framed, under the program's title.
TEST(WidgetScreenPicker, TheChosenTileIsFramedNotTinted)
{
    const QColor colour(200, 60, 40);
    QImage picture(QSize(400, 250), QImage::Format_ARGB32_Premultiplied);
    picture.fill(colour);
    std::vector<PickerCandidate> candidates = twoCandidates();
    candidates[0].thumbnail = picture;
    candidates[1].thumbnail = picture;
    ScreenPickerWindow window(candidates);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("霁图 · 系统选屏截图"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.list().setCurrentRow(1);
    const QImage shown = window.list().viewport()->grab().toImage();
    const double ratio = shown.devicePixelRatio();
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        const QRect item = window.list().visualItemRect(window.list().item(row));
        // Inside the picture, whatever the item's margins.
        const QPoint inside(item.center().x(), item.top() + ScreenPickerWindow::thumbnailSize.height() / 2);
        EXPECT_EQ(shown.pixelColor(inside * ratio), colour);
    }
    // Only the chosen tile has a frame in the selection colour around its picture.
    const QColor highlight = window.list().palette().color(QPalette::Active, QPalette::Highlight);
    const auto framed = [&](int row) {
        const QRect item = window.list().visualItemRect(window.list().item(row));
        for (int y = item.top(); y <= item.bottom(); ++y)
            for (int x = item.left(); x <= item.right(); ++x)
                if (shown.pixelColor(QPoint(x, y) * ratio) == highlight)
                    return true;
        return false;
    };
    EXPECT_TRUE(framed(1));
    EXPECT_FALSE(framed(0));
}

// The chosen tile's frame sits on the tile with the focus and clear of its title; a lighter
// frame follows the pointer, on the hovered tile alone.
TEST(WidgetScreenPicker, FramesMarkTheFocusedAndTheHoveredTileClearOfTheTitle)
{
    const QColor colour(40, 160, 90);
    QImage picture(QSize(400, 250), QImage::Format_ARGB32_Premultiplied);
    picture.fill(colour);
    std::vector<PickerCandidate> candidates = twoCandidates();
    candidates.push_back(candidates.back());
    for (PickerCandidate& c : candidates)
        c.thumbnail = picture;
    ScreenPickerWindow window(candidates);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QListWidget& list = window.list();
    QWidget* viewport = list.viewport();
    const QColor background = viewport->palette().color(QPalette::Base);
    QImage shown;
    const auto look = [&] { shown = viewport->grab().toImage(); };
    const auto at = [&](int x, int y) { return shown.pixelColor(QPoint(x, y) * shown.devicePixelRatio()); };
    // The rows of a tile holding the frame's colour (the selection colour, or lighter): blue
    // over the green picture, the white ground and the grey title.
    const auto frameRows = [&](int row) {
        const QRect item = list.visualItemRect(list.item(row));
        std::vector<int> rows;
        for (int y = item.top(); y <= item.bottom(); ++y)
            for (int x = item.left(); x <= item.right(); ++x)
                if (const QColor c = at(x, y); c.blue() - c.red() > 40 && c.blue() > c.green()) {
                    rows.push_back(y);
                    break;
                }
        return rows;
    };
    const auto framed = [&](int row) { return !frameRows(row).empty(); };

    list.setCurrentRow(1);
    look();
    EXPECT_FALSE(framed(0));
    ASSERT_TRUE(framed(1));
    EXPECT_FALSE(framed(2));
    // Clear rows between the frame's lowest row and the title's first ink.
    const QRect item = list.visualItemRect(list.item(1));
    const int frameBottom = frameRows(1).back();
    int inkTop = -1;
    for (int y = frameBottom + 1; y <= item.bottom() && inkTop < 0; ++y)
        for (int x = item.left(); x <= item.right(); ++x)
            if (at(x, y) != background) {
                inkTop = y;
                break;
            }
    ASSERT_GE(inkTop, 0) << "the title is shown";
    EXPECT_GE(inkTop - frameBottom - 1, 5) << "frame ends at " << frameBottom << ", title starts at " << inkTop;

    // Ctrl with an arrow moves the focus, and the choice with it: Return takes that tile.
    QTest::keyClick(&list, Qt::Key_Right, Qt::ControlModifier);
    ASSERT_EQ(list.currentRow(), 2);
    look();
    EXPECT_FALSE(framed(1));
    EXPECT_TRUE(framed(2));
    // Ctrl+click cannot leave the focused tile unchosen.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, list.visualItemRect(list.item(2)).center());
    look();
    EXPECT_TRUE(framed(2));

    // The pointer over the first tile frames it lightly; moved on, the frame goes with it.
    QTest::mouseMove(viewport, list.visualItemRect(list.item(0)).center());
    look();
    EXPECT_TRUE(framed(0));
    EXPECT_FALSE(framed(1));
    QTest::mouseMove(viewport, list.visualItemRect(list.item(1)).center());
    look();
    EXPECT_FALSE(framed(0));
    EXPECT_TRUE(framed(1));
    // Off the list, no tile is hovered.
    QTest::mouseMove(&window, QPoint(window.width() / 2, window.height() - 4));
    look();
    EXPECT_FALSE(framed(0));
    EXPECT_FALSE(framed(1));
    EXPECT_TRUE(framed(2));

    QSignalSpy chosen(&window, &ScreenPickerWindow::chosen);
    QTest::keyClick(&list, Qt::Key_Return);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0][0].toInt(), 2);
}

} // namespace
