#pragma once

namespace kelvaro {

// Registers, once, the accessible interface of `CaptureRecordList`: a list whose children are
// its rows (list items named by their titles, described by their second lines, selected when
// active, focused when also the list has the focus, pressed to pick). A row is an index into
// the list's rows of one generation: when the rows change, the rows handed out before go
// invalid and are let go of at the next look-up.
void installRecordListAccessibility();

} // namespace kelvaro
