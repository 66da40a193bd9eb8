#pragma once

#include "documents/markup.h"

#include <QObject>

#include <map>

namespace kelvaro {

// The current settings of one drawing tool.
struct MarkupOptions {
    InkColor ink = InkColor::red;
    double size = 3;               // view points: stroke, highlighter, block, font size or badge
    MarkupShape shape = MarkupShape::rectangle;
    bool filled = false;
    ArrowHead arrow = ArrowHead::open;
    bool dashed = false;
    double opacity = 34;           // percent
    bool cover = false;
    bool textBackground = false;
    std::int64_t startingNumber = 1;

    // What a tool starts with until the user changes one of its settings.
    static MarkupOptions defaults(MarkupTool tool);

    bool operator==(const MarkupOptions&) const = default;
};

// The settings of every tool for one overlay or editor window; held in memory only.
class MarkupOptionsStore : public QObject {
    Q_OBJECT
public:
    explicit MarkupOptionsStore(QObject* parent = nullptr);

    MarkupOptions operator[](MarkupTool tool) const;
    // Stores the whole value as the tool's options; publishes `savedChanged` on every write.
    void set(MarkupTool tool, const MarkupOptions& options);

    const std::map<MarkupTool, MarkupOptions>& saved() const { return saved_; }
    bool hasSteps() const { return hasSteps_; }

    // Whether any mark carries a step number; publishes only when that changes.
    void updateStepAvailability(const std::vector<Markup>& marks);

signals:
    void savedChanged();
    void hasStepsChanged();

private:
    std::map<MarkupTool, MarkupOptions> saved_;
    bool hasSteps_ = false;
};

} // namespace kelvaro
