#pragma once

#include <QString>

class QScreen;

namespace kelvaro::test {

// Runs the named tests of this binary in a child process on Qt's offscreen platform with two
// screens: "left" 800 × 600 points at scale 1 and "right" 640 × 400 points at scale 2, to its
// right. True when they pass; their output lands in `output`.
bool runOnTwoScreens(const QString& filter, QString* output);

// The screen of that name, or null.
QScreen* screenNamed(const QString& name);

} // namespace kelvaro::test

// For the suites that only make sense inside such a child.
#define SKIP_UNLESS_CHILD()                                                                                  \
    if (!kelvaro::test::inChildProcess())                                                                    \
    GTEST_SKIP() << "runs inside a child with two offscreen screens"
