/*
 * Draws one history record as a list row and works out the words on it. paint() goes from back to
 * front: background and focus ring, thumbnail box, trailing mark, then the text in the width the
 * mark leaves. The text comes from title() and secondLine(), which fall back from the record's
 * source and recognised text to its mode and age. `record` has to be set before any of these is
 * called, as they dereference it untested. The current time is passed in, not read from the clock,
 * so a caller can date all its rows by one moment.
 */
#include "panels/capturerecordrow.h"

#include "kit/symbols.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

namespace kelvaro {

QString shortModeLabel(CaptureMode mode)
{
    return mode == CaptureMode::gif ? QStringLiteral("GIF") : capturemode::title(mode);
}

namespace {

QLocale chineseLocale()
{
    // The program speaks Chinese whatever the session's locale (LANG=C included).
    return QLocale(QLocale::Chinese, QLocale::China);
}

} // namespace

QString relativeDateText(const QDateTime& date, const QDateTime& now)
{
    // Negative when `date` lies in the future, for instance after the clock was set back; the
    // first test then answers "现在".
    const qint64 seconds = date.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("现在");
    if (seconds < 3600)
        return QStringLiteral("%1分钟前").arg(seconds / 60);
    // Counted between local calendar dates, not in spans of 24 hours. From 23:30 to 00:45 is only
    // 4500 seconds but one day, so it reads "昨天" and not "1小时前".
    const qint64 days = date.toLocalTime().date().daysTo(now.toLocalTime().date());
    if (seconds < 86400 && days == 0)
        return QStringLiteral("%1小时前").arg(seconds / 3600);
    // Zero days can still arrive here when a local day lasts longer than 24 hours, as when clocks
    // go back.
    if (days <= 1)
        return QStringLiteral("昨天");
    if (days == 2)
        return QStringLiteral("前天");
    if (days < 7)
        return QStringLiteral("%1天前").arg(days);
    // Whole weeks, rounded down: 13 days give 1 and 30 days give 4.
    if (days < 31)
        return QStringLiteral("%1周前").arg(days / 7);
    return chineseLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
}

QString CaptureRecordRow::title() const
{
    // An empty source name counts as none, here and in secondLine(), so the title is not left
    // blank.
    if (record->source && !record->source->isEmpty())
        return *record->source;
    return capturemode::title(record->mode);
}

QString CaptureRecordRow::secondLine(const QDateTime& now) const
{
    if (const auto excerpt = record->ocrExcerpt(query))
        return *excerpt;
    const QString age = relativeDateText(record->createdAt.toDateTime(), now);
    // Without a source the title is already the mode, so the mode is named on this line only when
    // the title shows the source.
    if (record->source && !record->source->isEmpty())
        return shortModeLabel(record->mode) + QStringLiteral("  ") + age;
    return age;
}

QString CaptureRecordRow::dateTooltip() const
{
    const QDateTime date = record->createdAt.toDateTime().toLocalTime();
    const QLocale locale = chineseLocale();
    // The long date without its weekday, which Qt's long format for Chinese carries.
    return locale.toString(date.date(), QStringLiteral("yyyy年M月d日")) + QLatin1Char(' ') +
           locale.toString(date.time(), QLocale::ShortFormat);
}

void CaptureRecordRow::paint(QPainter& painter, const QRectF& rect, Appearance a, const QDateTime& now) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    QPainterPath row;
    // The half-pixel inset puts the centre of the 1-pixel outline on pixel centres, which keeps it
    // sharp and inside `rect`.
    row.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    if (active)
        painter.fillPath(row, Palette::selection(a));
    else if (hovered)
        painter.fillPath(row, Palette::hover(a));
    if (active) {
        painter.setPen(QPen(Palette::selectionEdge(a), 1));
        painter.drawPath(row);
    }
    if (focused) {
        QPainterPath ring;
        // A 2-pixel pen reaches 1 pixel to either side of its path, so an inset of 1 keeps the
        // whole ring within the row.
        ring.addRoundedRect(rect.adjusted(1, 1, -1, -1), 9.5, 9.5);
        painter.setPen(QPen(Palette::accent(a), 2));
        painter.drawPath(ring);
    }

    // Thumbnail box, letterboxed on the background colour.
    const QRectF box(rect.left() + padding, rect.center().y() - thumbnailHeight / 2, thumbnailWidth,
                     thumbnailHeight);
    QPainterPath boxShape;
    boxShape.addRoundedRect(box, 7, 7);
    // This inner save limits the clip to the thumbnail. It is undone before the border is drawn,
    // or the outer half of that stroke would be cut off.
    painter.save();
    painter.setClipPath(boxShape);
    painter.fillRect(box, Palette::background(a));
    if (thumbnail && !thumbnail->isNull()) {
        // A 1600 × 900 thumbnail in the default 89 × 43 box is limited by its height: it becomes
        // about 76.4 × 43, with some 6.3 of background on each side.
        QSizeF fitted = QSizeF(thumbnail->size()).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        painter.drawImage(target, *thumbnail);
    } else {
        const double glyph = 17;
        Symbols::paint(painter, QString::fromLatin1(capturemode::symbol(record->mode)),
                       QRectF(box.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph)),
                       Palette::secondary(a));
    }
    painter.restore();
    painter.setPen(QPen(Palette::edge(a), 1));
    painter.drawPath(boxShape);

    // Trailing mark.
    const double markSize = 16;
    const QRectF mark(rect.right() - padding - markSize, rect.center().y() - markSize / 2, markSize,
                      markSize);
    bool hasMark = false;
    // Writing comes before the favourite star: both use the same place, and only one is drawn.
    if (writing) {
        hasMark = true;
        QPen track(Palette::edge(a), 2);
        painter.setPen(track);
        painter.drawEllipse(mark.adjusted(2, 2, -2, -2));
        QPen arc(Palette::secondary(a), 2, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(arc);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. A turn
        // of 0 starts at 90, the top; 0.25 gives 90 - 90 = 0, a quarter turn clockwise. The
        // negative span draws 100 degrees clockwise from there.
        painter.drawArc(mark.adjusted(2, 2, -2, -2), int((90 - spinnerTurn * 360) * 16), -100 * 16);
    } else if (record->isFavorite()) {
        hasMark = true;
        const double star = 11;
        Symbols::paint(painter, QStringLiteral("star.fill"),
                       QRectF(mark.center() - QPointF(star / 2, star / 2), QSizeF(star, star)),
                       Palette::accent(a));
    }

    // Text column.
    const double left = box.right() + 9;
    const double right = (hasMark ? mark.left() - 9 : rect.right() - padding);
    // In a very narrow row the right edge can fall left of the text's start; the width then stays
    // at zero instead of going negative.
    const double width = std::max(0.0, right - left);
    QFont titleFont = painter.font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::Medium);
    QFont lineFont = painter.font();
    lineFont.setPixelSize(11);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF lineMetrics(lineFont);
    const double total = titleMetrics.height() + 3 + lineMetrics.height();
    double y = rect.center().y() - total / 2;
    painter.setFont(titleFont);
    painter.setPen(Palette::text(a));
    painter.drawText(QRectF(left, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title(), Qt::ElideRight, width));
    y += titleMetrics.height() + 3;
    painter.setFont(lineFont);
    painter.setPen(Palette::secondary(a));
    QString line = secondLine(now);
    // An excerpt may contain line breaks; as spaces they let it be elided and drawn as a single
    // line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    painter.drawText(QRectF(left, y, width, lineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     lineMetrics.elidedText(line, Qt::ElideRight, width));
    painter.restore();
}

} // namespace kelvaro
