#include "platform/ocrtext.h"

#include <gtest/gtest.h>

using namespace kelvaro;

// Amounts get their thousands commas back; figures of other shapes stay as read.
TEST(OcrText, AmountsHaveThousandsCommas)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1.020.00", "1,020.00"},
        {"金额 1.,020.00 元", "金额 1,020.00 元"},
        {"12.345.678.90 and 3.600.00", "12,345,678.90 and 3,600.00"},
        {"15,360.00", "15,360.00"},
        // Not amounts: an address, a version, a decimal, a fourth digit in a group.
        {"192.168.100.20", "192.168.100.20"},
        {"1,,280.00", "1,280.00"},
        {"v2.4.100.25x", "v2.4.100.25x"},
        {"1.020", "1.020"},
        {"1.0200.00", "1.0200.00"},
        {"1234.567.00", "1234.567.00"},
    };
    for (const auto& [read, expected] : cases)
        EXPECT_EQ(withThousandsCommas(QString::fromUtf8(read)).toStdString(), expected) << read;
}
