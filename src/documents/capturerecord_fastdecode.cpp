/*
 * Reads a record from one exact compact JSON layout in a single forward pass, without building a
 * tree. A cursor steps over expected literals and values; the style, mark and record readers chain
 * these steps, and the first mismatch ends the pass with an empty result. Members have a fixed
 * order, and optional ones are peeked at before they are read. One string buffer serves the texts
 * of the record and its marks, so each is converted before the next read overwrites it.
 */
#include "documents/capturerecord_fastdecode.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kelvaro::recorddetail {

namespace {

// Every method gives false when the input leaves the canonical form; the caller then falls
// back to the full JSON reader, so nothing here needs to explain why.
class Reader {
public:
    Reader(const char* begin, const char* end) : p_(begin), end_(end) {}

    bool atEnd() const { return p_ == end_; }

    // Moves only on a full match, which lets callers try one literal after another from the same
    // place.
    bool literal(std::string_view text)
    {
        if (std::size_t(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0)
            return false;
        p_ += text.size();
        return true;
    }
    bool peek(char c) const { return p_ != end_ && *p_ == c; }

    // `,"key":` or, for the first member, `"key":`.
    bool key(std::string_view name, bool first = false)
    {
        // The comma stays consumed when the name behind it does not match, so an optional member
        // must be tested with peekKey first. With first set, a failed try leaves the position
        // unchanged, and readStyle relies on that to test its names in turn.
        if (!first && !literal(","))
            return false;
        const char* save = p_;
        if (literal("\"") && literal(name) && literal("\":"))
            return true;
        p_ = save;
        return false;
    }
    bool peekKey(std::string_view name) const
    {
        // Runs on a copy of the cursor, so whatever key consumes is given up with the copy.
        Reader probe = *this;
        return probe.key(name);
    }

    // Fills out with unescaped UTF-8 and succeeds only at the closing quote; input that ends
    // earlier fails. After a failure out may hold part of the text.
    bool string(std::string& out)
    {
        out.clear();
        if (!literal("\""))
            return false;
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            // JSON allows control characters in a string only as escapes.
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (!escape(out))
                    return false;
            } else if (c < 0x80) {
                out.push_back(char(c));
                ++p_;
            } else if (!utf8Sequence(out)) {
                return false;
            }
        }
        return false;
    }

    template <class E> bool enumValue(E& out)
    {
        std::string raw;
        if (!string(raw))
            return false;
        const std::optional<E> value = fromRawValue<E>(raw);
        if (!value)
            return false;
        out = *value;
        return true;
    }

    // A JSON number as a finite double, read the way the full reader reads it.
    bool number(double& out)
    {
        const char* start = p_;
        bool integral = true;
        if (!numberToken(integral))
            return false;
        // Whole numbers go through a 64-bit integer: 12 is read as an integer and becomes 12.0,
        // while 1.5 and 1e3 are parsed as floating point. A value beyond the range of a double,
        // such as 1e999, is refused by from_chars.
        if (integral) {
            std::int64_t i = 0;
            if (!parseInteger(start, i))
                return false;
            out = double(i);
            return true;
        }
        const auto [end, error] = std::from_chars(start, p_, out);
        return error == std::errc() && end == p_ && std::isfinite(out);
    }

    // A fraction or exponent rules the token out even when its value is whole, so 3.0 and 1e2 are
    // not read here.
    bool integer(std::int64_t& out)
    {
        const char* start = p_;
        bool integral = true;
        return numberToken(integral) && integral && parseInteger(start, out);
    }

    bool boolean(bool& out)
    {
        if (literal("true"))
            out = true;
        else if (literal("false"))
            out = false;
        else
            return false;
        return true;
    }

private:
    // Walks the JSON number grammar and only ever clears integral, so callers set it to true
    // first. The walk comes before from_chars, which alone would take forms JSON forbids, such as
    // 01 or inf.
    bool numberToken(bool& integral)
    {
        const auto digit = [&] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
        if (p_ != end_ && *p_ == '-')
            ++p_;
        if (!digit())
            return false;
        // No digit may follow a leading zero: for 01 the token ends behind the 0, and the 1 then
        // fails the literal expected next.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (digit())
                ++p_;
        }
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (!digit())
                return false;
            while (digit())
                ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (!digit())
                return false;
            while (digit())
                ++p_;
        }
        return true;
    }

    // Integers beyond 64 bits are read as floating point by the full reader: left to it.
    bool parseInteger(const char* start, std::int64_t& out)
    {
        const auto [end, error] = std::from_chars(start, p_, out);
        return error == std::errc() && end == p_;
    }

    // Entered with p_ on the backslash. Single-letter escapes finish in the switch; only u goes on
    // to the four hex digits below.
    bool escape(std::string& out)
    {
        ++p_;
        if (p_ == end_)
            return false;
        const char c = *p_++;
        switch (c) {
        case '"':
            out.push_back('"');
            return true;
        case '\\':
            out.push_back('\\');
            return true;
        case '/':
            out.push_back('/');
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        if (end_ - p_ < 4)
            return false;
        unsigned code = 0;
        const auto [end, error] = std::from_chars(p_, p_ + 4, code, 16);
        // from_chars stops at the first character that is no hex digit, so end shows whether all
        // four were.
        if (error != std::errc() || end != p_ + 4)
            return false;
        p_ += 4;
        // Surrogate pairs never come out of the writer for text it can hold raw.
        if (code >= 0xD800 && code <= 0xDFFF)
            return false;
        // Encodes the code as one to three UTF-8 bytes: 00e9 is 0xE9, giving 0xC0 | 3 = 0xC3 and
        // 0x80 | 0x29 = 0xA9. Four bytes are never needed, as four hex digits stop at 0xFFFF.
        if (code < 0x80) {
            out.push_back(char(code));
        } else if (code < 0x800) {
            out.push_back(char(0xC0 | (code >> 6)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else {
            out.push_back(char(0xE0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
        return true;
    }

    // One well-formed UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, at most
    // U+10FFFF), copied as it is.
    bool utf8Sequence(std::string& out)
    {
        const auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
        const auto in = [](unsigned char v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
        const unsigned char lead = b(0);
        int length = 0;
        // The range allowed for the second byte, narrowed by four leads: E0 and F0 would otherwise
        // admit overlong forms, ED the surrogates and F4 values above U+10FFFF. ED A0 80 would
        // spell U+D800 and fails because A0 exceeds 9F.
        unsigned lo = 0x80, hi = 0xBF;
        if (in(lead, 0xC2, 0xDF)) {
            length = 2;
        } else if (in(lead, 0xE0, 0xEF)) {
            length = 3;
            if (lead == 0xE0)
                lo = 0xA0;
            else if (lead == 0xED)
                hi = 0x9F;
        } else if (in(lead, 0xF0, 0xF4)) {
            length = 4;
            if (lead == 0xF0)
                lo = 0x90;
            else if (lead == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        // The length is tested first, so that later bytes are read only when they exist.
        if (end_ - p_ < length || !in(b(1), lo, hi))
            return false;
        for (int i = 2; i < length; ++i) {
            if (!in(b(i), 0x80, 0xBF))
                return false;
        }
        out.append(p_, std::size_t(length));
        p_ += length;
        return true;
    }

    const char* p_;
    const char* end_;
};

QString toQString(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A style is an object with a single member named after its kind, holding an object of parameters,
// as in {"line":{"dashed":true}}. Each branch stops before the closing braces, and the last
// statement takes both at once.
bool readStyle(Reader& r, MarkupStyle& style)
{
    if (!r.literal("{"))
        return false;
    MarkupShape shape{};
    ArrowHead head{};
    bool flag = false;
    double value = 0;
    if (r.key("shape", true)) {
        if (!(r.literal("{") && r.key("_0", true) && r.enumValue(shape) && r.key("filled") &&
              r.boolean(flag)))
            return false;
        style = MarkupStyle::shape(shape, flag);
    } else if (r.key("arrow", true)) {
        if (!(r.literal("{") && r.key("_0", true) && r.enumValue(head)))
            return false;
        style = MarkupStyle::arrow(head);
    } else if (r.key("line", true)) {
        if (!(r.literal("{") && r.key("dashed", true) && r.boolean(flag)))
            return false;
        style = MarkupStyle::line(flag);
    } else if (r.key("highlighter", true)) {
        if (!(r.literal("{") && r.key("opacity", true) && r.number(value)))
            return false;
        style = MarkupStyle::highlighter(value);
    } else if (r.key("pixelation", true)) {
        if (!(r.literal("{") && r.key("blockSize", true) && r.number(value)))
            return false;
        style = MarkupStyle::pixelation(value);
    } else if (r.key("cover", true)) {
        if (!r.literal("{"))
            return false;
        style = MarkupStyle::cover();
    } else if (r.key("text", true)) {
        if (!(r.literal("{") && r.key("background", true) && r.boolean(flag)))
            return false;
        style = MarkupStyle::text(flag);
    } else if (r.key("badge", true)) {
        if (!(r.literal("{") && r.key("_0", true) && r.enumValue(shape)))
            return false;
        style = MarkupStyle::badge(shape);
    } else {
        return false;
    }
    return r.literal("}}");
}

// The text parameter is a scratch buffer lent by the caller; a mark with a text overwrites what it
// held.
bool readMark(Reader& r, Markup& m, std::string& text)
{
    if (!(r.literal("{") && r.key("tool", true) && r.enumValue(m.tool) && r.key("ink") &&
          r.enumValue(m.ink) && r.key("width") && r.number(m.width) && r.key("points") && r.literal("[")))
        return false;
    // The loop reads at least one point, so an empty array is dealt with here. A comma must be
    // followed by another point: [[1,2],] fails at the next opening bracket.
    if (!r.literal("]")) {
        do {
            Point p;
            if (!(r.literal("[") && r.number(p.x) && r.literal(",") && r.number(p.y) && r.literal("]")))
                return false;
            appendStoredPoint(m, p);
        } while (r.literal(","));
        if (!r.literal("]"))
            return false;
    }
    if (r.peekKey("text")) {
        if (!(r.key("text") && r.string(text)))
            return false;
        m.text = toQString(text);
    }
    if (r.peekKey("stepNumber")) {
        std::int64_t step = 0;
        if (!(r.key("stepNumber") && r.integer(step)))
            return false;
        m.stepNumber = step;
    }
    if (r.peekKey("style")) {
        // Only a starting value, which readStyle has replaced whenever it succeeds.
        MarkupStyle style = MarkupStyle::cover();
        if (!(r.key("style") && readStyle(r, style)))
            return false;
        m.style = style;
    }
    // A member that is unknown or out of order shows up here, as a comma where the brace is
    // expected.
    return r.literal("}");
}

} // namespace

// The same members in another order, or a space between tokens, give an empty result and not an
// error. The limit on the recognised text is left to decodeRecord.
std::optional<CaptureRecord> decodeCanonicalRecord(const QByteArray& data)
{
    Reader r(data.constData(), data.constData() + data.size());
    CaptureRecord record;
    std::string text;
    if (!(r.literal("{") && r.key("id", true) && r.string(text)))
        return std::nullopt;
    const std::optional<QUuid> id = parseCanonicalUuid(toQString(text));
    // A malformed id is not reported here either; the general reader meets it again and throws.
    if (!id)
        return std::nullopt;
    record.id = *id;
    if (!(r.key("createdAt") && r.number(record.createdAt.secondsSinceReference) && r.key("mode") &&
          r.enumValue(record.mode)))
        return std::nullopt;
    if (r.peekKey("source")) {
        if (!(r.key("source") && r.string(text)))
            return std::nullopt;
        record.source = toQString(text);
    }
    if (!(r.key("width") && r.integer(record.width) && r.key("height") && r.integer(record.height) &&
          r.key("marks") && r.literal("[")))
        return std::nullopt;
    if (!r.literal("]")) {
        do {
            // A fresh mark each round, so that points and optional members do not carry over from
            // the one before.
            Markup mark;
            if (!readMark(r, mark, text))
                return std::nullopt;
            record.marks.push_back(std::move(mark));
        } while (r.literal(","));
        if (!r.literal("]"))
            return std::nullopt;
    }
    if (!(r.key("ocrText") && r.string(text)))
        return std::nullopt;
    record.ocrText = toQString(text);
    if (!(r.key("ocrState") && r.enumValue(record.ocrState)))
        return std::nullopt;
    // Peeking keeps an absent member apart from a malformed one: the first leaves the optional
    // empty, the second ends the pass.
    if (r.peekKey("gifDuration")) {
        double duration = 0;
        if (!(r.key("gifDuration") && r.number(duration)))
            return std::nullopt;
        record.gifDuration = duration;
    }
    if (r.peekKey("favorite")) {
        bool favorite = false;
        if (!(r.key("favorite") && r.boolean(favorite)))
            return std::nullopt;
        record.favorite = favorite;
    }
    // Anything behind the closing brace counts as a mismatch; even a final newline sends the
    // record to the general reader.
    if (!(r.literal("}") && r.atEnd()))
        return std::nullopt;
    return record;
}

} // namespace kelvaro::recorddetail
