#pragma once

// QTest's checks report to QTest's own result, which a GoogleTest binary never reads: a failed
// QVERIFY, QCOMPARE or QTRY_* would only return from the test and the test would pass. Every
// test binary includes this header first (see CMakeLists.txt), so these checks, and the QTRY_*
// waits built on them, fail the GoogleTest test instead.

#include <QtTest/QTest>
#include <gtest/gtest.h>

#undef QVERIFY
#define QVERIFY(statement)                                                                                   \
    do {                                                                                                     \
        if (!static_cast<bool>(statement)) {                                                                 \
            ADD_FAILURE_AT(__FILE__, __LINE__) << "QVERIFY(" #statement ") failed";                          \
            return;                                                                                          \
        }                                                                                                    \
    } while (false)

#undef QVERIFY2
#define QVERIFY2(statement, description)                                                                     \
    do {                                                                                                     \
        if (!static_cast<bool>(statement)) {                                                                 \
            ADD_FAILURE_AT(__FILE__, __LINE__) << "QVERIFY2(" #statement ") failed: " << (description);      \
            return;                                                                                          \
        }                                                                                                    \
    } while (false)

#undef QCOMPARE
#define QCOMPARE(actual, expected)                                                                           \
    do {                                                                                                     \
        if (!((actual) == (expected))) {                                                                     \
            ADD_FAILURE_AT(__FILE__, __LINE__) << "QCOMPARE(" #actual ", " #expected ") failed";             \
            return;                                                                                          \
        }                                                                                                    \
    } while (false)

#undef QFAIL
#define QFAIL(message)                                                                                       \
    do {                                                                                                     \
        ADD_FAILURE_AT(__FILE__, __LINE__) << (message);                                                     \
        return;                                                                                              \
    } while (false)
