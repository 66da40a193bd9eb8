#pragma once

#include <QSize>

class QScreen;
class QWidget;

namespace kelvaro {

// Gives a titled window its size and place: centred on the available area of `screen`, no
// larger than that area less 24 points each way (nor smaller than the window's minimum).
// Without a screen the window only gets its size and the window manager places it.
void placeCentred(QWidget& window, QScreen* screen, QSize size);

// Shows a window, faded in over 180 ms when it was hidden and motion is not reduced (and a
// compositor can show the fade), restores it when minimised, and brings it to the front with
// the keyboard focus.
void present(QWidget& window);

} // namespace kelvaro
