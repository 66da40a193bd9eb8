#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace kelvaro::bench {

// An Xvfb of the benchmark's own, with RANDR and MIT-SHM, that DISPLAY and QT_QPA_PLATFORM
// point at while it runs; stopped when this goes.
class OwnDisplay {
public:
    explicit OwnDisplay(const QString& screen);
    ~OwnDisplay();

    bool running() const { return !number_.isEmpty(); }
    // The display number, without the colon.
    QByteArray number() const { return number_; }

private:
    QProcess xvfb_;
    QByteArray number_;
};

} // namespace kelvaro::bench
