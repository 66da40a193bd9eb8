#pragma once

#include "documents/capturelibrary.h"

namespace kelvaro {

// The services the program's capture library runs on: the user's freedesktop.org Trash and one
// text recognizer with Tesseract on the installed languages, shared by every copy of the result.
CaptureLibrary::Services standardLibraryServices();

} // namespace kelvaro
