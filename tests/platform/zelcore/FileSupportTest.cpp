/*
 * Checks folders, files and the output stream against the real file system, with names outside
 * ASCII. Each test of the fixture gets a new folder, asks for its file names through Path, and
 * leaves the clean-up to TearDown. What a stream wrote is read back with separate system calls, so
 * a mistake in the stream's own position cannot hide itself. The parent path table works on text
 * alone and needs no files.
 */
#include <chrono>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>

#include "zelcore/FileSupport.h"
#include "zelwin32/Win32.h"

namespace {

using namespace zelcore::filesupport;
using zelcore::utility::String;

// The preferred separator has the platform's own character type, char or wchar_t, so it is
// converted to the unit the library's strings use.
const String kSeparator(1, static_cast<char16_t>(std::filesystem::path::preferred_separator));

String Join(const String& folder, const String& name)
{
    return folder + kSeparator + name;
}

// The whole file, read through the same calls that wrote it.
std::string ReadAll(const String& path)
{
    // Shares writing too, so the open does not fail merely because a writer still has the file
    // open.
    const HANDLE file = CreateFileW(zelwin32::Wide(path.c_str()), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Failures come back as text in place of the content, so the comparison in the test fails and
    // prints the reason.
    if (file == INVALID_HANDLE_VALUE)
        return "<cannot open>";
    LARGE_INTEGER size{};
    std::string content;
    if (GetFileSizeEx(file, &size)) {
        content.resize(static_cast<std::size_t>(size.QuadPart));
        // The count is compared with the size because ReadFile may succeed with fewer bytes than
        // asked for. An empty file skips the read.
        DWORD read = 0;
        if (!content.empty() && (!ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr) ||
                                 read != content.size()))
            content = "<cannot read>";
    }
    CloseHandle(file);
    return content;
}

// A fresh folder with a name outside ASCII (Latin, CJK and a character beyond the BMP) in the
// temporary folder, removed with what the test left in it.
class FileSupportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto unique = std::chrono::steady_clock::now().time_since_epoch().count();
        const std::u16string base = std::filesystem::temp_directory_path().u16string();
        mFolder = Join(String(base.begin(), base.end()),
                       u"zelcore-t\u00ebst-\u4e2d\u6587-\U0001F3B5-" + zelcore::utility::NumberToString(unique));
        // Create also answers true for a folder that is already there, so only this check shows
        // that the folder is new.
        ASSERT_FALSE(Dir(mFolder).Exists());
        ASSERT_TRUE(Dir(mFolder).Create());
    }

    void TearDown() override
    {
        // A folder can be removed only when it is empty, so the files go first. For names that
        // were deleted already or never created the call just fails, which does no harm.
        for (const String& name : mFiles)
            DeleteFileW(zelwin32::Wide(Join(mFolder, name).c_str()));
        RemoveDirectoryW(zelwin32::Wide(mFolder.c_str()));
    }

    String Path(const String& name)
    {
        // Noted before the file exists, so it is cleaned up even when the test stops halfway.
        mFiles.push_back(name);
        return Join(mFolder, name);
    }

    String mFolder;
    std::vector<String> mFiles;
};

TEST_F(FileSupportTest, FoldersAndFilesAreToldApart)
{
    EXPECT_TRUE(Dir(mFolder).Exists());
    EXPECT_FALSE(File(mFolder).Exists());
    EXPECT_TRUE(Dir(mFolder).Create());  // already there
    EXPECT_FALSE(Dir(Join(mFolder, u"missing")).Exists());

    const File file(Path(u"\u00e9t\u00e9.wav"));
    EXPECT_FALSE(file.Exists());
    ASSERT_TRUE(file.Create());
    EXPECT_TRUE(file.Exists());
    EXPECT_FALSE(Dir(file.GetPath()).Exists());
    EXPECT_EQ(file.Parent().GetPath(), mFolder);
    EXPECT_TRUE(file.Parent().Exists());
    EXPECT_TRUE(file.Delete());
    EXPECT_FALSE(file.Exists());
    EXPECT_FALSE(file.Delete());
}

TEST_F(FileSupportTest, StreamWritesSeeksAndTells)
{
    const File file(Path(u"\u6d4b\u8bd5-\U0001F3B5.bin"));
    {
        // Opening the stream creates the file, which did not exist before.
        OPlatformByteStream stream(file);
        ASSERT_TRUE(stream.IsOpen());
        EXPECT_EQ(stream.Tell(), 0);
        EXPECT_EQ(stream.Write("hello world", 11), 11);
        EXPECT_EQ(stream.Tell(), 11);
        ASSERT_TRUE(stream.Seek(6));
        EXPECT_EQ(stream.Tell(), 6);
        EXPECT_EQ(stream.Write("WORLD", 5), 5);
        EXPECT_EQ(stream.Tell(), 11);
        // The text ends at 11, so bytes 11 to 13 become the gap and "!" lands at 14, giving 15
        // bytes in all.
        ASSERT_TRUE(stream.Seek(14));  // past the end: the gap reads as zero bytes
        EXPECT_EQ(stream.Write("!", 1), 1);
        EXPECT_EQ(stream.Write("ignored", 0), 0);
        // A refused seek leaves the position where it was, as does the empty write before it.
        EXPECT_FALSE(stream.Seek(-1));
        EXPECT_EQ(stream.Tell(), 15);
        EXPECT_TRUE(stream.Flush());
        stream.Close();
        EXPECT_FALSE(stream.IsOpen());
        EXPECT_EQ(stream.Tell(), -1);
        EXPECT_EQ(stream.Write("late", 4), 0);
    }
    // The length is given because a string built from the literal alone would end at the first
    // zero byte.
    EXPECT_EQ(ReadAll(file.GetPath()), std::string("hello WORLD\0\0\0!", 15));
}

TEST_F(FileSupportTest, StreamKeepsAnExistingFileAndCreateEmptiesIt)
{
    const File file(Path(u"kept.bin"));
    {
        // No Close here: the end of the block closes the stream before the file is opened again.
        OPlatformByteStream first(file);
        ASSERT_EQ(first.Write("abcdef", 6), 6);
    }
    {
        OPlatformByteStream second(file);
        ASSERT_TRUE(second.IsOpen());
        // An existing file is opened at its start, not its end, so "X" replaces the "a" and the
        // other five bytes stay.
        EXPECT_EQ(second.Tell(), 0);
        EXPECT_EQ(second.Write("X", 1), 1);
    }
    EXPECT_EQ(ReadAll(file.GetPath()), "Xbcdef");
    ASSERT_TRUE(file.Create());
    EXPECT_EQ(ReadAll(file.GetPath()), "");
}

TEST_F(FileSupportTest, StreamInAMissingFolderStaysClosed)
{
    // Built without Path, since no file should come into being and there is nothing to clean up.
    const File file(Join(Join(mFolder, u"missing"), u"x.bin"));
    OPlatformByteStream stream(file);
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.Write("x", 1), 0);
    EXPECT_FALSE(stream.Seek(0));
    EXPECT_EQ(stream.Tell(), -1);
    EXPECT_FALSE(stream.Flush());
    EXPECT_FALSE(file.Exists());
    EXPECT_FALSE(file.Parent().Exists());
}

TEST(File, ParentIsThePathUpToTheLastSeparator)
{
    // Both kinds of separator count on either platform, and the last one wins whichever it is. A
    // file directly under a root keeps the separator, as in "C:\" and "/", and a bare name gives
    // ".".
    const struct {
        const char16_t* path;
        const char16_t* parent;
    } cases[] = {
        {u"C:\\audio\\take.wav", u"C:\\audio"},
        {u"C:\\audio\\sub\\take.wav", u"C:\\audio\\sub"},
        {u"C:\\take.wav", u"C:\\"},
        {u"/tmp/take.wav", u"/tmp"},
        {u"/take.wav", u"/"},
        {u"mixed/sep\\take.wav", u"mixed/sep"},
        {u"\\\\server\\share\\take.wav", u"\\\\server\\share"},
        {u"take.wav", u"."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(File(c.path).Parent().GetPath(), String(c.parent)) << zelcore::utility::UTF16to8(String(c.path));
}

}  // namespace
