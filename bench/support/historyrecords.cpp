/*
 * Builds synthetic capture records by cycling fixed properties with the index and drawing words
 * from a seeded generator. Sources and recognised text share that generator, so an added or
 * removed draw shifts the words of everything after it.
 */
#include "historyrecords.h"

#include <QRandomGenerator>

namespace kelvaro::bench {

std::vector<CaptureRecord> historyRecords(int count)
{
    const QStringList words = {
        QStringLiteral("设置"),       QStringLiteral("文件"),    QStringLiteral("保存"),
        QStringLiteral("窗口"),       QStringLiteral("Safari"),  QStringLiteral("Terminal"),
        QStringLiteral("build"),      QStringLiteral("warning"), QStringLiteral("Café"),
        QStringLiteral("下载"),       QStringLiteral("github"),  QStringLiteral("release"),
        QStringLiteral("用户"),       QStringLiteral("profile"), QStringLiteral("编辑"),
        QStringLiteral("Preferences")};
    QRandomGenerator rng(42);
    std::vector<CaptureRecord> records;
    records.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        CaptureRecord r;
        r.id = QUuid::createUuid();
        // Records run from oldest to newest, one hour apart: record 2 is 7200 seconds after record
        // 0.
        r.createdAt = Timestamp{700000000.0 + i * 3600.0};
        r.mode = allCases<CaptureMode>()[std::size_t(i % 5)];
        // Records 0, 3, 6 and so on keep an empty source.
        if (i % 3)
            r.source = words[int(rng.bounded(words.size()))];
        // About 300 characters of recognised text in a few lines.
        for (int line = 0; line < 6; ++line) {
            // Six lines of eight words give 48 words a record.
            for (int w = 0; w < 8; ++w)
                r.ocrText += words[int(rng.bounded(words.size()))] + u' ';
            r.ocrText += u'\n';
        }
        if (i % 4 == 0)
            r.marks.push_back(
                Markup{MarkupTool::text, InkColor::red, 3, {{1, 1}}, QStringLiteral("注意这里"), {}, {}});
        records.push_back(std::move(r));
    }
    return records;
}

} // namespace kelvaro::bench
