#pragma once

#include <QIcon>
#include <QWidget>

#include <optional>

namespace kelvaro {

// The program's own artwork: the application icon and the tray icon, built in.
class BrandArtwork {
public:
    // The application icon, made once; none when the artwork is missing or unreadable.
    static std::optional<QIcon> applicationIcon();
    // The tray icon at 18 × 18 points, drawn as a template in the current text colour (the
    // star symbol when the artwork is missing); none when neither can be drawn.
    static std::optional<QIcon> menuBarIcon();

    // Loads an SVG icon file; none when it is missing or unreadable.
    static std::optional<QIcon> loadIcon(const QString& path);
    // Loads an SVG as a one-colour template of `pointSize` points tinted with `tint`, falling
    // back to `fallbackSymbol`; none when neither can be drawn.
    static std::optional<QIcon> loadTemplate(const QString& path, const QString& fallbackSymbol,
                                             double pointSize, const QColor& tint);

    static constexpr const char* applicationIconPath = ":/kelvaro/kelvaro.svg";
    static constexpr const char* menuBarIconPath = ":/kelvaro/kelvaro-status.svg";
};

// The brand image of window and panel headers: the application icon at 40 points centred in
// a 33-point box (the artwork's transparent margin overhangs the box), or an accent-coloured
// star when there is no icon.
class BrandMark : public QWidget {
    Q_OBJECT
public:
    explicit BrandMark(QWidget* parent = nullptr);
    BrandMark(std::optional<QIcon> icon, QWidget* parent);

    bool showsFallback() const { return !m_icon.has_value(); }
    QSize sizeHint() const override { return {33, 33}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<QIcon> m_icon;
};

} // namespace kelvaro
