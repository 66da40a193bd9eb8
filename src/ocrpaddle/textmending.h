#pragma once

#include <QString>

#include <vector>

namespace kelvaro::ocr {

// Recognizers give ASCII marks, often spaced apart, for the full-width marks of Chinese text
// ("参会人员 : 张伟"); at screen sizes the picture barely tells them apart. A mark after a
// Chinese character or mark takes its full-width form (：；，！？（）), and the spaces beside a
// full-width mark go.
// A bracket drawn half-width stays ASCII: `narrowOpenings` tells, for each "(" of the line in
// order, whether it is (and so its ")").
QString withChinesePunctuation(const QString& line, const std::vector<bool>& narrowOpenings = {});

// An amount's thousands separators are small marks the recognizer takes for one another: a
// comma read as a full stop, or as both ("1.020.00", "1.,020.00"). In a figure of groups of
// three digits ending in a decimal point and two digits, every mark between the groups is a
// comma; other figures (versions, addresses, "1.020") stay as read.
QString withThousandsCommas(const QString& line);

// In a terminal's monospaced line the recognizer takes a zero for o, O or θ, a one for l or I
// and & for α where the shell's context leaves no doubt: a word of seven or more characters that
// is hexadecimal but for them and holds two digits of its own (a commit hash: "0b7dle4",
// "a3fo9c2"), a θ beside a digit, an α or l after a redirection's > (">α1", ">&l").
QString withTerminalFigures(const QString& line);

} // namespace kelvaro::ocr
