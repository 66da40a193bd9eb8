#pragma once

// The user's settings file, checked before Qt reads it. QSettings reads and keeps a whole file
// on first use, whatever its size, and takes any bytes as keys without a word: a settings file
// the program did not write is told of here, once, and one far larger than it writes is never
// read at all.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace kelvaro::settingsfile {

// The program writes three interface settings and at most nine hot keys: a few hundred bytes,
// a few kilobytes with every hot key changed (the stored hot keys themselves are refused above
// 64 KB). A file above this was not written by the program.
inline constexpr std::int64_t maxBytes = 1024 * 1024;

// The files QSettings reads for the organisation and application set on the application, the
// user's own: $XDG_CONFIG_HOME/<organisation>/<application>.conf and, shared by the
// organisation's programs, $XDG_CONFIG_HOME/<organisation>.conf.
QStringList userFiles();

enum class Outcome {
    absent,     // no file: the defaults apply
    read,       // a settings file Qt reads
    unparsable, // logged: Qt reads what it can, the defaults apply to the rest
    movedAside, // logged: larger than maxBytes or not a plain file, renamed to <file>.refused
    leftUnread, // logged: could not be moved aside either; Qt is pointed away from it
};

// Checks one settings file before anything reads it. An oversized one (or one that is not a
// plain file: a FIFO would block the read) is renamed to "<file>.refused" beside it, replacing
// an earlier refused file, so nothing of it is lost and the defaults apply until a setting is
// changed. A file Qt cannot parse, or that is not text, is logged and left for Qt.
Outcome check(const QString& path);

// Checks userFiles(); call before the first QSettings of the process.
void checkUserFiles();

} // namespace kelvaro::settingsfile
