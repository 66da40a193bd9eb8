#pragma once

#include "capture/regionrecording.h"
#include "panels/recordingreview.h"
#include "platform/geometry.h"
#include "shell/captureerror.h"

#include <QScreen>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelvaro {

// What the shell needs of an open recording review. The shell holds at most one.
class RecordingReviewHandle {
public:
    virtual ~RecordingReviewHandle() = default;

    virtual const RecordingMedia& media() const = 0;
    virtual std::optional<QString> source() const = 0;
    // Brings the panel to the front with the keyboard, where the user left it when that is
    // still on a screen, else beside the recorded region.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isBusy() const = 0;
    // While busy, save and copy are disabled; cancel still works.
    virtual void setBusy(bool busy) = 0;
    // A failure shown under the media until a newer one replaces it.
    virtual void setMessage(const QString& message) = 0;
};

// Makes the review of a finished GIF or MP4 recorded in `selection` (points relative to
// `screen`), not shown yet; `action` receives every choice.
using RecordingReviewFactory = std::function<std::unique_ptr<RecordingReviewHandle>(
    RecordingMedia media, std::optional<QString> source, QScreen* screen, const Rect& selection,
    std::function<void(RecordingReviewAction)> action)>;

// The review panel of the panels folder.
RecordingReviewFactory recordingReviewFactory();

// The dialog that asks where a GIF or an MP4 goes. It never blocks: `done` gets the chosen
// path, or none when the user cancelled.
class RecordingSaveDialogs {
public:
    virtual ~RecordingSaveDialogs() = default;
    // `suffix`: "gif" or "mp4".
    virtual void chooseLocation(const QString& suggestedName, const QString& suffix,
                                std::function<void(std::optional<QString>)> done) = 0;
};

class FileRecordingSaveDialogs final : public RecordingSaveDialogs {
public:
    void chooseLocation(const QString& suggestedName, const QString& suffix,
                        std::function<void(std::optional<QString>)> done) override;
};

// What the recording flow talks to, beside the program's own services.
struct RecordingServices {
    // The stream, the display, the outline and the bar of each recording.
    RegionRecording::Services recorder = RegionRecording::Services::standard();
    RecordingReviewFactory makeReview = recordingReviewFactory();
    std::unique_ptr<RecordingSaveDialogs> saveDialogs = std::make_unique<FileRecordingSaveDialogs>();
};

// Where a stitched long screenshot of `imagePixels` recorded in `recorded` is shown in the
// review of a screen of `screenSize` points: centred on the recorded rectangle, never wider
// than it, at most 79% as tall as the screen less 32 points, and pushed inside the screen
// inset by 15 and 16 points. All in points relative to the screen's top left.
Rect longshotReviewFrame(const Rect& recorded, QSize imagePixels, Size screenSize);

// Writes the recording to `path`, replacing a file there atomically. Touches no interface
// state: runs on any thread.
Attempt<bool> saveRecording(const RecordingMedia& media, const QString& path);

} // namespace kelvaro
