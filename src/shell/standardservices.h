#pragma once

#include "documents/capturelibrary.h"

namespace kelvaro {

// The services the program's capture library runs on: the user's freedesktop.org Trash and one
// text recognizer, shared by every copy of the result: PP-OCR when its models are installed
// (findOcrModelsFolder), else Tesseract on the installed languages.
CaptureLibrary::Services standardLibraryServices();

} // namespace kelvaro
