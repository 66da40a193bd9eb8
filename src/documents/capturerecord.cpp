/*
 * Turns capture records into compact JSON and back, and answers searches over them. Reading first
 * tries a strict reader of one fixed layout, then falls back to a JSON tree built without unknown
 * top-level keys; both results pass the same length check. Searching works on a prepared query
 * whose construction also refreshes a per-thread cache of formatted dates, which matching then
 * reads without checking locale or time zone again. A prepared query therefore belongs on the
 * thread that does the matching.
 */
#include "documents/capturerecord.h"

#include "documents/capturerecord_fastdecode.h"
#include "documents/jsonread.h"
#include "documents/textline.h"

#include <QHash>
#include <QLocale>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

namespace kelvaro {

using json = nlohmann::ordered_json;

// encodeRecord stores these strings, so a changed one no longer matches the records already
// written. The switch has no default, which lets a compiler warn when a new mode is left out here.
const char* rawValue(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::region:
        return "region";
    case CaptureMode::window:
        return "window";
    case CaptureMode::display:
        return "display";
    case CaptureMode::longshot:
        return "longshot";
    case CaptureMode::gif:
        return "gif";
    case CaptureMode::video:
        return "video";
    }
    return "";
}

namespace capturemode {

// matches searches this text as well, so the query "gif" finds a record in gif mode even when its
// recognised text never says so.
QString title(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::region:
        return QStringLiteral("区域截图");
    case CaptureMode::window:
        return QStringLiteral("窗口截图");
    case CaptureMode::display:
        return QStringLiteral("屏幕截图");
    case CaptureMode::longshot:
        return QStringLiteral("滚动长截图");
    case CaptureMode::gif:
        return QStringLiteral("GIF 录制");
    case CaptureMode::video:
        return QStringLiteral("视频录屏");
    }
    return {};
}

const char* symbol(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::region:
        return "crop";
    case CaptureMode::window:
        return "macwindow";
    case CaptureMode::display:
        return "display";
    case CaptureMode::longshot:
        return "arrow.up.and.down";
    case CaptureMode::gif:
        return "record.circle";
    case CaptureMode::video:
        return "video";
    }
    return "";
}

bool usesRecordingStream(CaptureMode mode)
{
    return mode == CaptureMode::longshot || mode == CaptureMode::gif || mode == CaptureMode::video;
}

} // namespace capturemode

// Like the mode strings, these end up in stored records, so they must stay as they are for old
// records to decode.
const char* rawValue(OCRState state)
{
    switch (state) {
    case OCRState::pending:
        return "pending";
    case OCRState::ready:
        return "ready";
    case OCRState::failed:
        return "failed";
    }
    return "";
}

namespace {
// 2001-01-01T00:00:00Z in milliseconds since the Unix epoch.
constexpr double referenceEpochMs = 978307200000.0;
} // namespace

Timestamp Timestamp::now()
{
    return fromDateTime(QDateTime::currentDateTimeUtc());
}

// The epoch shift comes before the division, so 2001-01-01T00:00:00.500Z becomes 500 / 1000 = 0.5.
// Earlier instants come out negative, and nothing finer than a millisecond survives.
Timestamp Timestamp::fromDateTime(const QDateTime& dt)
{
    return {(double(dt.toMSecsSinceEpoch()) - referenceEpochMs) / 1000.0};
}

QDateTime Timestamp::toDateTime() const
{
    // Clamped so that a hostile value cannot overflow the conversion.
    const double ms = std::clamp(secondsSinceReference * 1000.0 + referenceEpochMs, -8.0e15, 8.0e15);
    // Rounded, not truncated, because the stored double may fall a hair below the whole
    // millisecond it came from. The limits lie about 253,000 years either side of 1970, well
    // within 64 bits.
    return QDateTime::fromMSecsSinceEpoch(std::int64_t(std::llround(ms)), Qt::UTC);
}

std::optional<QUuid> parseCanonicalUuid(QStringView text)
{
    // The shape is checked by hand before Qt parses, since QUuid::fromString also takes the form
    // in braces.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text[i];
        const bool hyphenSlot = i == 8 || i == 13 || i == 18 || i == 23;
        // isxdigit is only defined for values an unsigned char can hold, so anything outside ASCII
        // is passed as 0, which is no hex digit and fails the test.
        if (hyphenSlot ? c != u'-' : !isxdigit(c.unicode() < 128 ? int(c.unicode()) : 0))
            return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    // fromString signals failure with the null UUID, so a null result counts as valid only when
    // the text really spells it out.
    if (id.isNull() && text != u"00000000-0000-0000-0000-000000000000")
        return std::nullopt;
    return id;
}

QString canonicalUuidString(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

namespace {

// The texts hold only for the locale and time zone stored beside them; refreshDateTextCache
// empties the map when either changes. The key is the exact seconds value, so records share an
// entry only when their instants are equal.
struct DateTextCache {
    QString localeName;
    QByteArray zone;
    QHash<double, QString> texts;
};

// Marks without text are left out, so the texts "a", none and "b" give "a b". The space keeps
// neighbouring texts from fusing into a word that neither contains.
QString joinedMarkTexts(const std::vector<Markup>& marks)
{
    QString out;
    bool first = true;
    for (const Markup& m : marks) {
        if (!m.text)
            continue;
        if (!first)
            out.append(u' ');
        out.append(*m.text);
        first = false;
    }
    return out;
}

// Trims tabs and Unicode space separators, the no-break and ideographic spaces among them. The
// result is a view, so it lives no longer than the text behind it.
QStringView trimmedOfSpaces(QStringView line)
{
    auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype a = 0;
    qsizetype b = line.size();
    while (a < b && isBlank(line[a]))
        ++a;
    while (b > a && isBlank(line[b - 1]))
        --b;
    return line.mid(a, b - a);
}

// Offsets of every grapheme-cluster boundary of `line`, 0 and the end included.
std::vector<qsizetype> clusterBoundaries(QStringView line)
{
    // Starts with 0 because the finder reports only positions after the current one. An e with a
    // combining accent followed by x gives 0, 2, 3: two clusters, one fewer than the entries.
    std::vector<qsizetype> out{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line.data(), line.size());
    for (qsizetype p = finder.toNextBoundary(); p > 0; p = finder.toNextBoundary())
        out.push_back(p);
    if (out.back() != line.size())
        out.push_back(line.size());
    return out;
}

} // namespace

namespace {

DateTextCache& dateTextCache()
{
    // One cache per thread needs no lock, but a refresh on one thread leaves the caches of the
    // others as they were.
    thread_local DateTextCache cache;
    return cache;
}

// Formats each distinct instant once and relies on refreshDateTextCache having run on this thread.
// The reference points into the hash, where a later insertion or clearing can invalidate it, so
// use it up or copy it before the next lookup.
const QString& cachedDateText(Timestamp createdAt)
{
    DateTextCache& cache = dateTextCache();
    auto it = cache.texts.find(createdAt.secondsSinceReference);
    if (it == cache.texts.end()) {
        const QDateTime local = createdAt.toDateTime().toLocalTime();
        it = cache.texts.insert(createdAt.secondsSinceReference,
                                QLocale().toString(local, QLocale::ShortFormat));
    }
    return *it;
}

void refreshDateTextCache()
{
    DateTextCache& cache = dateTextCache();
    const QString locale = QLocale().name();
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (cache.localeName != locale || cache.zone != zone) {
        cache.texts.clear();
        cache.localeName = locale;
        cache.zone = zone;
    }
}

} // namespace

// Refreshing once per query is what allows matches to call cachedDateText directly. Only the
// constructing thread's cache is refreshed.
RecordQuery::RecordQuery(QStringView text) : words_(text)
{
    refreshDateTextCache();
}

// Checks locale and zone on each call, as no RecordQuery has done so beforehand. The reference is
// as short-lived as the one from cachedDateText.
const QString& searchableDateText(Timestamp createdAt)
{
    refreshDateTextCache();
    return cachedDateText(createdAt);
}

bool CaptureRecord::matches(const QString& query) const
{
    return matches(RecordQuery(query));
}

// Each word may be found in a different text: one can hit the source and another the date. The
// first word found nowhere settles the answer as false.
bool CaptureRecord::matches(const RecordQuery& query) const
{
    if (query.isBlank())
        return true;
    const QString title = capturemode::title(mode);
    const QString sourceText = source.value_or(QString());
    // Stays null until a word misses the cheap texts. It may point into the cache because this
    // call makes at most one lookup, so no insertion of its own can move the text.
    const QString* dateText = nullptr;
    QString marksText;
    // Kept apart from marksText, which stays empty when no mark has text and would then be rebuilt
    // for each word.
    bool marksTextBuilt = false;
    for (const FoldedWord& word : query.words().words()) {
        // Cheapest texts first; the date and the mark texts are only built when needed.
        if (localizedContains(title, word) || localizedContains(sourceText, word) ||
            localizedContains(ocrText, word))
            continue;
        if (!dateText)
            dateText = &cachedDateText(createdAt);
        if (localizedContains(*dateText, word))
            continue;
        if (!marksTextBuilt) {
            marksText = joinedMarkTexts(marks);
            marksTextBuilt = true;
        }
        if (localizedContains(marksText, word))
            continue;
        return false;
    }
    return true;
}

std::optional<QString> CaptureRecord::ocrExcerpt(const QString& query) const
{
    return ocrExcerpt(SearchQuery(query));
}

// Stops at the first line holding any one of the words, where matches needs them all. Positions
// are counted in grapheme clusters, so neither cut lands inside an accented letter or a joined
// emoji.
std::optional<QString> CaptureRecord::ocrExcerpt(const SearchQuery& query) const
{
    if (query.isBlank())
        return std::nullopt;
    for (QStringView raw : nonEmptyLines(ocrText)) {
        const QStringView line = trimmedOfSpaces(raw);
        if (line.isEmpty())
            continue;
        std::optional<std::pair<qsizetype, qsizetype>> hit;
        // Words are tried in query order, so the excerpt centres on the earliest query word found
        // in the line, which need not be the leftmost hit.
        for (const FoldedWord& word : query.words()) {
            if ((hit = localizedFind(line, word)))
                break;
        }
        if (!hit)
            continue;
        const std::vector<qsizetype> bounds = clusterBoundaries(line);
        const qsizetype clusters = qsizetype(bounds.size()) - 1;
        // The cluster holding the hit's first unit, and the one after the cluster holding its last.
        const qsizetype hitStart =
            std::upper_bound(bounds.begin(), bounds.end(), hit->first) - bounds.begin() - 1;
        const qsizetype hitEnd = std::lower_bound(bounds.begin(), bounds.end(), hit->second) - bounds.begin();
        // For 60 one-unit clusters and a hit from 10 to 13, hitStart is 10 and hitEnd 13, so from
        // is 4 and to is 53: clusters 4 to 52 are shown with an ellipsis on both sides.
        const qsizetype from = std::max<qsizetype>(0, hitStart - 6);
        const qsizetype to = std::min<qsizetype>(clusters, hitEnd + 40);
        QString out;
        if (from > 0)
            out.append(u'…');
        out.append(line.mid(bounds[std::size_t(from)], bounds[std::size_t(to)] - bounds[std::size_t(from)]));
        if (to < clusters)
            out.append(u'…');
        return out;
    }
    return std::nullopt;
}

// The keys are added in the order decodeCanonicalRecord expects, and the ordered JSON type keeps
// it. Absent optionals get no key at all instead of a null.
QByteArray encodeRecord(const CaptureRecord& r)
{
    using jsonread::finiteNumber;
    json j = json::object();
    j["id"] = canonicalUuidString(r.id).toStdString();
    j["createdAt"] = finiteNumber(r.createdAt.secondsSinceReference, "createdAt");
    j["mode"] = rawValue(r.mode);
    if (r.source)
        j["source"] = r.source->toStdString();
    j["width"] = r.width;
    j["height"] = r.height;
    json marks = json::array();
    for (const Markup& m : r.marks)
        marks.push_back(toJson(m));
    j["marks"] = std::move(marks);
    j["ocrText"] = r.ocrText.toStdString();
    j["ocrState"] = rawValue(r.ocrState);
    if (r.gifDuration)
        j["gifDuration"] = finiteNumber(*r.gifDuration, "gifDuration");
    if (r.favorite)
        j["favorite"] = *r.favorite;
    // An indent of -1 puts no whitespace between tokens, which the fast reader needs. Text outside
    // ASCII stays raw UTF-8, and the replace handler substitutes invalid bytes where the default
    // would throw.
    const std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString boundedOcrText(QString text)
{
    if (text.size() <= maxOcrTextLength)
        return text;
    // The search starts at the limit itself, because a newline at index 1048576 still leaves
    // exactly 1048576 units before it. That newline is dropped.
    qsizetype end = text.lastIndexOf(u'\n', maxOcrTextLength);
    // No newline gives -1, and one at index 0 would leave nothing of the text; both take the hard
    // cut.
    if (end <= 0) {
        end = maxOcrTextLength;
        if (text.at(end - 1).isHighSurrogate())
            --end;
    }
    // A copy, so that the megabytes cut off are freed with the original.
    return QString(text.constData(), end);
}

CaptureRecord decodeRecord(const QByteArray& data)
{
    // The start-up scan reads thousands of these: the form this program writes is read
    // without building a JSON tree, and anything else goes the general way.
    std::optional<CaptureRecord> record = recorddetail::decodeCanonicalRecord(data);
    if (!record)
        record = recorddetail::decodeAnyRecord(data);
    // Checked after either path, so the limit holds however the record was read.
    if (record->ocrText.size() > maxOcrTextLength)
        throw CodingError("\"ocrText\" is longer than any recognised text.");
    return std::move(*record);
}

namespace {

// Builds the record's JSON tree without the values of keys that mean nothing to a record:
// a value of millions of small objects under one of them would take gigabytes as a tree.
class KnownKeysOnly : public nlohmann::json_sax<json> {
public:
    // The true makes the tree builder throw on a syntax error, which decodeAnyRecord turns into a
    // CodingError.
    explicit KnownKeysOnly(json& result) : dom_(result, true) {}

    bool null() override { return skipValue() || dom_.null(); }
    bool boolean(bool value) override { return skipValue() || dom_.boolean(value); }
    bool number_integer(number_integer_t value) override { return skipValue() || dom_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) override
    {
        return skipValue() || dom_.number_unsigned(value);
    }
    bool number_float(number_float_t value, const string_t& text) override
    {
        return skipValue() || dom_.number_float(value, text);
    }
    bool string(string_t& value) override { return skipValue() || dom_.string(value); }
    bool binary(binary_t& value) override { return skipValue() || dom_.binary(value); }
    bool start_object(std::size_t elements) override
    {
        if (startSkipped())
            return true;
        ++depth_;
        return dom_.start_object(elements);
    }
    bool end_object() override
    {
        if (endSkipped())
            return true;
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t elements) override
    {
        if (startSkipped())
            return true;
        ++depth_;
        return dom_.start_array(elements);
    }
    bool end_array() override
    {
        if (endSkipped())
            return true;
        --depth_;
        return dom_.end_array();
    }
    bool key(string_t& name) override
    {
        if (skipped_ > 0)
            return true;
        static const std::string_view known[] = {"id",       "createdAt",   "mode",    "source",
                                                 "width",    "height",      "marks",   "ocrText",
                                                 "ocrState", "gifDuration", "favorite"};
        // Only the record's own members sit at depth 1; keys inside a mark are deeper and pass
        // through. For "extra":[{"a":1}] the key sets skipNext_, the array raises skipped_ to 1
        // and the object to 2, and their ends bring it back to 0 with nothing reaching the tree.
        if (depth_ == 1 && std::find(std::begin(known), std::end(known), name) == std::end(known)) {
            skipNext_ = true;
            return true;
        }
        return dom_.key(name);
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error) override
    {
        return dom_.parse_error(position, token, error);
    }

private:
    // A scalar value inside or of an unknown key.
    bool skipValue()
    {
        if (skipped_ > 0)
            return true;
        // The flag is cleared along with the one value it covers, so the member after it is judged
        // afresh.
        return std::exchange(skipNext_, false);
    }
    // An object or array inside or of an unknown key.
    bool startSkipped()
    {
        if (skipped_ > 0 || std::exchange(skipNext_, false)) {
            ++skipped_;
            return true;
        }
        return false;
    }
    // The end of one of those.
    bool endSkipped()
    {
        if (skipped_ == 0)
            return false;
        --skipped_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    int depth_ = 0;         // nesting of the objects and arrays kept
    int skipped_ = 0;       // nesting inside an unknown key's value
    bool skipNext_ = false; // the next value is an unknown key's
};

} // namespace

CaptureRecord recorddetail::decodeAnyRecord(const QByteArray& data)
{
    using namespace jsonread;
    json j;
    try {
        KnownKeysOnly handler(j);
        // The returned flag can be ignored: errors arrive as exceptions.
        json::sax_parse(data.constBegin(), data.constEnd(), &handler);
    } catch (const json::exception& e) {
        throw CodingError(std::string("The record is not valid JSON: ") + e.what());
    }
    requireObject(j, "record");
    CaptureRecord r;
    const auto id = parseCanonicalUuid(string(j, "id"));
    if (!id)
        throw CodingError("\"id\" is not a UUID.");
    r.id = *id;
    r.createdAt.secondsSinceReference = number(j, "createdAt");
    r.mode = enumValue<CaptureMode>(j, "mode");
    r.source = optionalString(j, "source");
    r.width = integer(j, "width");
    r.height = integer(j, "height");
    const json& marks = member(j, "marks");
    // Needed before the loop, since nlohmann lets other values be iterated too: an object would
    // yield its member values and a number itself.
    if (!marks.is_array())
        throw CodingError("\"marks\" is not an array.");
    r.marks.reserve(marks.size());
    for (const json& m : marks)
        r.marks.push_back(markupFromJson(m));
    r.ocrText = string(j, "ocrText");
    r.ocrState = enumValue<OCRState>(j, "ocrState");
    r.gifDuration = optionalNumber(j, "gifDuration");
    r.favorite = optionalBoolean(j, "favorite");
    return r;
}

} // namespace kelvaro
