#pragma once

#include "documents/capturerecord.h"

#include <QByteArray>

#include <optional>

namespace kelvaro::recorddetail {

// Reads record.json in exactly the compact form encodeRecord writes (documented key order,
// no white space, no unknown keys), without building a JSON tree. Whatever it accepts,
// decodeAnyRecord reads as the same record; anything else, valid or not, gives none.
std::optional<CaptureRecord> decodeCanonicalRecord(const QByteArray& data);

// The general reader, for any key order and spacing; throws CodingError.
CaptureRecord decodeAnyRecord(const QByteArray& data);

} // namespace kelvaro::recorddetail
