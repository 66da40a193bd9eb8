#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Pictures of interface text drawn here, so that the true text is known, shared by the
// recognition tests and bench/ocr_recognition.
namespace kelvaro::ocrfixtures {

struct Fixture {
    QString name;
    QImage image;
    QString truth; // one line per label, in reading order
};

enum class Theme { light, dark, darkSidebar };

// Font families in fallback order: the first that has a character draws it.
struct Typeface {
    QString name;
    QStringList families;
};

// The program's interface font, in which the first fixtures were drawn.
Typeface noto();
// The common Linux desktop fonts: DejaVu Sans for Latin text, WenQuanYi for Chinese.
Typeface dejaVuZenHei();
Typeface dejaVuMicroHei();
std::vector<Typeface> linuxTypefaces();

// A 1280×720 application window in Noto Sans CJK: a Chinese sidebar and menu bar, English and
// mixed content at 14 to 20 px.
Fixture notoWindow(Theme theme);
// A 1280×720 window of a Linux desktop, every text at `pixelSize`: a menu bar, a sidebar of
// short place names, a pane with meeting notes (lines of Chinese names, dates, English and
// mixed lines), a status bar and two buttons.
Fixture linuxWindow(const Typeface& typeface, int pixelSize, Theme theme);

// A spreadsheet's grid on a light page, every text at `pixelSize`: a header, then rows of a
// date, an item's name, a count, a price and an amount. Its true text has a line per row, the
// cells apart by tabs.
Fixture table(const Typeface& typeface, int pixelSize);

// A terminal in a monospaced font, light or dark: a coloured prompt, commit hashes, paths, a
// redirection, options with two dashes, zeros beside capital Os.
Fixture terminal(const QString& family, int pixelSize, Theme theme);

// The X core bitmap fonts old X clients still draw in. Fixed 7x13 bold is what Xt's default
// font, "-*-*-*-R-*-*-*-120-*-*-*-*-ISO8859-*", comes to on the usual font path: xmessage's text
// and buttons as users see them.
enum class CoreFont { fixed6x13, fixed9x15, helvetica12, fixed7x13bold };
// `font` as the X server draws it, and its name; no font when it is not installed.
std::optional<QFont> coreFontOf(CoreFont font, QString& name);
// A message as xmessage shows it, in `font` (read from its PCF file in the system's X font
// folders): lines of English on a white pane in a grey window, a row of buttons under them. In
// the default font the pane has a stippled scroll bar beside the text. Its image is null when
// the font is not installed.
Fixture xmessage(CoreFont font);
// A one-line notice as xmessage showed it in its default font (Fixed 7x13 bold), its pane with a
// stippled scroll bar beside the text, and an "okay" button.
Fixture xmessageNotice();
// A one-line message in `font` with the pane's stippled scroll bar beside it and an "okay"
// button; its image is null when the font is not installed.
Fixture xmessageScrolled(CoreFont font);
// A two-line warning in the default font, with m and w, whose middle strokes that font draws
// only part way.
Fixture xmessageWarning();
// Code and a shell session as xterm shows them in `font`; its image is null when the font is not
// installed.
Fixture xtermCode(CoreFont font);
// A four-line notice in the default font: the tail of the g of "holding" lies over the blank
// between "before" and "you" under it, and the first and last lines run along the pane's border.
Fixture xmessageSaved();

QStringList englishLines();
QStringList chineseLines();
// Lines of Chinese personal names, as in meeting notes and contact lists.
QStringList nameLines();
// Short words that stand alone in sidebars, toolbars and buttons.
QStringList shortWords();

// `lines` at `pixelSize`, one under the other on a white page 960 pixels wide; `spacing` is
// the distance between lines in text heights.
Fixture paragraph(const QString& name, const QStringList& lines, const Typeface& typeface, int pixelSize,
                  double spacing = 2.0);

// Lines with runs of white space made one space, blank ones left out, joined by newlines.
QString normalized(const QString& text);

// The fewest insertions, deletions and substitutions of characters that turn `a` into `b`.
int editDistance(const QString& a, const QString& b);

// Edit distance over the length of the true text, once runs of white space are one space and
// blank lines are gone.
double characterErrorRate(const QString& recognised, const QString& truth);

} // namespace kelvaro::ocrfixtures
