#pragma once

#include "documents/markup.h"
#include "platform/geometry.h"

#include <QLineEdit>

namespace kelvaro {

// The single-line field in which a text mark is typed on the frozen capture: in the mark's ink
// and at its size on screen, light behind black ink and dark behind the others so that every
// ink stays readable.
class QuickCaptureTextField : public QLineEdit {
    Q_OBJECT
public:
    // A field for `mark`, a new one or (`editing`) an existing one, on a picture of `pixelScale`
    // image pixels per view point.
    QuickCaptureTextField(const Markup& mark, bool editing, double pixelScale, QWidget* parent);

    // Where the field goes when its top left is asked at `point` (view points): inside the
    // selection when the field fits there, else inside the safe area.
    static Rect frameFor(const Markup& mark, Point point, bool editing, double pixelScale,
                         const Rect& selection, const Rect& safeArea);
};

} // namespace kelvaro
