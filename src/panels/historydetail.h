#pragma once

#include "capture/photocanvas.h"
#include "documents/capturerecord.h"
#include "documents/markup.h"
#include "kit/iconcommand.h"

#include <QFileDialog>
#include <QImage>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QLabel;
class QStackedWidget;

namespace kelvaro {

class ActivityIndicator;
class AnimatedGIFView;
class CaptureLibrary;
class HistoryState;
class HistoryTextStrip;
class Pasteboard;
class ToolbarIcon;
class ToolbarMenu;
struct HistoryActions;

// The picture of the shown record as a card with its marks, scaled to fit inside 18-point
// side and 16-point top and bottom margins (small pictures are enlarged); a spinner while it
// loads and a line when it cannot be read.
// Marks that take long to draw are drawn off the GUI thread; the picture alone stands in
// meanwhile.
class HistoryPictureView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPictureView(QWidget* parent = nullptr);
    ~HistoryPictureView() override;

    void showLoading();
    void showFailed();
    void showPicture(const QImage& image, const std::vector<Markup>& marks);
    // Lets go of the picture and its scaled copies.
    void clear();
    // Where the card is drawn; empty when there is no picture.
    QRectF cardRect() const;
    bool isFailed() const { return failed_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    // Makes the card with its marks at the current size on a copy of the canvas, on a pool.
    void makeCard();
    void stopMaking();

    PhotoCanvas canvas_;
    std::vector<Markup> marks_;
    // The card being made, and how to stop it.
    std::optional<std::stop_source> making_;
    bool hasPicture_ = false;
    bool failed_ = false;
    ActivityIndicator* spinner_ = nullptr;
};

// The shown record: a header with its title, pixel size and commands, its picture (or its GIF
// playing), and the recognised-text strip below. Copies, pins and GIF saves run through the
// window's state, one at a time.
class HistoryDetail : public QWidget {
    Q_OBJECT
public:
    static constexpr int headerHeight = 54;

    HistoryDetail(CaptureLibrary& library, HistoryState& state, const HistoryActions& actions,
                  std::shared_ptr<Pasteboard> pasteboard, QWidget* parent);

    void refresh(const CaptureRecord& record);
    // The window closed: nothing large stays behind.
    void letGo();

    IconCommandGroups recordCommands(const CaptureRecord& record);
    // Copies the shown record or pins it; one output at a time.
    void output(bool asPin);
    // Asks where the shown GIF recording goes; one dialog at a time.
    void saveGIF();
    QFileDialog* gifDialog() const { return gifDialog_; }

    ToolbarIcon* markupButton() const { return markupButton_; }
    ToolbarIcon* copyButton() const { return copyButton_; }
    ToolbarIcon* favoriteButton() const { return favoriteButton_; }
    ToolbarMenu* recordMenu() const { return recordMenu_; }
    // The picture (or GIF) under the header, across the pane's width.
    QWidget* previewArea() const;
    HistoryPictureView* pictureView() const { return picture_; }
    AnimatedGIFView* gifView() const { return gifView_; }
    HistoryTextStrip* textStrip() const { return strip_; }
    QString title() const;
    QString size() const;

private:
    const CaptureRecord* shownRecord() const;

    CaptureLibrary& library_;
    HistoryState& state_;
    const HistoryActions& actions_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::optional<QUuid> shownID_;

    QLabel* title_ = nullptr;
    QLabel* size_ = nullptr;
    ToolbarIcon* markupButton_ = nullptr;
    ToolbarIcon* copyButton_ = nullptr;
    ToolbarIcon* favoriteButton_ = nullptr;
    ToolbarMenu* recordMenu_ = nullptr;
    QStackedWidget* preview_ = nullptr;
    HistoryPictureView* picture_ = nullptr;
    QWidget* gifPage_ = nullptr;
    AnimatedGIFView* gifView_ = nullptr;
    QLabel* gifNote_ = nullptr;
    HistoryTextStrip* strip_ = nullptr;
    QPointer<QFileDialog> gifDialog_;
    std::optional<QUuid> shownGIFData_; // the record whose GIF data the view holds
};

} // namespace kelvaro
