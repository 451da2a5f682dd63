/*
 * Checks integer parsing, hex formatting, the message box and the title derived from a program's
 * path against literal expectations. Bad numbers must raise an exception whose message quotes the
 * input. The message test sets the title first, then reads back what a recording presenter noted.
 */
#include "Dialogs.h"
#include "RecordingPresenter.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct ConversionCase {
    std::string Text;
    std::optional<std::int32_t> Value; // nullopt: a conversion error
};

TEST(StrToInt, AcceptsExactlyTheIntegerForms) {
    // Blanks may lead but not trail, and a tab does not count as one. A sign goes with decimal
    // digits only. Hex takes one to eight digits, leading zeros included, so $00000001 is 1 but
    // $000000001 fails; its 32 bits are read as two's complement, so $FFFFFFFF is -1.
    const std::vector<ConversionCase> cases{
        {"0", 0},
        {"7", 7},
        {" 7", 7},
        {"   -7", -7},
        {"+5", 5},
        {"-5", -5},
        {"007", 7},
        {"256", 256},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$1F", 0x1F},
        {"0x1F", 0x1F},
        {"0X1f", 0x1F},
        {"x1F", 0x1F},
        {"X1F", 0x1F},
        {" $ff", 0xFF},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {"$00000001", 1},
        {"7 ", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$100000000", std::nullopt},
        {"$000000001", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"-$1F", std::nullopt},
        {"+0x1F", std::nullopt},
        {"$1G", std::nullopt},
        {"abc", std::nullopt},
        {"1F", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"\t7", std::nullopt},
        {"７", std::nullopt}, // a fullwidth digit
        {std::string("7\0", 2), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text '" + c.Text + "'");
        if (c.Value) {
            EXPECT_EQ(StrToInt(c.Text), *c.Value);
        } else {
            try {
                StrToInt(c.Text);
                ADD_FAILURE() << "accepted";
            } catch (const EConvertError& error) {
                // The expected message is joined as a std::string, so the NUL in the last case
                // stays part of it.
                EXPECT_EQ(error.Message(), "'" + c.Text + "' is not a valid integer value");
            }
        }
    }
}

TEST(StrToInt, ErrorIsThePlatformsException) {
    EXPECT_THROW(StrToInt("abc"), Exception);
    try {
        StrToInt("");
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "'' is not a valid integer value");
    }
}

TEST(IntToHex, GivesUppercaseDigitsAtLeastThatWide) {
    struct HexCase {
        std::int32_t Value;
        int Digits;
        std::string Text;
    };
    // Digits is a minimum and cuts nothing off: 0x1234 with 2 keeps four digits, and 0 with 0
    // still gives one.
    for (const auto& c : std::vector<HexCase>{{0, 2, "00"},
                                              {0x7E, 2, "7E"},
                                              {0xAB, 2, "AB"},
                                              {0x5, 2, "05"},
                                              {0x1234, 2, "1234"},
                                              {0, 0, "0"},
                                              {-1, 2, "FFFFFFFF"},
                                              {0xF, 4, "000F"}}) {
        EXPECT_EQ(IntToHex(c.Value, c.Digits), c.Text) << c.Value;
    }
}

TEST(ShowMessage, ShowsTheTextUnderTheApplicationsTitleWithoutIcon) {
    // Must exist before ShowMessage runs, which is not handed the presenter.
    RecordingPresenter presenter;
    SetApplicationTitle("acprobe");
    ShowMessage("请打开COM口.");
    // Stops the test here if nothing was recorded, as the next lines index Shown[0].
    ASSERT_EQ(presenter.Shown.size(), 1u);
    EXPECT_EQ(presenter.Shown[0].Caption, "acprobe");
    EXPECT_EQ(presenter.Shown[0].Text, "请打开COM口.");
    EXPECT_EQ(presenter.Shown[0].Icon, MessageIcon::None);
}

TEST(ApplicationTitle, IsTheExecutableNameLowerCasedAfterItsFirstCharacter) {
    // Folder and extension drop out, then the first character keeps its case: AcProbe.exe gives A
    // plus cprobe.
    EXPECT_EQ(TitleFromExecutablePath("/usr/bin/acprobe"), "acprobe");
    EXPECT_EQ(TitleFromExecutablePath("/opt/AcProbe.exe"), "Acprobe");
    EXPECT_EQ(TitleFromExecutablePath("TEST_TOOL"), "Test_tool");
}

} // namespace
