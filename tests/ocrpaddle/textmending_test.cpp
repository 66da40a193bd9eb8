#include "ocrpaddle/textmending.h"

#include <gtest/gtest.h>

using namespace kelvaro;
using namespace kelvaro::ocr;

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

// A terminal's hashes and redirections get the digits and marks the recognizer took for letters;
// words, short figures and hashes with a letter beyond f stay as read.
TEST(OcrText, TerminalFiguresGetTheirDigitsBack)
{
    const std::pair<const char*, const char*> cases[] = {
        {"0b7dle4 Add a retry button", "0b7d1e4 Add a retry button"},
        {"ob7dle4 Add", "0b7d1e4 Add"},
        {"a3fo9c2 Fix the export dialog", "a3f09c2 Fix the export dialog"},
        {"commit 9θ3fa1bθc2e", "commit 903fa1b0c2e"},
        {"make -j8 2>α1 | tee build.log", "make -j8 2>&1 | tee build.log"},
        {"ls -l 2>&l | head", "ls -l 2>&1 | head"},
        {"total 1θ24", "total 1024"},
        // Not figures: words of hexadecimal letters, a word with one digit, other letters, θ in Greek.
        {"deadbeef decoded", "deadbeef decoded"},
        {"Build folder1 failed", "Build folder1 failed"},
        {"ab12xyz9 logo", "ab12xyz9 logo"},
        {"θέμα α και β", "θέμα α και β"},
        {"O0O0", "O0O0"},
    };
    for (const auto& [read, expected] : cases)
        EXPECT_EQ(withTerminalFigures(QString::fromUtf8(read)).toStdString(), expected) << read;
}

// ASCII marks after Chinese take their full-width forms, spaces beside those go; a bracket drawn
// half-width, and its closing one, stay ASCII.
TEST(OcrText, MarksAfterChineseTakeTheWidthTheyAreDrawnAt)
{
    const struct {
        const char* read;
        std::vector<bool> narrowOpenings;
        const char* expected;
    } cases[] = {
        {"参会人员 : 张伟", {}, "参会人员：张伟"},
        {"单价(元)", {}, "单价（元）"},
        {"单价(元)", {true}, "单价(元)"},
        {"单价(元) 数量(个)", {false, true}, "单价（元）数量(个)"},
        {"合计(含税(元))", {true, true}, "合计(含税(元))"},
        {"Total (CNY)", {false}, "Total (CNY)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withChinesePunctuation(QString::fromUtf8(c.read), c.narrowOpenings).toStdString(),
                  c.expected)
            << c.read;
}
