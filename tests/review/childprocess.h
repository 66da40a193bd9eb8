#pragma once

#include <QString>
#include <QStringList>

namespace kelvaro::test {

// Runs the named tests of this binary in a child process with extra environment entries
// ("NAME=value"); true when they pass. Output lands in `output`.
bool runReviewChild(const QString& filter, const QStringList& environment, QString* output);
// True inside such a child: the child-only suites skip themselves otherwise.
bool inReviewChild();

} // namespace kelvaro::test
