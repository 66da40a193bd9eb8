/*
 * Supplies the starting settings of each drawing tool and keeps the ones set since. Lookups fall
 * back to the defaults, so the map holds only tools that went through set(). Whether any mark has
 * a step number is tracked separately.
 */
#include "documents/markupoptions.h"

#include <algorithm>

namespace kelvaro {

MarkupOptions MarkupOptions::defaults(MarkupTool tool)
{
    MarkupOptions o;
    switch (tool) {
    case MarkupTool::rectangle:
    case MarkupTool::arrow:
    case MarkupTool::line:
    case MarkupTool::pen: o.size = 3; break;
    case MarkupTool::highlight:
        o.ink = InkColor::amber;
        o.size = 12;
        break;
    case MarkupTool::mosaic:
        // Black is the colour of a cover block.
        o.ink = InkColor::black;
        o.size = 14;
        break;
    case MarkupTool::text: o.size = 20; break;
    case MarkupTool::step:
    case MarkupTool::stepPath:
        o.size = 27;
        o.shape = MarkupShape::oval;
        break;
    }
    return o;
}

MarkupOptionsStore::MarkupOptionsStore(QObject* parent) : QObject(parent) {}

MarkupOptions MarkupOptionsStore::operator[](MarkupTool tool) const
{
    // The map's own operator[] would insert an entry and cannot be called from a const method.
    const auto it = saved_.find(tool);
    return it != saved_.end() ? it->second : MarkupOptions::defaults(tool);
}

void MarkupOptionsStore::set(MarkupTool tool, const MarkupOptions& options)
{
    saved_[tool] = options;
    emit savedChanged();
}

void MarkupOptionsStore::updateStepAvailability(const std::vector<Markup>& marks)
{
    const bool any = std::any_of(marks.begin(), marks.end(), [](const Markup& m) { return m.stepNumber.has_value(); });
    if (any == hasSteps_)
        return;
    // Stored before the signal goes out, so a directly connected slot already reads the new value.
    hasSteps_ = any;
    emit hasStepsChanged();
}

} // namespace kelvaro
