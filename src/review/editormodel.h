#pragma once

#include "documents/capturelibrary.h"
#include "documents/capturerecord.h"
#include "documents/capturerecordoutput.h"
#include "documents/markup.h"
#include "documents/markuphistory.h"
#include "documents/markupoptions.h"
#include "platform/schedule.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

namespace kelvaro {

class Pasteboard;

// The state and the outputs of one markup editor window: the unmarked image of a stored
// capture, its marks with undo and redo, the tool and its options, and the one status line.
// Every change of the marks goes through add, replace, undo or redo, which publish it and
// write the marks back to the record at once. GUI thread only; rendering, encoding and file
// writing of an output run on a pool.
class EditorModel : public QObject {
    Q_OBJECT

public:
    // Asks where a PNG goes, as a dialog of `parent`, without blocking; `done` gets the path,
    // or none when the user cancelled.
    using ChoosePngLocation = std::function<void(const QString& suggestedName, QWidget* parent,
                                                 std::function<void(std::optional<QString>)> done)>;
    // Hands a finished picture to the program, which pins it on screen.
    using Pin = std::function<void(const QImage&)>;

    struct Services {
        std::shared_ptr<Pasteboard> pasteboard;
        ChoosePngLocation choosePngLocation;
        // Today's date for the proposed file name; the system clock when unset.
        std::function<QDateTime()> now;
        // Where outputs render and encode; the library's user-initiated pool when null.
        QThreadPool* pool = nullptr;
        // When notices go; a timer when unset.
        Schedule schedule;
    };

    static constexpr int undoLimit = 60;
    static constexpr int noticeMilliseconds = 3000;

    EditorModel(const CaptureRecord& record, QImage image, CaptureLibrary& library, Pin onPin,
                Services services, QObject* parent = nullptr);
    ~EditorModel() override;

    const QUuid& id() const { return id_; }
    const QImage& image() const { return image_; }
    CaptureMode mode() const { return mode_; }
    const std::optional<QString>& source() const { return source_; }
    CaptureLibrary* library() const { return library_; }

    // The editor window: parent of the save dialog. Set by whoever makes the window.
    QWidget* window() const { return window_; }
    void setWindow(QWidget* window) { window_ = window; }

    // The drawing tool; none is the selection mode.
    std::optional<MarkupTool> tool() const { return tool_; }
    void setTool(std::optional<MarkupTool> tool);

    MarkupOptionsStore& toolOptions() { return *toolOptions_; }
    const MarkupOptionsStore& toolOptions() const { return *toolOptions_; }

    const MarkupHistory& history() const { return history_; }
    const std::vector<Markup>& marks() const { return history_.marks(); }

    // Written by the window from key presses and releases and from the mouse events' flags.
    bool shiftHeld() const { return shiftHeld_; }
    void setShiftHeld(bool held);

    bool busy() const { return busy_; }
    const std::optional<QString>& status() const { return status_; }
    bool isError() const { return isError_; }

    // "1440 × 900 px".
    QString dimensions() const;
    // Whether the library still holds the record.
    bool stored() const;

    // The central edits of the marks: each publishes historyChanged and writes the marks to
    // the record. `replace` records nothing (and returns false) when the index or original no
    // longer match or the replacement is the same mark.
    void add(Markup mark);
    bool replace(std::size_t index, const Markup& original, Markup replacement);
    void undo();
    void redo();

    // Outputs of the marked-up image. At most one runs at a time; a request while one runs is
    // ignored. Each ends with a notice; an output in flight finishes (the pin is opened, the
    // clipboard written) even when the model is gone by then.
    void copy();
    void exportPng();
    void pin();
    // Puts recognised text on the clipboard; not held back by a running output.
    void copyOCR(const QString& text);

    // Sets the status line. A success notice clears itself after noticeMilliseconds unless a
    // newer notice came meanwhile; an error stays until the next notice.
    void show(const QString& message, bool isError);
    void setNoticeDuration(int milliseconds) { noticeDuration_ = milliseconds; }

    // "霁图-2026-03-07": the proposed name of a saved PNG, the date in UTC.
    static QString exportFileName(const QDateTime& now);

    // Refreshes the step availability and writes the marks into the record; the edits above
    // call it.
    void persistMarks();

signals:
    void toolChanged();
    void historyChanged();
    void shiftHeldChanged();
    void busyChanged();
    void statusChanged();
    void isErrorChanged();
    void storedChanged();

private:
    // The common path of the three outputs: the image with the marks as they are now, rendered
    // and encoded on the pool, then handed to `destination`; the notice is `success` or the
    // error.
    void output(const CaptureRecordOutput::Destination& destination, Pin pin, QString success);
    void setBusy(bool busy);
    void historyEdited();

    QUuid id_;
    QImage image_;
    CaptureMode mode_;
    std::optional<QString> source_;
    QPointer<QWidget> window_;
    std::optional<MarkupTool> tool_;
    MarkupOptionsStore* toolOptions_;
    MarkupHistory history_;
    bool shiftHeld_ = false;
    bool busy_ = false;
    std::optional<QString> status_;
    bool isError_ = false;
    QUuid noticeToken_ = QUuid::createUuid();
    QPointer<CaptureLibrary> library_;
    Pin onPin_;
    Services services_;
    int noticeDuration_ = noticeMilliseconds;
    bool stored_ = false;
};

} // namespace kelvaro
