#pragma once

#include "documents/markup.h"
#include "documents/textsearch.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace kelvaro {

enum class CaptureMode { region, window, display, longshot, gif, video };
template <>
struct EnumCases<CaptureMode> {
    static constexpr CaptureMode all[] = {CaptureMode::region,   CaptureMode::window, CaptureMode::display,
                                          CaptureMode::longshot, CaptureMode::gif,    CaptureMode::video};
};
const char* rawValue(CaptureMode mode);

namespace capturemode {
QString title(CaptureMode mode);
// The symbol name shown beside the mode in lists and menus.
const char* symbol(CaptureMode mode);
// Long screenshots, GIFs and videos are recorded from a stream, the others grabbed once.
bool usesRecordingStream(CaptureMode mode);
} // namespace capturemode

enum class OCRState { pending, ready, failed };
template <>
struct EnumCases<OCRState> {
    static constexpr OCRState all[] = {OCRState::pending, OCRState::ready, OCRState::failed};
};
const char* rawValue(OCRState state);

// An instant, stored as seconds since 1 January 2001 00:00:00 UTC with a fraction.
struct Timestamp {
    double secondsSinceReference = 0;

    static Timestamp now();
    static Timestamp fromDateTime(const QDateTime& dt);
    QDateTime toDateTime() const;
    bool operator==(const Timestamp&) const = default;
};

// Parses only the canonical 36-character form (any letter case, no braces).
std::optional<QUuid> parseCanonicalUuid(QStringView text);
// Upper-case canonical form, as record folders and record.json use it.
QString canonicalUuidString(const QUuid& id);

// A search typed by the user, prepared once for a pass over many records.
class RecordQuery {
public:
    // Also brings the cached date texts up to date with the locale and time zone, so that
    // matching does not check them record by record.
    explicit RecordQuery(QStringView text);
    const SearchQuery& words() const { return words_; }
    bool isBlank() const { return words_.isBlank(); }

private:
    SearchQuery words_;
};

// The most recognised text a record carries, in UTF-16 units. The densest screen or long
// screenshot the program takes reads as a few hundred thousand characters; a record holding
// more was not written by it, and the history window would lay out megabytes of one line.
inline constexpr qsizetype maxOcrTextLength = qsizetype(1) << 20;

// Recognised text cut to maxOcrTextLength: after the last whole line that fits, else at the
// limit (never inside a surrogate pair).
QString boundedOcrText(QString text);

// One stored capture.
struct CaptureRecord {
    QUuid id;
    Timestamp createdAt;
    CaptureMode mode = CaptureMode::region;
    std::optional<QString> source;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<Markup> marks;
    QString ocrText;
    OCRState ocrState = OCRState::pending;
    std::optional<double> gifDuration;
    std::optional<bool> favorite;

    bool isFavorite() const { return favorite.value_or(false); }

    // Every word of the query is found, case- and diacritic-insensitively, in at least one of
    // the recognised text, the source, the mode's title, the date and time, the mark texts.
    bool matches(const QString& query) const;
    bool matches(const RecordQuery& query) const;

    // A piece of the recognised text around the first hit: 6 characters before it, 40 after,
    // with "…" where the line was cut; none when the query is blank or nothing is found.
    std::optional<QString> ocrExcerpt(const QString& query) const;
    std::optional<QString> ocrExcerpt(const SearchQuery& query) const;

    bool operator==(const CaptureRecord&) const = default;
};

// The date and time of `createdAt` as the search sees it: a numeric date with hours and
// minutes in the user's locale and time zone. Cached per thread.
const QString& searchableDateText(Timestamp createdAt);

// record.json: compact JSON. Encoding throws CodingError for a non-finite number; decoding
// throws CodingError for anything that makes the record unreadable, recognised text longer
// than maxOcrTextLength included.
QByteArray encodeRecord(const CaptureRecord& record);
CaptureRecord decodeRecord(const QByteArray& data);

} // namespace kelvaro
