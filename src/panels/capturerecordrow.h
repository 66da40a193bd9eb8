#pragma once

#include "documents/capturerecord.h"
#include "kit/palette.h"

#include <QDateTime>
#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace kelvaro {

// How one history record is drawn in a list: thumbnail, title, a second line with a match in
// the recognised text or the capture's age, and a mark for a record being written or a
// favourite. Lists paint the rows they show and decide what a click does.
struct CaptureRecordRow {
    static constexpr double padding = 6;
    static constexpr double thumbnailHeight = 43;
    static constexpr double height = thumbnailHeight + 2 * padding;

    const CaptureRecord* record = nullptr;
    std::optional<QImage> thumbnail; // none while the record is not on disk
    bool active = false;
    bool writing = false;
    QString query;
    double thumbnailWidth = 89;
    bool hovered = false;
    // The list has the keyboard focus on this row: a focus ring.
    bool focused = false;
    double spinnerTurn = 0; // 0 to 1, the angle of the writing indicator

    // The source application, else the mode's title.
    QString title() const;
    // The excerpt of the recognised text matching the query; else the short mode label (only
    // when there is a source) and the age relative to `now`.
    QString secondLine(const QDateTime& now) const;
    // The capture's long date and short time ("2026年12月18日 06:04"), the second line's tooltip.
    QString dateTooltip() const;

    void paint(QPainter& painter, const QRectF& rect, Appearance appearance, const QDateTime& now) const;
};

// The short label of a mode on a row's second line ("GIF" for a GIF recording).
QString shortModeLabel(CaptureMode mode);

// How long ago `date` was, in words: "现在", "5分钟前", "3小时前", "昨天", "前天", "4天前",
// "2周前", and the date itself beyond a month.
QString relativeDateText(const QDateTime& date, const QDateTime& now);

} // namespace kelvaro
