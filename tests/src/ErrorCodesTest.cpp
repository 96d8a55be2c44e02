/*
 * Checks the table of error texts, the fixed device strings and the exception type that carries an
 * error code. The table must be filled by InitErrorCodeStrings before a code has a text, whereas
 * the device strings need no filling. Table and translations outlive a single test, so one test
 * walks through the empty, filled, translated and restored states in order.
 */
#include <gtest/gtest.h>

#include "AudioDeviceError.h"
#include "ErrorCodes.h"
#include "zelcore/Config.h"

namespace zelaudiodevice {
namespace {

using zelcore::utility::String;

// One sequence: the table is process-wide and starts empty.
TEST(ErrorCodes, TextsExistOnlyAfterTheTableIsFilledAndFillingTwiceKeepsTwentyEight)
{
    EXPECT_TRUE(GetDisplayStringFromErrorCode(kNoError).empty());
    EXPECT_TRUE(GetErrorCodeStringMap().empty());
    EXPECT_EQ(GetAudioDeviceString(kInternalClockString), u"Internal");

    InitErrorCodeStrings();
    const auto texts = GetErrorCodeStringMap();
    ASSERT_EQ(texts.size(), 28u);
    EXPECT_EQ(texts.begin()->first, kNoError);
    EXPECT_EQ(texts.rbegin()->first, kMMEDeviceQueryWaveFormatError);
    for (const auto& [code, text] : texts)
        EXPECT_FALSE(text.empty()) << code;

    EXPECT_EQ(GetDisplayStringFromErrorCode(kNoError), u"No error");
    EXPECT_EQ(GetDisplayStringFromErrorCode(kDeviceFailedToSetIOBuffersize),
              u"The device buffer size could not be set.");
    EXPECT_EQ(GetDisplayStringFromErrorCode(kDeviceFailedToSetSampleRate), u"The device sample rate could not be set.");
    EXPECT_EQ(GetDisplayStringFromErrorCode(kDeviceFeatureNotSupported),
              u"Internal Error: The device does not support this feature.");
    // Codes without an entry, above or below the table, give an empty text and raise nothing.
    EXPECT_TRUE(GetDisplayStringFromErrorCode(static_cast<ErrorCode>(28)).empty());
    EXPECT_TRUE(GetDisplayStringFromErrorCode(static_cast<ErrorCode>(-1)).empty());

    // A translation set later is seen after the next filling, which overwrites every entry.
    zelcore::config::Localizer::Get().SetTranslation("$$$/TrBackEnd/IO/Audio/NoError", u"Kein Fehler");
    // The texts are stored when the table is filled, not looked up on each call, so the new
    // translation does not show yet.
    EXPECT_EQ(GetDisplayStringFromErrorCode(kNoError), u"No error");
    InitErrorCodeStrings();
    // Still 28: neither the second filling nor the lookups of 28 and -1 above left an extra entry.
    EXPECT_EQ(GetErrorCodeStringMap().size(), 28u);
    EXPECT_EQ(GetDisplayStringFromErrorCode(kNoError), u"Kein Fehler");
    zelcore::config::Localizer::Get().ClearTranslations();
    // Clearing the translations alone would leave the German text in the table; filling it again
    // puts the default back for whatever runs later in this process.
    InitErrorCodeStrings();
}

TEST(ErrorCodes, DeviceStrings)
{
    EXPECT_EQ(GetAudioDeviceString(kNotWorkingDeviceString), u" (Not working)");
    EXPECT_EQ(GetAudioDeviceString(kMultiDeviceString), u"Multi Device");
    // A value outside the named strings gives an empty text.
    EXPECT_TRUE(GetAudioDeviceString(static_cast<AudioDeviceStringType>(3)).empty());
}

TEST(AudioDeviceError, CarriesItsCodeAndMessage)
{
    const AudioDeviceError unknown;
    EXPECT_EQ(unknown.GetErrorCode(), kUnknown);
    EXPECT_TRUE(unknown.GetMessage().empty());

    const AudioDeviceError failed(kDeviceFailedToOpen);
    EXPECT_EQ(failed.GetErrorCode(), kDeviceFailedToOpen);
    EXPECT_TRUE(failed.GetMessage().empty());

    const AudioDeviceError withText(kDeviceFailedToStart, u"driver said no");
    // A thrown error may be copied on its way to a handler, so the copy has to carry both the code
    // and the message.
    const AudioDeviceError copy(withText);
    EXPECT_EQ(copy.GetErrorCode(), kDeviceFailedToStart);
    EXPECT_EQ(copy.GetMessage(), String(u"driver said no"));
}

}  // namespace
}  // namespace zelaudiodevice
