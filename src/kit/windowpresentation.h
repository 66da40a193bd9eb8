#pragma once

#include <QSize>

class QScreen;
class QWidget;

namespace kelvaro {

// Gives a titled window its size and place: centred on the available area of `screen`, no
// larger than that area less 24 points each way (nor smaller than the window's minimum).
// Without a screen the window only gets its size and the window manager places it.
void placeCentred(QWidget& window, QScreen* screen, QSize size);

// Whether a window that appears now fades in: only while a compositor runs (without one a
// window's opacity does nothing but delay its pixels) and motion is not reduced.
bool fadesIn();

// Starts the 180 ms fade-in of a window that is about to be shown, where `fadesIn()`; else
// leaves it at full opacity.
void fadeIn(QWidget& window);

// Shows a window, faded in when it was hidden, restores it when minimised, and brings it to
// the front with the keyboard focus. Every titled window of the program appears through here.
void present(QWidget& window);

} // namespace kelvaro
