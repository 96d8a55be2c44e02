/*
 * Checks number parsing and printing, UTF-8 and UTF-16 conversion, upper-casing, text replacement
 * and the small-block allocator behind strings. Most tests walk a table of inputs and expected
 * results, so a new case is usually one more row. The parsing tests load a preset into the output
 * variable first, which shows that a refused text leaves it untouched. One test switches the
 * process-wide C locale through a guard object and must put it back for the tests that follow. The
 * allocator is exercised from several threads that free each other's blocks, and under
 * AddressSanitizer by a deliberate read past the end of a string.
 */
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "zelcore/String.h"

namespace {

using zelcore::utility::String;
using namespace zelcore::utility;

constexpr int kStrict = kNumberStrict;
constexpr int kBlanks = kNumberSkipBlanks;
constexpr int kTrailing = kNumberIgnoreTrailing;
// The two permissions are independent bits: " 12abc" is refused with kTrailing alone because of
// its leading blank, and gives 12 only when both are set.
constexpr int kBoth = kNumberSkipBlanks | kNumberIgnoreTrailing;
constexpr int kPreset = 77;  // what the caller had in the variable

// One text with the flags to read it under. A refused row repeats kPreset as its value, so the
// same comparison proves both a correct result and an untouched variable. Out-of-range text is
// refused, not clamped: 2147483647 is read, 2147483648 is not.
struct IntCase {
    const char16_t* text;
    int flags;
    bool parsed;
    int value;  // kPreset where nothing is read
};

// Also the table for `long`: both read the 32-bit range.
const IntCase kIntCases[] = {
    {u"", kBoth, false, kPreset},
    {u"   ", kBlanks, false, kPreset},
    {u"   ", kBoth, false, kPreset},
    {u"42", kStrict, true, 42},
    {u" 42 ", kStrict, false, kPreset},
    {u" 42\t", kBlanks, true, 42},
    {u"12abc", kStrict, false, kPreset},
    {u"12abc", kBlanks, false, kPreset},
    {u"12abc", kTrailing, true, 12},
    {u" 12abc", kTrailing, false, kPreset},
    {u" 12abc", kBoth, true, 12},
    {u"12 3", kBlanks, false, kPreset},
    {u"1.5", kStrict, false, kPreset},
    {u"1.5", kTrailing, true, 1},
    {u"abc", kBoth, false, kPreset},
    {u"-7", kStrict, true, -7},
    {u"+7", kStrict, true, 7},
    {u"+", kBoth, false, kPreset},
    {u"-", kBoth, false, kPreset},
    {u"+-7", kBoth, false, kPreset},
    {u"--7", kBoth, false, kPreset},
    {u"2147483647", kStrict, true, 2147483647},
    {u"-2147483648", kStrict, true, std::numeric_limits<int>::min()},
    {u"2147483648", kStrict, false, kPreset},
    {u"-2147483649", kBoth, false, kPreset},
    {u"99999999999999999999", kBoth, false, kPreset},
    {u"0x10", kStrict, false, kPreset},
    {u"12\u00e9", kTrailing, true, 12},
    {u"\u0661\u0662", kBoth, false, kPreset},  // Arabic-Indic digits are not decimal text here
};

TEST(StringToNumber, ReadsIntegersOrKeepsThePreset)
{
    for (const IntCase& c : kIntCases) {
        // Names the row in a failure message, since the expectations below share the same lines
        // for the whole table.
        SCOPED_TRACE(UTF16to8(std::u16string_view(c.text)) + " flags " + std::to_string(c.flags));
        int intValue = kPreset;
        EXPECT_EQ(StringToNumber(String(c.text), intValue, c.flags), c.parsed);
        EXPECT_EQ(intValue, c.value);
        // A separate variable with its own preset, so a value left by the `int` read cannot hide a
        // missing write. 2147483648 must be refused here too, even on platforms where `long` has
        // 64 bits.
        long longValue = kPreset;
        EXPECT_EQ(StringToNumber(String(c.text), longValue, c.flags), c.parsed);
        EXPECT_EQ(longValue, c.value);
    }
}

TEST(StringToNumber, DefaultFlagsAllowBlanksOnly)
{
    int value = kPreset;
    EXPECT_TRUE(StringToNumber(String(u" 5 "), value));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(StringToNumber(String(u"6x"), value));
    // The refused "6x" must leave the 5 from the earlier successful read, not reset the variable
    // to zero.
    EXPECT_EQ(value, 5);
}

// The expected value is a double so that the table can be written with plain literals; the test
// narrows it before comparing.
struct FloatCase {
    const char16_t* text;
    int flags;
    bool parsed;
    double value;  // kPreset where nothing is read
};

// The limits are those of float, whose largest value is about 3.4e38: 1e38 is read and 1e39 is
// refused with either sign instead of becoming infinity. Spelled-out nan and infinity are refused
// even with the loosest flags. A comma ends the number, so "1,5" gives 1 when trailing text is
// allowed.
const FloatCase kFloatCases[] = {
    {u"", kBoth, false, kPreset},       {u"  ", kBoth, false, kPreset},       {u"3.5", kStrict, true, 3.5},
    {u" -0.25 ", kBlanks, true, -0.25}, {u".5", kStrict, true, 0.5},          {u"5.", kStrict, true, 5.0},
    {u"+2e3", kStrict, true, 2000.0},   {u"1e38", kStrict, true, 1e38},       {u"1e39", kBoth, false, kPreset},
    {u"-1e39", kBoth, false, kPreset},  {u"2.5abc", kStrict, false, kPreset}, {u"2.5abc", kTrailing, true, 2.5},
    {u"1,5", kStrict, false, kPreset},  {u"1,5", kTrailing, true, 1.0},       {u"nan", kBoth, false, kPreset},
    {u"NaN", kBoth, false, kPreset},    {u"-nan", kBoth, false, kPreset},     {u"inf", kBoth, false, kPreset},
    {u"-inf", kBoth, false, kPreset},   {u"Infinity", kBoth, false, kPreset}, {u"0x1p3", kStrict, false, kPreset},
    {u".", kBoth, false, kPreset},      {u"e5", kBoth, false, kPreset},
};

TEST(StringToNumber, ReadsFloatsOrKeepsThePreset)
{
    for (const FloatCase& c : kFloatCases) {
        SCOPED_TRACE(UTF16to8(std::u16string_view(c.text)) + " flags " + std::to_string(c.flags));
        float value = kPreset;
        EXPECT_EQ(StringToNumber(String(c.text), value, c.flags), c.parsed);
        // The cast rounds the expectation to the nearest float as parsing does. Without it the
        // 1e38 row would fail, because the double 1e38 and its float neighbour differ. The preset
        // 77 is exact in both types.
        EXPECT_EQ(value, static_cast<float>(c.value));
    }
}

TEST(StringToNumber, ReadsDoublesInTheirWholeRange)
{
    double value = kPreset;
    EXPECT_TRUE(StringToNumber(String(u"1e308"), value, kStrict));
    EXPECT_EQ(value, 1e308);
    // The same text is out of range in the float table, so this shows that the limit follows the
    // type of the output variable.
    EXPECT_TRUE(StringToNumber(String(u"1e39"), value, kStrict));
    EXPECT_EQ(value, 1e39);
    EXPECT_TRUE(StringToNumber(String(u"0.1"), value, kStrict));
    EXPECT_EQ(value, 0.1);
    // Puts the preset back, because the successful reads above have overwritten it and the last
    // check needs a known starting value.
    value = kPreset;
    EXPECT_FALSE(StringToNumber(String(u"1e309"), value, kBoth));
    EXPECT_FALSE(StringToNumber(String(u"inf"), value, kBoth));
    EXPECT_EQ(value, kPreset);
}

// The variable that names a locale with a decimal comma made for the tests (by CTest natively).
constexpr const char* kCommaLocaleVariable = "ZEL_TEST_COMMA_LOCALE";

// Sets the first locale with a decimal comma that the machine has, and restores the old one.
class CommaLocale {
public:
    CommaLocale()
    {
        // With a null name setlocale only reports the current locale. The text it returns may be
        // overwritten by later calls, so it is copied into a string before any candidate is tried.
        mSaved = std::setlocale(LC_ALL, nullptr);
        std::vector<const char*> names{"de_DE.UTF-8",         "de_DE.utf8", "de_DE", "fr_FR.UTF-8",
                                       "German_Germany.1252", "de-DE",      "German"};
        // Goes to the front of the list, so a locale made for the tests is tried before the ones
        // that the machine happens to have.
        if (const char* made = std::getenv(kCommaLocaleVariable))
            names.insert(names.begin(), made);
        for (const char* name : names) {
            // Both conditions matter: a name can be accepted and still use a decimal point, and
            // then the search goes on with the next name.
            if (std::setlocale(LC_ALL, name) != nullptr && std::localeconv()->decimal_point[0] == ',') {
                mActive = true;
                return;
            }
        }
        // Reached when no candidate fits. A rejected one may still have been set on the way, so
        // the saved locale is put back here too.
        std::setlocale(LC_ALL, mSaved.c_str());
    }
    ~CommaLocale() { std::setlocale(LC_ALL, mSaved.c_str()); }
    bool IsActive() const { return mActive; }

private:
    std::string mSaved;
    bool mActive = false;
};

TEST(StringToNumber, IgnoresTheLocale)
{
    // Lives until the test returns, so the old locale comes back after a skip or a failed
    // assertion as well.
    const CommaLocale locale;
    if (!locale.IsActive()) {
        // Skipping is allowed only if the variable is not set. If it names a locale that did not
        // work, the test fails, so a broken test setup is not mistaken for a machine without such
        // a locale.
        ASSERT_EQ(std::getenv(kCommaLocaleVariable), nullptr) << "the locale made for this test cannot be set";
        GTEST_SKIP() << "this machine has no locale with a decimal comma";
    }
    double value = kPreset;
    EXPECT_TRUE(StringToNumber(String(u"1.5"), value, kStrict));
    EXPECT_EQ(value, 1.5);
    value = kPreset;
    // Under the comma locale a parser built on strtod would read this as 1.5, so the refusal shows
    // that the locale has no say.
    EXPECT_FALSE(StringToNumber(String(u"1,5"), value, kStrict));
    EXPECT_FALSE(StringToNumber(String(u"1e309"), value, kStrict));
    EXPECT_EQ(value, kPreset);
    float single = kPreset;
    EXPECT_TRUE(StringToNumber(String(u"-2.25"), single, kStrict));
    EXPECT_EQ(single, -2.25f);
    int whole = kPreset;
    // Reading stops at the point, and strict flags refuse what is left. The point is also the
    // thousands separator in German, so a locale-aware reader could take this for 1000.
    EXPECT_FALSE(StringToNumber(String(u"1.000"), whole, kStrict));
    EXPECT_FALSE(StringToNumber(String(u"2147483648"), whole, kStrict));
    EXPECT_EQ(whole, kPreset);
    EXPECT_EQ(NumberToString(1.5), String(u"1.5"));
}

TEST(NumberToString, WritesDecimalTextThatReadsBack)
{
    EXPECT_EQ(NumberToString(0), String(u"0"));
    EXPECT_EQ(NumberToString(-42L), String(u"-42"));
    // The smallest 64-bit value has no positive counterpart in its type, so code that negates
    // first and then writes digits would fail on it.
    EXPECT_EQ(NumberToString(std::numeric_limits<std::int64_t>::min()), String(u"-9223372036854775808"));
    EXPECT_EQ(NumberToString(std::numeric_limits<std::uint64_t>::max()), String(u"18446744073709551615"));
    EXPECT_EQ(NumberToString(2.5f), String(u"2.5"));
    EXPECT_EQ(NumberToString(0.1), String(u"0.1"));
    for (const double original : {0.1, 1.0 / 3.0, -1e-300, 6.02214076e23, 44100.0}) {
        double back = 0;
        ASSERT_TRUE(StringToNumber(NumberToString(original), back, kStrict));
        // The comparison is exact on purpose: the text must carry enough digits to identify the
        // double. One third written with six digits would come back as 0.333333 and fail.
        EXPECT_EQ(back, original);
    }
}

// Both sides are strings with a length, not pointers, so a row can hold a zero character in the
// middle.
struct Utf8Case {
    std::u16string utf16;
    std::string utf8;
};

TEST(Utf, ConvertsWellFormedTextBothWays)
{
    // The rows cover encodings of one to four bytes, including U+10000 and U+10FFFF, which take
    // two units in UTF-16. The last row passes the length 3 explicitly, because a constructor that
    // looks for the terminator would stop after "a".
    const Utf8Case cases[] = {
        {u"", ""},
        {u"plain", "plain"},
        {u"\u00e9\u00df", "\xC3\xA9\xC3\x9F"},
        {u"\u20ac\uFFFD\uFFFF", "\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBF"},
        {u"\U0001F600\U00010000\U0010FFFF", "\xF0\x9F\x98\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(UTF16to8(c.utf16), c.utf8);
        const String back = UTF8to16(c.utf8);
        // Built from pointer and size so that an embedded zero is compared too and does not end
        // the text.
        EXPECT_EQ(std::u16string(back.data(), back.size()), c.utf16);
    }
}

TEST(Utf, LoneSurrogatesBecomeReplacementCharacters)
{
    const std::string kReplacement = "\xEF\xBF\xBD";
    // Each surrogate without a partner becomes one U+FFFD, and a valid pair right after a stray
    // one is still read as a pair. The first literal is split because "b" would otherwise be taken
    // as another digit of the hex escape.
    const Utf8Case cases[] = {
        {u"a\xD800"
         u"b",
         "a" + kReplacement + "b"},
        {u"\xDC00", kReplacement},
        {u"x\xD83D", "x" + kReplacement},
        {u"\xDE00\xD83D", kReplacement + kReplacement},  // a pair in the wrong order
        {u"\xD83D\xD83D\xDE00", kReplacement + "\xF0\x9F\x98\x80"},
    };
    for (const Utf8Case& c : cases) {
        EXPECT_EQ(UTF16to8(c.utf16), c.utf8);
        // The stray unit cannot be recovered: 0xDC00 becomes the bytes EF BF BD and comes back as
        // U+FFFD.
        EXPECT_EQ(UTF8to16(UTF16to8(c.utf16)), UTF8to16(c.utf8));
    }
}

TEST(Utf, MalformedUtf8BecomesReplacementCharacters)
{
    const std::u16string r = u"\uFFFD";
    // The input is the second member here and the expected text the first. A sequence that starts
    // correctly and is cut short gives one replacement: F0 9F 98 before "A" yields one, and the
    // "A" survives. Where the second byte can never follow the lead byte, every byte counts alone,
    // so ED A0 80 gives three and F4 90 80 80 gives four.
    const Utf8Case cases[] = {
        {r, "\xC3"},  // cut short
        {r + u"A", "\xF0\x9F\x98"
                   "A"},                      // cut short before another character
        {r + r, "\xC0\xAF"},                  // overlong
        {r + r + r, "\xED\xA0\x80"},          // an encoded surrogate
        {r + r + r + r, "\xF4\x90\x80\x80"},  // past U+10FFFF
        {r + u"z", "\xFFz"},                  // no lead byte
        {r + r, "\x80\xBF"},                  // continuations alone
    };
    for (const Utf8Case& c : cases) {
        const String converted = UTF8to16(c.utf8);
        // Prints the length and not the text, since the input is not valid UTF-8 and could garble
        // the report.
        EXPECT_EQ(std::u16string(converted.data(), converted.size()), c.utf16) << "bytes of length " << c.utf8.size();
    }
}

TEST(Utf, AsciiToUtf16WidensEveryByte)
{
    // Bytes above 0x7F map to the code point of the same number, so 0xE9 becomes U+00E9. Widening
    // through a signed char would give 0xFFE9 instead.
    EXPECT_EQ(AsciiToUTF16("Ab\x7F\xE9\xFF"), String(u"Ab\x7F\u00e9\u00ff"));
}

TEST(UpperCase, RaisesAsciiAndLatin1LettersOnly)
{
    // U+00FF has its capital outside Latin-1, at U+0178. The division sign U+00F7 lies among the
    // letters but has no case, and U+00DF and the Greek alpha stay as they are.
    const String text = u"az AZ 09 \u00e0\u00f6\u00f7\u00f8\u00fe\u00ff\u00df \u03b1";
    const String expected = u"AZ AZ 09 \u00c0\u00d6\u00f7\u00d8\u00de\u0178\u00df \u03b1";
    EXPECT_EQ(UpperCase(text), expected);
    String inPlace = text;
    ToUpperCase(inPlace);
    EXPECT_EQ(inPlace, expected);
}

TEST(ReplaceAllStringInString, ReplacesLeftToRightWithoutRescanning)
{
    struct Case {
        const char16_t* text;
        const char16_t* from;
        const char16_t* to;
        const char16_t* expected;
    };
    // "aaa" with "aa" replaced gives "ba", because a match uses up its characters. Replacing "b"
    // by "bb" ends only if inserted text is not searched again. An empty search text changes
    // nothing.
    const Case cases[] = {
        {u"aaa", u"a", u"b", u"bbb"},   {u"aaa", u"aa", u"b", u"ba"},
        {u"abc", u"b", u"bb", u"abbc"}, {u"a;b;c", u";", u"#@#", u"a#@#b#@#c"},
        {u"abc", u"x", u"y", u"abc"},   {u"abc", u"", u"y", u"abc"},
        {u"", u"a", u"b", u""},         {u"abab", u"ab", u"", u""},
    };
    for (const Case& c : cases) {
        String text = c.text;
        ReplaceAllStringInString(text, String(c.from), String(c.to));
        EXPECT_EQ(text, String(c.expected)) << UTF16to8(String(c.text));
    }
}

// Blocks handed between threads, as strings are between modules: each is filled on one thread
// and checked and freed on another, with sizes on both sides of the pooled classes.
TEST(SmallBlockAllocator, BlocksMayBeFreedOnAnotherThread)
{
    constexpr int kThreads = 4;
    constexpr int kBlocksPerThread = 2000;
    // The sizes sit on and around 16 and 256, and some are far above. Zero is included: it must
    // still give a non-null, aligned block.
    const std::size_t kSizes[] = {0, 1, 15, 16, 17, 100, 256, 257, 1000, 5000};

    struct Block {
        unsigned char* data;
        std::size_t bytes;
        unsigned char pattern;
    };
    std::mutex mutex;
    std::vector<Block> handedOver;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBlocksPerThread; ++i) {
                const std::size_t bytes = kSizes[static_cast<std::size_t>(i) % std::size(kSizes)];
                auto* data = static_cast<unsigned char*>(SmallBlockAllocator::Allocate(bytes));
                // A failed ASSERT leaves only this lambda, so the thread ends early and is still
                // joined below.
                ASSERT_NE(data, nullptr);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % alignof(std::max_align_t), 0u);
                // Differs between threads and steps, so a block that was handed out twice or
                // overwritten most likely shows a wrong byte. The sum wraps to one byte: 3 * 31 +
                // 200 = 293 is stored as 37.
                const auto pattern = static_cast<unsigned char>(t * 31 + i);
                std::memset(data, pattern, bytes);
                Block taken{nullptr, 0, 0};
                {
                    std::lock_guard lock(mutex);
                    // Only even steps take a block, and they do so before adding their own, so a
                    // thread never gets back the one it has just filled. At least half of the 8000
                    // blocks are left for the final check.
                    if (!handedOver.empty() && i % 2 == 0) {
                        taken = handedOver.back();
                        handedOver.pop_back();
                    }
                    handedOver.push_back({data, bytes, pattern});
                }
                // The block now belongs to this thread alone, so checking and freeing it happen
                // outside the lock and allocator calls can overlap between threads.
                if (taken.data != nullptr) {
                    EXPECT_EQ(std::count(taken.data, taken.data + taken.bytes, taken.pattern),
                              static_cast<std::ptrdiff_t>(taken.bytes));
                    SmallBlockAllocator::Free(taken.data, taken.bytes);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The threads are joined, so the list needs no lock. These blocks are freed on the main
    // thread, which allocated none of them.
    for (const Block& block : handedOver) {
        EXPECT_EQ(std::count(block.data, block.data + block.bytes, block.pattern),
                  static_cast<std::ptrdiff_t>(block.bytes));
        SmallBlockAllocator::Free(block.data, block.bytes);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// The pool would hand out the block after this one; under the sanitizer every block is the
// heap's own, so reading past a short string's end is seen.
TEST(SmallBlockAllocatorDeathTest, TheAddressSanitizerSeesPastTheEndOfAShortString)
{
    const String text(20, u'x');
    // If the capacity grew past this size, the read below would test an ordinary heap block and
    // prove nothing about the pool.
    ASSERT_LE((text.capacity() + 1) * sizeof(char16_t), 256u) << "a block the pool would serve";
    // The statement runs in a child process, which the sanitizer ends. Index capacity() + 1 is the
    // first unit after the terminator's place, and volatile keeps the compiler from dropping a
    // read whose result is unused.
    EXPECT_DEATH(
        {
            const volatile char16_t* const units = text.data();
            static_cast<void>(units[text.capacity() + 1]);
        },
        "heap-buffer-overflow");
}
#endif

}  // namespace
