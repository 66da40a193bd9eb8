#pragma once

#include <QTimer>
#include <QWidget>

namespace kelvaro {

// A small spinning arc that says work is under way; it turns only while visible.
class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(int side = 16, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int side_;
    double turn_ = 0; // 0 to 1
    QTimer timer_;
};

} // namespace kelvaro
