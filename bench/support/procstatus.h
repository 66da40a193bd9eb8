#pragma once

#include <QByteArray>
#include <QFile>

namespace kelvaro::bench {

// A memory figure of this process from /proc/self/status, in megabytes: "VmRSS" (resident now)
// or "VmHWM" (the peak resident so far); -1 when it cannot be read.
inline double statusMegabytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

} // namespace kelvaro::bench
