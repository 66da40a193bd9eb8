#pragma once

#include "documents/capturerecord.h"

#include <QByteArray>

#include <optional>

namespace kelvaro::capturediskdetail {

// Reads record.json in exactly the compact form encodeRecord writes (documented key order,
// no white space, no unknown keys), without building a JSON tree: the start-up scan reads
// thousands of them. Whatever it accepts, decodeRecord reads as the same record; anything
// else, valid or not, gives none and is left to decodeRecord.
std::optional<CaptureRecord> decodeCanonicalRecord(const QByteArray& data);

} // namespace kelvaro::capturediskdetail
