#pragma once

#include <QDialog>
#include <QPointer>

namespace kelvaro {

// A sheet of a window: a small dialog modal to that window alone, without a frame of its own
// (nothing to minimise, maximise or resize on it), on the chrome colour with an edge that sets
// it off the window beneath. It hangs from the top edge of the part of the window it is
// about, centred over that part and kept inside the window, so the bars above that part (a
// title, a record's name and size) stay readable; it follows the window and that part when
// they move or resize. Subclasses lay out its content.
class WindowSheet : public QDialog {
    Q_OBJECT
public:
    explicit WindowSheet(QWidget* window);

    // Shows the sheet over its window, hanging from `anchor`, a widget of the window (the
    // window itself to hang from its top edge); from the window's top edge while the anchor is
    // hidden or gone. No button of the sheet has the keyboard until Tab gives it.
    void present(QWidget* anchor);

    // Where a sheet of `size` goes, in the window's coordinates: its top on the anchor's top
    // edge and its centre over the anchor's centre, moved inside the window where the window is
    // wider than the sheet.
    static QPoint placement(const QRect& window, const QRect& anchor, QSize size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    void applyColors();

    QPointer<QWidget> anchor_;
};

} // namespace kelvaro
