#pragma once

#include "documents/capturerecord.h"
#include "kit/iconcommand.h"
#include "panels/capturerecordlist.h"

#include <QImage>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;

namespace kelvaro {

class CaptureLibrary;
class CaptureSearchField;
class Pasteboard;
class ToolbarIcon;

// The utility commands of the status panel's header menu, in menu order.
enum class StatusUtility {
    display,
    systemScreenshot,
    folder,
    closePins,
    recordingSettings,
    shortcutSettings,
    about,
    quit
};

namespace statusutility {
QString title(StatusUtility utility);
const char* symbol(StatusUtility utility);
// The menu's groups. X11 has no screen-recording permission: recordingSettings is not offered.
QList<QList<StatusUtility>> menuGroups();
} // namespace statusutility

// The content of the status popover: brand header with the utility menu, the capture strip,
// search with the recent / favourites switch, the recent records and a feedback line. Built
// anew for every opening. What it cannot do itself goes out through its signals; it copies
// and pins records itself and toggles favourites in the library.
class StatusPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize panelSize{340, 420};

    // Opens a pin of a picture. It outlives the panel: a pin asked for just before the
    // popover closed still opens.
    using Pin = std::function<void(const QImage&)>;

    // `keyboardHints`: the label ("⇧⌘A") of the hot key bound now for each capture mode
    // that has one.
    StatusPanel(CaptureLibrary& library, std::map<CaptureMode, QString> keyboardHints,
                std::shared_ptr<Pasteboard> pasteboard, Pin pin, QWidget* parent = nullptr);
    ~StatusPanel() override;

    QString query() const;
    void setQuery(const QString& query);
    bool favoritesOnly() const { return favoritesOnly_; }
    void setFavoritesOnly(bool on);
    bool isWorking() const { return working_; }
    std::optional<QString> feedback() const { return feedback_; }
    bool feedbackIsError() const { return feedbackIsError_; }

    // The records listed now, newest first.
    const std::vector<CaptureRecord>& shownRecords() const;
    QString emptyText() const;
    CaptureRecordList* recordList() const { return list_; }
    CaptureSearchField* searchField() const { return search_; }
    // The capture button of a mode of the strip; null for display.
    ToolbarIcon* captureButton(CaptureMode mode) const;
    // The text its tooltip shows: the title, with the hot key when one is bound.
    QString captureTooltip(CaptureMode mode) const;
    IconCommandGroups utilityGroups();
    // The context commands of one record.
    QList<IconCommand> recordCommands(const CaptureRecord& record);
    // Copies the record, or makes its pin picture and hands it to the pin; ignored while busy.
    // Either finishes when the panel is deleted meanwhile.
    void output(const CaptureRecord& record, bool asPin);

signals:
    void captureRequested(kelvaro::CaptureMode mode);
    void openHistoryRequested(const QString& query, bool favoritesOnly);
    void previewRequested(const QUuid& id);
    void removeRequested(const QUuid& id);
    void utilityRequested(kelvaro::StatusUtility utility);
    // An output has ended (for tests and benchmarks).
    void outputFinished();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void setFeedback(std::optional<QString> text, bool isError);
    void finishOutput(std::optional<QString> error, bool showSuccess, const QString& success);
    void applyColors();

    CaptureLibrary& library_;
    std::map<CaptureMode, QString> hints_;
    std::shared_ptr<Pasteboard> pasteboard_;
    Pin pin_;
    bool favoritesOnly_ = false;
    bool working_ = false;
    std::optional<QString> feedback_;
    bool feedbackIsError_ = false;

    CaptureSearchField* search_ = nullptr;
    CaptureRecordList* list_ = nullptr;
    ToolbarIcon* recentButton_ = nullptr;
    ToolbarIcon* favoritesButton_ = nullptr;
    QLabel* brandTitle_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* feedbackLabel_ = nullptr;
    std::map<CaptureMode, ToolbarIcon*> captureButtons_;
    QPointer<QMenu> contextMenu_;
};

} // namespace kelvaro
