// The registry as the project uses it, and the ole32 and user32 calls beside it. Windows API only:
// the same cases run on the simulated machine and under Wine, each in a key of its own below
// HKEY_CURRENT_USER\Software that it removes again.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Win32TestSupport.h"

namespace zelwin32::test {
namespace {

// Copies unit by unit, each cut to a char, so the result is exact for ASCII text such as the class
// id strings below.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

/// A key of the test's own, open with every right, and removed with all below it at the end.
class RegistryTest : public ::testing::Test {
protected:
    // The path is set before the key is made because TearDown and the access tests go back to the
    // key through it, not through mKey. A failed ASSERT here skips the test body, but TearDown
    // still runs.
    void SetUp() override
    {
        mPath = "Software\\" + Narrow(UniqueName("zelwin32-registry-test"));
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, mPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &mKey, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        // Since the path names a subkey of HKEY_CURRENT_USER, the tree call removes that key
        // itself along with all below it.
        RegCloseKey(mKey);
        EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, mPath.c_str()), ERROR_SUCCESS);
    }

    // Opens the key if it exists and makes it otherwise, with any missing keys on the way to it.
    // The caller owns the returned handle and must close it. A failure is recorded without ending
    // the test, since ASSERT needs a void function, and null comes back.
    HKEY Create(const char* subKey, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) const
    {
        HKEY made = nullptr;
        EXPECT_EQ(
            RegCreateKeyExA(mKey, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &made, disposition),
            ERROR_SUCCESS)
            << subKey;
        return made;
    }
    void MakeKey(const char* subKey) const { RegCloseKey(Create(subKey)); }

    /// The names of a key's subkeys in the order the registry enumerates them.
    static std::vector<std::string> SubkeyNames(HKEY key)
    {
        std::vector<std::string> names;
        // Indexes run from 0 without gaps until the registry answers that there are no more. Any
        // other error ends the loop as well, as a test failure. The key must not change meanwhile,
        // or names could be skipped or repeated.
        for (DWORD index = 0;; ++index) {
            char name[256];
            // Set anew in each round: it goes in as the room in the buffer and comes out as the
            // name's length without its terminator.
            DWORD length = sizeof name;
            const LSTATUS status = RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (status != ERROR_SUCCESS) {
                EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
                return names;
            }
            EXPECT_EQ(length, std::strlen(name));
            names.emplace_back(name);
        }
    }

    // The size includes the terminator, so "hello" is stored as 6 bytes. A null name sets the
    // key's default value. The status is returned unchecked because some tests expect a refusal.
    static LSTATUS SetText(HKEY key, const char* name, const std::string& text)
    {
        return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1));
    }

    std::string mPath;
    HKEY mKey = nullptr;
};

TEST_F(RegistryTest, KeysAreMadeOnceFoundWithoutCaseAndKeepTheirNameAsWritten)
{
    DWORD disposition = 0;
    // One call makes both levels; the disposition speaks of the last one.
    RegCloseKey(Create("Drivers\\First Driver", KEY_ALL_ACCESS, &disposition));
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(Create("DRIVERS\\first driver", KEY_ALL_ACCESS, &disposition));
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    HKEY drivers = nullptr;
    ASSERT_EQ(RegOpenKeyExA(mKey, "drivers", 0, KEY_READ, &drivers), ERROR_SUCCESS);
    // A single entry, spelled as at the first call, shows that the second call neither made a twin
    // nor renamed the key.
    EXPECT_EQ(SubkeyNames(drivers), std::vector<std::string>{"First Driver"});
    RegCloseKey(drivers);
    EXPECT_EQ(SubkeyNames(mKey), std::vector<std::string>{"Drivers"});
}

TEST_F(RegistryTest, SubkeysEnumerateSortedWithoutRegardToCase)
{
    // Made out of order, and chosen so that plain byte order would differ: there "ALPHB" would
    // come first and "Z9" before "alpha2". With case folded, "alpha2" precedes "ALPHB" because a
    // sorts before b at the fifth letter.
    for (const char* name : {"beta", "Alpha", "gamma", "ALPHB", "Z9", "alpha2"})
        MakeKey(name);
    EXPECT_EQ(SubkeyNames(mKey), (std::vector<std::string>{"Alpha", "alpha2", "ALPHB", "beta", "gamma", "Z9"}));
}

TEST_F(RegistryTest, AnEnumeratedNameNeedsRoomForItsTerminator)
{
    MakeKey("Alphabet");
    char name[16];
    std::memset(name, 'Q', sizeof name);
    // The name has 8 letters, so room for 8 lacks one for the terminator. The call must then leave
    // the buffer as it was, which the Q filling shows.
    DWORD length = 8;
    EXPECT_EQ(RegEnumKeyExA(mKey, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(name[0], 'Q');
    length = 9;
    ASSERT_EQ(RegEnumKeyExA(mKey, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // The terminator counts in the room given but not in the length returned: 9 goes in, 8 comes
    // out.
    EXPECT_EQ(length, 8u);
    EXPECT_STREQ(name, "Alphabet");
    // The key has one subkey, so index 1 is already past the end.
    length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(mKey, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, TextSizesCountTheTerminatorAndTooSmallABufferIsToldTheSizeNeeded)
{
    ASSERT_EQ(SetText(mKey, "CLSID", "hello"), ERROR_SUCCESS);
    DWORD type = REG_NONE;
    DWORD size = 0;
    // A null buffer with a size asks for the size alone. The name's case differs from the stored
    // one on purpose.
    ASSERT_EQ(RegQueryValueExA(mKey, "clsid", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 6u);

    char small[3] = {'Q', 'Q', 'Q'};
    // Three bytes cannot hold six. The call fails, yet it replaces the 3 in size with the 6
    // needed, so a caller can allocate and ask again.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(mKey, "CLSID", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);

    char exact[6];
    size = sizeof exact;
    ASSERT_EQ(RegQueryValueExA(mKey, "CLSID", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(exact, "hello");
}

TEST_F(RegistryTest, ValuesComeBackAsStoredWithTheirType)
{
    // Four different bytes make the stored order visible: least significant first, so 04 03 02 01
    // in the table below.
    const DWORD number = 0x01020304;
    ASSERT_EQ(RegSetValueExA(mKey, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    // Windows counts a terminator that follows the bytes given; here a letter follows them.
    const char cut[] = "abcdef";
    ASSERT_EQ(RegSetValueExA(mKey, "Cut", 0, REG_SZ, reinterpret_cast<const BYTE*>(cut), 3), ERROR_SUCCESS);
    ASSERT_EQ(SetText(mKey, nullptr, "default"), ERROR_SUCCESS);

    // A value to read back. The bytes are compared whole, so a terminator too many or too few
    // fails the test.
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> bytes;
    };
    const Case cases[] = {
        {"NUMBER", REG_DWORD, {0x04, 0x03, 0x02, 0x01}},
        {"Cut", REG_SZ, {'a', 'b', 'c'}},
        {"", REG_SZ, {'d', 'e', 'f', 'a', 'u', 'l', 't', 0}},
    };
    for (const Case& c : cases) {
        BYTE data[16];
        // Both are reset for each value, since the query overwrites them; a size left at 3 by
        // "Cut" would be too small for the next one.
        DWORD size = sizeof data;
        DWORD type = REG_NONE;
        ASSERT_EQ(RegQueryValueExA(mKey, c.name, nullptr, &type, data, &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(std::vector<BYTE>(data, data + size), c.bytes) << c.name;
    }

    // A new value of the same name, in other case, replaces the old one, type and all.
    ASSERT_EQ(SetText(mKey, "number", "now text"), ERROR_SUCCESS);
    DWORD type = REG_NONE;
    // With neither buffer nor size the query answers the type alone.
    ASSERT_EQ(RegQueryValueExA(mKey, "Number", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
}

TEST_F(RegistryTest, PathsAndMissingNames)
{
    MakeKey("Outer\\Inner");
    HKEY key = nullptr;
    // A path may not begin with a separator, even though the key it names exists.
    EXPECT_EQ(RegOpenKeyExA(mKey, "\\Outer", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegOpenKeyExA(mKey, "Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // Other case, a doubled separator and one at the end all lead to the same key.
    for (const char* path : {"Outer\\Inner", "outer\\\\INNER", "Outer\\Inner\\"}) {
        ASSERT_EQ(RegOpenKeyExA(mKey, path, 0, KEY_READ | KEY_WOW64_64KEY, &key), ERROR_SUCCESS) << path;
        RegCloseKey(key);
    }
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(mKey, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    BYTE data[4];
    // A buffer without a size is refused before the name is looked up, or this would report a
    // missing value.
    EXPECT_EQ(RegQueryValueExA(mKey, "Missing", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, AHandleAllowsWhatItWasOpenedFor)
{
    // Opened afresh by path, because mKey itself has every right and would hide a missing check.
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, mPath.c_str(), 0, KEY_READ, &reader), ERROR_SUCCESS);
    EXPECT_EQ(SetText(reader, "Value", "x"), ERROR_ACCESS_DENIED);
    RegCloseKey(reader);

    HKEY writer = nullptr;
    // The right to set values brings no right to read or enumerate, so the write works while both
    // reads below are refused.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, mPath.c_str(), 0, KEY_SET_VALUE, &writer), ERROR_SUCCESS);
    EXPECT_EQ(SetText(writer, "Value", "x"), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(writer, "Value", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    char name[16];
    DWORD length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(writer, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    RegCloseKey(writer);
}

TEST_F(RegistryTest, ClosedHandlesAreInvalidAndPredefinedKeysStay)
{
    // The handle's number is used again after the close. Nothing may open another key in between,
    // as that number could then be handed out anew.
    HKEY key = Create("Closed");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetText(key, "Value", "x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);

    HKEY root = nullptr;
    // An empty subkey of a predefined key yields the predefined handle itself, not a new one.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_READ, &root), ERROR_SUCCESS);
    EXPECT_EQ(root, HKEY_CURRENT_USER);
    // Closing a predefined key reports success but has no effect, as the open after it shows.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, mPath.c_str(), 0, KEY_READ, &root), ERROR_SUCCESS);
    RegCloseKey(root);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, DeletingKeys)
{
    MakeKey("Parent\\Child");
    // RegDeleteKeyA takes only keys without subkeys; "Parent" still has "Child".
    EXPECT_EQ(RegDeleteKeyA(mKey, "Parent"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(mKey, "Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeA(mKey, "Missing"), ERROR_FILE_NOT_FOUND);

    // A handle to a key deleted meanwhile still closes, and does nothing else.
    HKEY child = Create("Parent\\Child");
    // The key goes although child is still open on it. From here on that handle answers
    // ERROR_KEY_DELETED, not ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegDeleteKeyA(mKey, "PARENT\\child"), ERROR_SUCCESS);
    EXPECT_EQ(SetText(child, "Value", "x"), ERROR_KEY_DELETED);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(child, "Value", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(mKey), std::vector<std::string>{"Parent"});

    MakeKey("Parent\\Deep\\Deeper");
    EXPECT_EQ(RegDeleteTreeA(mKey, "parent"), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(mKey).empty());

    // Without a subkey the tree's own key stays, empty.
    MakeKey("Again\\Below");
    ASSERT_EQ(SetText(mKey, "Value", "x"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeA(mKey, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(mKey).empty());
    // A missing value, not a deleted key: mKey still works, and TearDown will still find the key
    // to remove.
    EXPECT_EQ(RegQueryValueExA(mKey, "Value", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST(ClassIdText, OnlyTheBracedFormParses)
{
    CLSID parsed{};
    ASSERT_EQ(CLSIDFromString(Wide(u"{12345678-9ABC-DEF0-1234-56789abcdef0}"), &parsed), S_OK);
    // The first three groups are numbers and the last two are eight single bytes in written order,
    // so 1234 becomes 0x12, 0x34. The text's small letters parse like capitals.
    const CLSID expected = {0x12345678, 0x9ABC, 0xDEF0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};
    EXPECT_TRUE(parsed == expected);
    // In turn: no braces, a character after the closing brace, a G among the hex digits, a last
    // group of 11 digits in place of 12, and no text.
    for (const char16_t* text :
         {u"12345678-9ABC-DEF0-1234-56789ABCDEF0", u"{12345678-9ABC-DEF0-1234-56789ABCDEF0}x",
          u"{1234567G-9ABC-DEF0-1234-56789ABCDEF0}", u"{12345678-9ABC-DEF0-1234-56789ABCDEF}", u""})
        EXPECT_EQ(CLSIDFromString(Wide(text), &parsed), CO_E_CLASSSTRING) << Narrow(text);
}

TEST(DesktopWindow, IsOneFixedHandle)
{
    // The system owns this window, so the handle is not released.
    const HWND desktop = GetDesktopWindow();
    EXPECT_NE(desktop, nullptr);
    EXPECT_EQ(GetDesktopWindow(), desktop);
}

}  // namespace
}  // namespace zelwin32::test
