#pragma once

#include <QtGlobal>

namespace kelvaro::testing {

// The seed of a random test: fixed, so that a failure repeats, unless KELVARO_TEST_SEED names
// another. Tests print it with their failures (SCOPED_TRACE).
inline quint32 testSeed()
{
    bool ok = false;
    const uint chosen = qEnvironmentVariable("KELVARO_TEST_SEED").toUInt(&ok);
    return ok ? quint32(chosen) : 20261216u;
}

} // namespace kelvaro::testing
