/*
 * Checks that a Guid and its text form convert into each other. Writing gives one fixed form,
 * while reading also takes braces and lower case. Text that does not fit exactly gives the null
 * Guid instead of an error, so the tests for good text also make sure that the result is not null.
 */
#include <gmock/gmock.h>

#include "zelcore/Guid.h"

namespace {

using zelcore::utility::Guid;
using zelcore::utility::String;

// The eight single bytes are split in the text: the first two form the fourth group, the other six
// the last.
const Guid kSample(0x0A1B2C3Du, 0x0000, 0x1111, {0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55});

TEST(Guid, TextIsUpperCaseHyphenatedWithoutBraces)
{
    EXPECT_EQ(kSample.AsString(), String(u"0A1B2C3D-0000-1111-2222-333344445555"));
    // The bytes all differ, so two in the wrong order would show. The third group keeps its
    // leading zero as "0F0E".
    const Guid mixed(0xDEADBEEFu, 0xABCD, 0x0F0E, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10});
    EXPECT_EQ(mixed.AsString(), String(u"DEADBEEF-ABCD-0F0E-FEDC-BA9876543210"));
    EXPECT_EQ(Guid().AsString(), String(u"00000000-0000-0000-0000-000000000000"));
}

TEST(Guid, ReadsItsTextWithOrWithoutBracesInEitherCase)
{
    for (const char16_t* text : {u"0A1B2C3D-0000-1111-2222-333344445555", u"{0A1B2C3D-0000-1111-2222-333344445555}",
                                 u"0a1b2c3d-0000-1111-2222-333344445555", u"{0a1B2c3D-0000-1111-2222-333344445555}"}) {
        const Guid read{String(text)};
        EXPECT_EQ(read, kSample) << zelcore::utility::UTF16to8(String(text));
        EXPECT_FALSE(read.IsNull());
    }
    // The raw structure holds the same parts as numbers, and building a Guid from it must lead
    // back to the same value.
    const GUID raw = kSample.GetGUID();
    EXPECT_EQ(raw.Data1, 0x0A1B2C3Du);
    EXPECT_EQ(raw.Data3, 0x1111);
    EXPECT_EQ(raw.Data4[0], 0x22);
    EXPECT_EQ(raw.Data4[7], 0x55);
    EXPECT_EQ(Guid(raw), kSample);
}

TEST(Guid, MalformedTextGivesTheNullGuid)
{
    // Several of these have the right length of 36 and fail on content alone: the misplaced
    // hyphen, the leading blank, and the row ending in a digit that is not ASCII. As failure is
    // the null Guid, it can't be told from the text of all zeros.
    for (const char16_t* text : {
             u"",
             u"0A1B2C3D-0000-1111-2222-33334444555",    // a digit short
             u"0A1B2C3D-0000-1111-2222-3333444455550",  // a digit too many
             u"{0A1B2C3D-0000-1111-2222-333344445555",  // one brace
             u"0A1B2C3D-0000-1111-2222-333344445555}",
             u"(0A1B2C3D-0000-1111-2222-333344445555)",  // other brackets
             u"0A1B2C3D_0000-1111-2222-333344445555",    // not a hyphen
             u"0A1B2C3D0-000-1111-2222-333344445555",    // hyphen out of place
             u"0A1B2C3G-0000-1111-2222-333344445555",    // not a hex digit
             u"0A1B2C3D-0000-1111-2222-33334444555\u0661",
             u" 0A1B2C3D-0000-1111-2222-33334444555",
             u"0A1B2C3D000011112222333344445555",
         }) {
        EXPECT_TRUE(Guid(String(text)).IsNull()) << zelcore::utility::UTF16to8(String(text));
    }
}

}  // namespace
