/*
 * Checks the function that rewrites Mac key symbols in hints as Linux key names. Each case passes
 * one text through displayKeyText() and compares the whole string, so the words, spacing and
 * punctuation around the symbols must survive unchanged.
 */
#include "kit/keyglyphs.h"

#include <gtest/gtest.h>

using namespace kelvaro;

TEST(KeyGlyphs, EveryHintShowsLinuxKeyNames)
{
    // The command symbol becomes Ctrl and the control symbol becomes Super. Symbols written
    // together are joined by plus signs and reordered, as in ⇧⌘Z to Ctrl+Shift+Z, while one
    // standing alone in a sentence becomes just its name.
    const struct {
        const char* literal;
        const char* shown;
    } cases[] = {
        {"完成并复制 · Enter 或 ⌘C", "完成并复制 · Enter 或 Ctrl+C"},
        {"已复制 · ⌘V", "已复制 · Ctrl+V"},
        {"保存 PNG · ⌘S", "保存 PNG · Ctrl+S"},
        {"保存 PNG  ⌘S", "保存 PNG  Ctrl+S"},
        {"复制图片  ⌘C", "复制图片  Ctrl+C"},
        {"撤销 · ⌘Z", "撤销 · Ctrl+Z"},
        {"撤销  ⌘Z", "撤销  Ctrl+Z"},
        {"重做  ⇧⌘Z", "重做  Ctrl+Shift+Z"},
        {"形状 · 按住 ⇧ 画正方形或正圆", "形状 · 按住 Shift 画正方形或正圆"},
        {"箭头 · 按住 ⇧ 对齐方向", "箭头 · 按住 Shift 对齐方向"},
        {"线段 · 按住 ⇧ 对齐方向", "线段 · 按住 Shift 对齐方向"},
        {"画笔 · 按住 ⇧ 画直线", "画笔 · 按住 Shift 画直线"},
        {"高亮 · 按住 ⇧ 画直线", "高亮 · 按住 Shift 画直线"},
        {"拖动绘制形状 · 按住 ⇧ 让宽高相等", "拖动绘制形状 · 按住 Shift 让宽高相等"},
        {"拖动绘制箭头 · 按住 ⇧ 对齐方向", "拖动绘制箭头 · 按住 Shift 对齐方向"},
        {"拖动绘制线段 · 按住 ⇧ 对齐方向", "拖动绘制线段 · 按住 Shift 对齐方向"},
        {"拖动自由绘制 · 按住 ⇧ 画直线", "拖动自由绘制 · 按住 Shift 画直线"},
        {"拖动标出重点 · 按住 ⇧ 画直线", "拖动标出重点 · 按住 Shift 画直线"},
        {"拖动框选范围   ·   ⇧ 切换色值   ·   ⌘C 复制色值   ·   Esc 取消",
         "拖动框选范围   ·   Shift 切换色值   ·   Ctrl+C 复制色值   ·   Esc 取消"},
        {"请加上 ⌘、⌥ 或 ⌃，也可以使用功能键。", "请加上 Ctrl、Alt 或 Super，也可以使用功能键。"},
        // Binding labels: ⌃ ⌥ ⇧ ⌘ order in, Qt's Super, Ctrl, Alt, Shift order out.
        {"⇧⌘A", "Ctrl+Shift+A"},
        {"⌃⌥⇧⌘A", "Super+Ctrl+Alt+Shift+A"},
        {"⌘F5", "Ctrl+F5"},
        {"⌥空格", "Alt+空格"},
        {"⌘Page Up", "Ctrl+Page Up"},
        {"⌘,", "Ctrl+,"},
        {"⇧", "Shift"},
        {"截图历史", "截图历史"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayKeyText(QString::fromUtf8(c.literal)), QString::fromUtf8(c.shown)) << c.literal;
}

TEST(KeyGlyphs, RenderingTwiceChangesNothing)
{
    const QString once = displayKeyText(QString::fromUtf8("重做  ⇧⌘Z"));
    // The output holds no symbols any more, so text that was already converted can pass through
    // again without harm.
    EXPECT_EQ(displayKeyText(once), once);
}
