#pragma once

#include <QObject>

class QSocketNotifier;

namespace kelvaro {

// SIGTERM and SIGINT as a Qt signal on the GUI thread: the handler only writes a byte to a
// socket, which the event loop reads.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested();

private:
    void readSignal();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace kelvaro
