// Files and folders with names beyond ASCII: contents, positions, sizes, dispositions, share
// modes and attributes.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Win32TestSupport.h"

namespace zelwin32::test {
namespace {

// Latin, CJK and a character outside the basic plane (a surrogate pair in UTF-16).
constexpr const char16_t* kFileName = u"zelwin32-Gr\u00fc\u00dfe-\u97f3-\U0001F600.bin";
constexpr const char16_t* kFolderName = u"zelwin32-Ordner-\u00e4\u00f6";
// Repeats kFolderName before the slash. The two must change together, or RemoveAll would no longer
// empty the folder it removes.
constexpr const char16_t* kFileInFolder = u"zelwin32-Ordner-\u00e4\u00f6/inner.bin";
// No test creates this folder; its absence is what turns "file not found" into "path not found".
constexpr const char16_t* kInMissingFolder = u"zelwin32-no-such-folder/file.bin";

// The returned Handle closes the file when it goes and tests as false when the open failed.
// Callers read GetLastError straight afterwards, so nothing that could change the last error may
// be added after CreateFileW.
Handle Open(const char16_t* name, DWORD access, DWORD share, DWORD disposition)
{
    return Handle(CreateFileW(Wide(name), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

/// Starts and ends with none of the test's files or folders present.
class FileTest : public ::testing::Test {
protected:
    // Cleaning up beforehand as well covers a run that was cut short and left its files behind.
    void SetUp() override { RemoveAll(); }
    void TearDown() override { RemoveAll(); }
    static void RemoveAll()
    {
        // The inner file has to go before its folder, which can be removed only when empty.
        // Results are ignored, since the names are usually absent.
        DeleteFileW(Wide(kFileInFolder));
        RemoveDirectoryW(Wide(kFolderName));
        DeleteFileW(Wide(kFileName));
    }

    // An ASSERT that fails in here returns from this helper only; the calling test is marked as
    // failed but goes on.
    static void WriteText(const Handle& file, const std::string& text)
    {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        ASSERT_EQ(written, text.size());
    }
    static std::string ReadText(const Handle& file, DWORD bytes)
    {
        std::string text(bytes, '\0');
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(file.Get(), text.data(), bytes, &read, nullptr));
        // Cut to what was really read, so a short read shows in the string's length.
        text.resize(read);
        return text;
    }
    // Returns the new position, or -1 on failure. A valid position is never negative, so the two
    // cannot be confused.
    static LONGLONG Seek(const Handle& file, LONGLONG distance, DWORD method)
    {
        LARGE_INTEGER to{};
        to.QuadPart = distance;
        LARGE_INTEGER now{};
        if (!SetFilePointerEx(file.Get(), to, &now, method))
            return -1;
        return now.QuadPart;
    }
};

TEST_F(FileTest, WritesSeeksAndReadsBackUnderANonAsciiName)
{
    {
        // CREATE_NEW fails on an existing file, so this also shows that SetUp left none. Share
        // mode 0 keeps every other open out until the block ends.
        const Handle file = Open(kFileName, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
        ASSERT_TRUE(file);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        WriteText(file, "0123456789");
        LARGE_INTEGER size{};
        ASSERT_TRUE(GetFileSizeEx(file.Get(), &size));
        EXPECT_EQ(size.QuadPart, 10);
        EXPECT_TRUE(FlushFileBuffers(file.Get()));

        EXPECT_EQ(Seek(file, 4, FILE_BEGIN), 4);
        EXPECT_EQ(ReadText(file, 3), "456");
        // Reading 3 bytes from position 4 left it at 7, and one more makes 8. Only "89" remains of
        // the ten bytes.
        EXPECT_EQ(Seek(file, 1, FILE_CURRENT), 8);
        EXPECT_EQ(ReadText(file, 10), "89") << "a read past the end is short";
        EXPECT_EQ(ReadText(file, 10), "") << "and at the end it reads nothing, successfully";
        // Counted from the end: 10 - 3 = 7.
        EXPECT_EQ(Seek(file, -3, FILE_END), 7);
        EXPECT_EQ(ReadText(file, 1), "7");

        // Cleared first, so that the code checked below must come from this seek and not from an
        // earlier call.
        SetLastError(0);
        EXPECT_EQ(Seek(file, -1, FILE_BEGIN), -1);
        EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    }
    const DWORD attributes = GetFileAttributesW(Wide(kFileName));
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    {
        // Possible only because the first handle, which shared nothing, was closed at the end of
        // its block.
        const Handle reopened = Open(kFileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(ReadText(reopened, 100), "0123456789");
    }

    ASSERT_TRUE(DeleteFileW(Wide(kFileName)));
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(Wide(kFileName)), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(Wide(kFileName)));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, DispositionsCreateTruncateAndReportWhatExisted)
{
    struct Case {
        const char* what;
        const char16_t* name;
        DWORD disposition;
        bool opens;
        DWORD error;         // the last error afterwards
        LONGLONG sizeAfter;  // of an opened file
    };
    // In this order, on one file that starts absent.
    const Case cases[] = {
        {"open missing", kFileName, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0},
        {"open in a missing folder", kInMissingFolder, OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND, 0},
        {"open always, missing", kFileName, OPEN_ALWAYS, true, ERROR_SUCCESS, 0},
        {"create new, existing", kFileName, CREATE_NEW, false, ERROR_FILE_EXISTS, 0},
        {"open always, existing", kFileName, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 3},
        {"create always, existing", kFileName, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
    };
    for (const Case& c : cases) {
        // A value that no case expects. It shows that a successful open sets the last error too,
        // to ERROR_SUCCESS or ERROR_ALREADY_EXISTS, and does not leave the old one standing.
        SetLastError(0xDEAD);
        // Opened with share mode 0, so each round's handle must be closed before the next; it goes
        // at the end of the loop body.
        const Handle file = Open(c.name, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(static_cast<bool>(file), c.opens) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        if (!file)
            continue;
        LARGE_INTEGER size{};
        ASSERT_TRUE(GetFileSizeEx(file.Get(), &size));
        // The third case creates the file empty and leaves "abc" in it. The fifth therefore finds
        // 3 bytes, and the sixth, CREATE_ALWAYS, cuts them back to 0.
        EXPECT_EQ(size.QuadPart, c.sizeAfter) << c.what;
        // Leave three bytes behind for the next case.
        Seek(file, 0, FILE_END);
        if (size.QuadPart == 0)
            WriteText(file, "abc");
    }
}

TEST_F(FileTest, ShareModesAndAccessAreEnforced)
{
    {
        const Handle exclusive = Open(kFileName, GENERIC_WRITE, 0, CREATE_ALWAYS);
        ASSERT_TRUE(exclusive);
        SetLastError(0);
        // The second open offers to share everything it could need, but the first handle shares
        // nothing, and that decides.
        EXPECT_FALSE(Open(kFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        SetLastError(0);
        EXPECT_FALSE(DeleteFileW(Wide(kFileName))) << "open without FILE_SHARE_DELETE";
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    {
        const Handle reader = Open(kFileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_TRUE(reader);
        // The temporary handle closes at the end of the statement, so it plays no part in the next
        // check.
        EXPECT_TRUE(Open(kFileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) << "readers share";
        SetLastError(0);
        // The file's existing reader shares reading only, so a request to write is refused.
        EXPECT_FALSE(Open(kFileName, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING)) << "a writer is not shared";
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

        // Starts at 1, so the 0 expected below shows that the failed call reset the count itself.
        DWORD written = 1;
        SetLastError(0);
        EXPECT_FALSE(WriteFile(reader.Get(), "x", 1, &written, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(written, 0u);
    }
    EXPECT_TRUE(DeleteFileW(Wide(kFileName))) << "every handle is closed";
}

TEST_F(FileTest, AFolderHasItsAttributeAndMustBeEmptyToGo)
{
    ASSERT_TRUE(CreateDirectoryW(Wide(kFolderName), nullptr));
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryW(Wide(kFolderName), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    const DWORD attributes = GetFileAttributesW(Wide(kFolderName));
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

    SetLastError(0);
    // Open passes no FILE_FLAG_BACKUP_SEMANTICS, without which CreateFileW refuses a folder with
    // "access denied".
    EXPECT_FALSE(Open(kFolderName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) << "a folder is no file";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(Wide(kFolderName)));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // The temporary handle closes at once. The file stays behind to keep the folder from being
    // empty, but nothing holds it open when it is deleted below.
    ASSERT_TRUE(Open(kFileInFolder, GENERIC_WRITE, 0, CREATE_NEW));
    SetLastError(0);
    EXPECT_FALSE(RemoveDirectoryW(Wide(kFolderName)));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    ASSERT_TRUE(DeleteFileW(Wide(kFileInFolder)));
    EXPECT_TRUE(RemoveDirectoryW(Wide(kFolderName)));
    EXPECT_EQ(GetFileAttributesW(Wide(kFolderName)), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace zelwin32::test
