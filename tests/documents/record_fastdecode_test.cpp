/*
 * Compares two readers of the same JSON: the quick decodeCanonicalRecord, which may decline, and
 * the full decodeAnyRecord. Random records built from randomText and randomNumber are encoded,
 * read by both, then damaged byte by byte and read again. A second test feeds valid JSON in other
 * spellings, which the quick reader must decline and the full one must take.
 */
#include "documents/capturerecord_fastdecode.h"
#include "testseed.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

using namespace kelvaro;
using recorddetail::decodeAnyRecord;
using recorddetail::decodeCanonicalRecord;

namespace {

// Joins zero to four pieces, so empty text occurs too. The pieces hold characters that JSON must
// escape, control characters including a NUL, a surrogate pair, and U+07FF beside U+0800, where
// UTF-8 goes from two bytes to three.
QString randomText(QRandomGenerator& random)
{
    static const QString pieces[] = {QStringLiteral("注意"),
                                     QStringLiteral("a\"b"),
                                     QStringLiteral("back\\slash"),
                                     QStringLiteral("line\nbreak\t"),
                                     QString(QChar(0x01)),
                                     QStringLiteral("😀"),
                                     QStringLiteral("é"),
                                     QStringLiteral("/"),
                                     QString(QChar(0)),
                                     QStringLiteral("\u07FF\u0800\uFFFD")};
    QString out;
    for (int i = int(random.bounded(5)); i > 0; --i)
        out += pieces[random.bounded(int(std::size(pieces)))];
    return out;
}

double randomNumber(QRandomGenerator& random)
{
    // The ranges are whole numbers from -1000 to 999, fractions from -500 to 2500, values up to
    // 1e20, which is past the 64-bit integer range, a negative zero, the smallest positive double,
    // and a large number with an exact binary fraction.
    switch (random.bounded(6)) {
    case 0:
        return double(random.bounded(2000)) - 1000;
    case 1:
        return random.generateDouble() * 3000 - 500;
    case 2:
        return 1e20 * random.generateDouble();
    case 3:
        return -0.0;
    case 4:
        return 5e-324;
    default:
        return 123456789.25;
    }
}

CaptureRecord randomRecord(QRandomGenerator& random)
{
    const MarkupStyle styles[] = {MarkupStyle::shape(MarkupShape::oval, true),
                                  MarkupStyle::arrow(ArrowHead::doubleEnded),
                                  MarkupStyle::line(true),
                                  MarkupStyle::highlighter(0.34),
                                  MarkupStyle::pixelation(14),
                                  MarkupStyle::cover(),
                                  MarkupStyle::text(true),
                                  MarkupStyle::badge(MarkupShape::rectangle)};
    // Every draw moves the generator on, so adding, removing or reordering one changes all later
    // records for a given seed.
    CaptureRecord r;
    r.id = QUuid::createUuid();
    r.createdAt = Timestamp{randomNumber(random)};
    // The bounds given to allCases here and below are written by hand and must not exceed the
    // number of cases in each enum.
    r.mode = allCases<CaptureMode>()[random.bounded(6)];
    // Optional fields are left unset about half the time, so texts without their keys are read as
    // well.
    if (random.bounded(2))
        r.source = randomText(random);
    // Half the widths are 0 to 4999, the rest 0 to -4, so a minus sign on an integer is covered.
    r.width = random.bounded(2) ? random.bounded(5000) : -std::int64_t(random.bounded(5));
    r.height = std::int64_t(random.bounded(100000));
    for (int i = int(random.bounded(6)); i > 0; --i) {
        Markup m{allCases<MarkupTool>()[random.bounded(9)],
                 allCases<InkColor>()[random.bounded(6)],
                 randomNumber(random),
                 {},
                 {},
                 {},
                 {}};
        for (int p = int(random.bounded(4)); p > 0; --p)
            m.points.push_back({randomNumber(random), randomNumber(random)});
        if (random.bounded(2))
            m.text = randomText(random);
        // Gives step numbers from -3 to 46.
        if (random.bounded(2))
            m.stepNumber = std::int64_t(random.bounded(50)) - 3;
        if (random.bounded(3))
            m.style = styles[random.bounded(int(std::size(styles)))];
        r.marks.push_back(m);
    }
    r.ocrText = randomText(random);
    r.ocrState = allCases<OCRState>()[random.bounded(3)];
    if (random.bounded(2))
        r.gifDuration = randomNumber(random);
    if (random.bounded(2))
        r.favorite = random.bounded(2) == 1;
    return r;
}

// The quick reader must read the program's own records, and whatever it accepts from
// altered bytes must be exactly what the full reader makes of them.
TEST(CaptureDiskFastDecode, AgreesWithTheFullReader)
{
    const quint32 seed = kelvaro::testing::testSeed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " (KELVARO_TEST_SEED)");
    QRandomGenerator random(seed);
    // JSON punctuation, digits and the letters of its literals make many edits nearly valid; the
    // control byte and the bytes above 0x7F test text checking.
    const QByteArray alphabet =
        "{}[]\",:.-+eE0123456789 \\u/tnrfalsenull\x01\xC3\xA9\xED\xA0\x80\xEF\xBB\xBF_";
    int accepted = 0;
    for (int i = 0; i < 400; ++i) {
        const CaptureRecord record = randomRecord(random);
        const QByteArray json = encodeRecord(record);
        const std::optional<CaptureRecord> quick = decodeCanonicalRecord(json);
        // The quick reader may decline altered text, but declining what encodeRecord wrote is a
        // failure.
        ASSERT_TRUE(quick) << json.toStdString();
        EXPECT_EQ(*quick, decodeAnyRecord(json));

        for (int m = 0; m < 40; ++m) {
            // Each alteration starts from the intact text, so edits do not pile up: 400 records
            // with 40 alterations each give 16000 inputs.
            QByteArray altered = json;
            const qsizetype at = random.bounded(altered.size());
            const char c = alphabet[random.bounded(alphabet.size())];
            switch (random.bounded(4)) {
            case 0:
                // Near the end fewer bytes than asked may remain; remove() then just cuts the text
                // short.
                altered.remove(at, 1 + random.bounded(3));
                break;
            case 1:
                altered.insert(at, c);
                break;
            case 2:
                altered[at] = c;
                break;
            default:
                // Repeats up to 11 bytes taken from elsewhere in the text, which can double
                // digits, quotes or parts of keys. A length of zero leaves the text as it was.
                altered.insert(at, altered.mid(random.bounded(altered.size()), random.bounded(12)));
                break;
            }
            const std::optional<CaptureRecord> fast = decodeCanonicalRecord(altered);
            if (!fast)
                continue;
            ++accepted;
            // The full reader refuses by throwing; catching it here reports the text and lets the
            // run go on.
            try {
                EXPECT_EQ(*fast, decodeAnyRecord(altered)) << altered.toStdString();
            } catch (const CodingError& e) {
                ADD_FAILURE() << "accepted what the full reader refuses: " << altered.toStdString() << " — "
                              << e.what();
            }
        }
    }
    // Without this the inner comparison could be skipped for every altered text and the test would
    // still pass.
    EXPECT_GT(accepted, 0);
}

TEST(CaptureDiskFastDecode, LeavesOtherFormsToTheFullReader)
{
    const QByteArray canonical = encodeRecord(CaptureRecord{});
    ASSERT_TRUE(decodeCanonicalRecord(canonical));
    // If encodeRecord changed so that a replace() found nothing, that entry would equal the
    // canonical text, the quick reader would accept it, and the check below would fail rather than
    // pass unnoticed.
    for (const QByteArray& other :
         {QByteArray(canonical).replace(",\"mode\"", ", \"mode\""), QByteArray("\xEF\xBB\xBF") + canonical,
          canonical + " ", QByteArray(canonical).replace("\"width\":0", "\"width\":0.0"),
          QByteArray(canonical).replace("\"ocrText\":\"\"", "\"ocrText\":\"\\ud83d\\ude00\"")}) {
        EXPECT_FALSE(decodeCanonicalRecord(other)) << other.toStdString();
        EXPECT_NO_THROW(decodeAnyRecord(other)) << other.toStdString();
    }
}

} // namespace
