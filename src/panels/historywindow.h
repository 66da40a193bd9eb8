#pragma once

#include "capture/photocanvas.h"
#include "documents/capturerecord.h"
#include "documents/markup.h"
#include "kit/iconcommand.h"
#include "panels/historyinteraction.h"

#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVariantAnimation;
class QStackedWidget;

namespace kelvaro {

class ActivityIndicator;
class AnimatedGIFView;
class CaptureLibrary;
class CaptureSearchField;
class Pasteboard;
class ReadOnlyText;
class StatusRecordList;
class ToolbarIcon;
class ToolbarMenu;

// The picture of the shown record as a card with its marks, scaled to fit inside 18-point
// side and 16-point top and bottom margins (small pictures are enlarged); a spinner while it
// loads and a line when it cannot be read.
class HistoryPictureView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPictureView(QWidget* parent = nullptr);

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
    PhotoCanvas canvas_;
    std::vector<Markup> marks_;
    bool hasPicture_ = false;
    bool failed_ = false;
    ActivityIndicator* spinner_ = nullptr;
};

// The history window's content: header with the capture commands, the sidebar with search,
// type filter, favourites and the record list, the shown record's detail pane with its
// commands and recognised text, the status bar, and the sheet that confirms a move to the
// Trash. Everything it shows comes from the library and the program's HistoryInteraction.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize windowSize{880, 598};
    static constexpr QSize minimumContentSize{670, 415};

    struct Actions {
        std::function<void(CaptureMode)> capture;
        std::function<void(MarkupTool)> captureForMarkup;
        std::function<void()> captureText;
        std::function<void()> pickColor;
        std::function<void(const CaptureRecord&, const QImage&)> edit;
        std::function<void(const QImage&)> pin;
        std::function<void()> openFolder;
    };

    HistoryWindow(CaptureLibrary& library, HistoryInteraction& interaction, Actions actions,
                  std::shared_ptr<Pasteboard> pasteboard, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // The record the detail pane shows; null when none matches.
    const CaptureRecord* shownRecord() const;
    const std::vector<const CaptureRecord*>& listedRecords() const;

    CaptureSearchField* searchField() const { return search_; }
    StatusRecordList* recordList() const { return list_; }
    ToolbarMenu* typeMenu() const { return typeMenu_; }
    ToolbarIcon* favoritesButton() const { return favoritesButton_; }
    ToolbarMenu* captureMenu() const { return captureMenu_; }
    ToolbarIcon* markupButton() const { return markupButton_; }
    ToolbarIcon* copyButton() const { return copyButton_; }
    ToolbarIcon* favoriteButton() const { return favoriteButton_; }
    ToolbarMenu* recordMenu() const { return recordMenu_; }
    ToolbarIcon* ocrToggle() const { return ocrToggle_; }
    ToolbarIcon* ocrTrailingButton() const { return ocrTrailing_; }
    HistoryPictureView* pictureView() const { return picture_; }
    AnimatedGIFView* gifView() const { return gifView_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QWidget* statusBar() const { return statusBar_; }
    QDialog* removalSheet() const { return sheet_; }
    QString detailTitle() const;
    QString detailSize() const;
    QString ocrStateText() const;
    ReadOnlyText* ocrText() const { return ocrTextView_; }
    QWidget* ocrStrip() const { return ocrStrip_; }
    // Whether the recognised-text strip is expanding or collapsing now.
    bool isStripAnimating() const;

    IconCommandGroups captureCommands();
    IconCommandGroups typeCommands();
    IconCommandGroups recordCommands(const CaptureRecord& record);

    // Copies the shown record or pins it; one output at a time.
    void output(bool asPin);
    // Asks where the shown GIF recording goes; one dialog at a time.
    void saveGIF();
    QFileDialog* gifDialog() const { return gifDialog_; }

signals:
    // An output or a GIF save has ended (for tests).
    void outputFinished();
    // The window was closed (it is only hidden).
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void refreshDetail(const CaptureRecord* record);
    void refreshStatusBar(const CaptureRecord* record);
    // Eases the strip from `from` points high to its new height, unless motion is reduced.
    void animateStrip(int from);
    void refreshSheet();
    void load(const QUuid& id, bool withGIF, HistoryInteraction::Answer answer);
    void copyOCRText();
    void applyColors();

    CaptureLibrary& library_;
    HistoryInteraction& interaction_;
    Actions actions_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::vector<const CaptureRecord*> matching_;

    QStackedWidget* content_ = nullptr;
    QStackedWidget* detailArea_ = nullptr;
    QLabel* title_ = nullptr;
    ToolbarMenu* captureMenu_ = nullptr;
    CaptureSearchField* search_ = nullptr;
    ToolbarMenu* typeMenu_ = nullptr;
    ToolbarIcon* favoritesButton_ = nullptr;
    StatusRecordList* list_ = nullptr;

    QLabel* detailTitle_ = nullptr;
    QLabel* detailSize_ = nullptr;
    ToolbarIcon* markupButton_ = nullptr;
    ToolbarIcon* copyButton_ = nullptr;
    ToolbarIcon* favoriteButton_ = nullptr;
    ToolbarMenu* recordMenu_ = nullptr;
    QStackedWidget* preview_ = nullptr;
    HistoryPictureView* picture_ = nullptr;
    QWidget* gifPage_ = nullptr;
    AnimatedGIFView* gifView_ = nullptr;
    QLabel* gifNote_ = nullptr;
    QWidget* ocrStrip_ = nullptr;
    QPointer<QVariantAnimation> stripAnimation_;
    ToolbarIcon* ocrToggle_ = nullptr;
    ToolbarIcon* ocrTrailing_ = nullptr;
    ReadOnlyText* ocrTextView_ = nullptr;
    QLabel* ocrState_ = nullptr;

    QWidget* statusBar_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    ToolbarIcon* retrySave_ = nullptr;

    QPointer<QDialog> sheet_;
    QPointer<QFileDialog> gifDialog_;
    std::optional<QUuid> shownGIFData_; // the record whose GIF data the view holds
    bool closing_ = false;
};

} // namespace kelvaro
