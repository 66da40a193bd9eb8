#pragma once

#include "documents/capturelibrary.h"

namespace kelvaro {

// The services the program's capture library runs on: the user's freedesktop.org Trash and one
// text recognizer, shared by every copy of the result, reading with PP-OCR on the installed
// models (findOcrModelsFolder). Without them, or with a damaged one, every recognition fails
// with a line in the log and the rest of the program works.
CaptureLibrary::Services standardLibraryServices();

} // namespace kelvaro
