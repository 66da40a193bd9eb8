#pragma once

namespace kelvaro::fonts {

// The program's typeface, for its interface and for annotation text alike. Debian's
// fonts-noto-cjk installs these files; they are loaded from these fixed paths.
inline constexpr const char* family = "Noto Sans CJK SC";
inline constexpr const char* regularPath = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline constexpr const char* boldPath = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
inline constexpr const char* monospacedFamily = "Noto Sans Mono CJK SC";

} // namespace kelvaro::fonts
