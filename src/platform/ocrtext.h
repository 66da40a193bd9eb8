#pragma once

#include <QString>

namespace kelvaro {

// Recognizers give ASCII marks, often spaced apart, for the full-width marks of Chinese text
// ("参会人员 : 张伟"); at screen sizes the picture barely tells them apart. A mark after a
// Chinese character or mark takes its full-width form (：；，！？（）), and the spaces beside a
// full-width mark go.
QString withChinesePunctuation(const QString& line);

} // namespace kelvaro
