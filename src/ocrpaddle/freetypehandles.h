#pragma once

// FreeType's library and faces as owned handles, for the faces lines are matched against
// (corefaces.cpp, smoothfaces.cpp).

#include <QByteArray>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>

namespace kelvaro::ocr {

using FreeType = std::unique_ptr<FT_LibraryRec_, decltype(&FT_Done_FreeType)>;
using FaceHandle = std::unique_ptr<FT_FaceRec, decltype(&FT_Done_Face)>;

// A FreeType library, or none.
inline FreeType openFreeType()
{
    FT_Library library = nullptr;
    return FreeType(FT_Init_FreeType(&library) == 0 ? library : nullptr, &FT_Done_FreeType);
}

// The face `index` of `file`, or none.
inline FaceHandle openFace(FT_Library library, const QByteArray& file, int index)
{
    FT_Face face = nullptr;
    if (!library || FT_New_Face(library, file.constData(), index, &face) != 0)
        face = nullptr;
    return FaceHandle(face, &FT_Done_Face);
}

} // namespace kelvaro::ocr
