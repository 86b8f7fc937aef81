/*
 * Tables of shortcut texts check the two readers of the same notation. shortcut_label turns
 * whatever it is given into display text, while parse_accelerator either fills an Accelerator or
 * returns a reason. The tables overlap on purpose-made odd texts: "A+B" gets the label "B" but is
 * refused as an accelerator.
 */
#include "src/platform/shortcut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorna::platform;

TEST(ShortcutLabel, ModifiersComeInTheirFixedOrderBeforeTheKey)
{
    struct Case {
        std::string text;
        std::string label;
    };
    // Modifiers are reordered to Ctrl, Alt, Shift, Super whatever order they were typed in, and a
    // repeated one is shown once. An empty part is dropped, and the last of two keys is kept.
    std::vector<Case> const cases = {
        {"Ctrl+Alt+Cmd+V", "Ctrl+Alt+Super+V"},
        {"CmdOrCtrl+Shift+K", "Ctrl+Shift+K"},
        {"alt+space", "Alt+Space"},
        {"Ctrl+Alt+Cmd+F5", "Ctrl+Alt+Super+F5"},
        {"Ctrl+Alt", "Ctrl+Alt"},
        {"Ctrl+", "Ctrl"},
        {"A+B", "B"},
        {" super + keyk ", "Super+K"},
        {"CTRL+CONTROL+V", "Ctrl+V"},
        {"Command+Option+Control+Shift+keyx", "Ctrl+Alt+Shift+Super+X"},
        {"CommandOrControl+keys", "Ctrl+S"},
        {"F5", "F5"},
        {"Ctrl+é", "Ctrl+É"},
        {"", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(shortcut_label(c.text), c.label) << c.text;
}

TEST(ParseAccelerator, TheShortcutTextsInUseParse)
{
    struct Case {
        std::string text;
        Accelerator accelerator;
    };
    // Fields left out of an initialiser keep their defaults, so each row also states which
    // modifiers must stay unset. Key names are normalised: "keyk" becomes "K", "Digit5" becomes
    // "5" and "," becomes "Comma".
    std::vector<Case> const cases = {
        {"Ctrl+Alt+Cmd+V", {.control = true, .alt = true, .super = true, .key = "V"}},
        {"Ctrl+Alt+Shift+Cmd+K", {.control = true, .alt = true, .shift = true, .super = true, .key = "K"}},
        {"CmdOrCtrl+,", {.control = true, .key = "Comma"}},
        {"CommandOrControl+Q", {.control = true, .key = "Q"}},
        {"alt+space", {.alt = true, .key = "Space"}},
        {" super + keyk ", {.super = true, .key = "K"}},
        {"Control+Option+Command+7", {.control = true, .alt = true, .super = true, .key = "7"}},
        {"Ctrl+Digit5", {.control = true, .key = "5"}},
        {"CTRL+CONTROL+v", {.control = true, .key = "V"}},
        {"Ctrl+Alt+F12", {.control = true, .alt = true, .key = "F12"}},
        {"Ctrl+F24", {.control = true, .key = "F24"}},
        {"F5", {.key = "F5"}},
        {"Shift+PageDown", {.shift = true, .key = "PageDown"}},
    };
    for (auto const& c : cases) {
        auto const parsed = parse_accelerator(c.text);
        // A failure has to end the test here, because the next line dereferences the result. The
        // streamed error() is evaluated only when the assertion fails.
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.accelerator) << c.text;
    }
}

TEST(ParseAccelerator, OtherTextsAreRefusedWithTheReason)
{
    struct Case {
        std::string text;
        std::string reason;
    };
    // Function keys stop at F24 and take no leading zero, so F0, F05 and F25 are unknown names.
    // The refusal quotes the part as it was typed.
    std::vector<Case> const cases = {
        {"", "no key or modifier"},
        {"   ", "no key or modifier"},
        {"Ctrl+", "an empty part between the plus signs"},
        {"Ctrl++V", "an empty part between the plus signs"},
        {"Ctrl+Alt", "no key, only modifiers"},
        {"A+B", "two keys: \"A\" and \"B\""},
        {"Ctrl+Hyper", "\"Hyper\" is not a key or a modifier"},
        {"Ctrl+F25", "\"F25\" is not a key or a modifier"},
        {"Ctrl+F0", "\"F0\" is not a key or a modifier"},
        {"Ctrl+F05", "\"F05\" is not a key or a modifier"},
        {"Ctrl+é", "\"é\" is not a key or a modifier"},
    };
    for (auto const& c : cases) {
        auto const parsed = parse_accelerator(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.reason) << c.text;
    }
}
