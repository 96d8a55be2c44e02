#include "zelcore/FileSupport.h"

#include <algorithm>
#include <limits>

#include "zelwin32/Win32.h"

namespace zelcore::filesupport {
namespace {

// One WriteFile call takes at most this many bytes (its count is 32 bits).
constexpr std::int64_t kLargestWriteCall = 1 << 30;

bool IsSeparator(char16_t unit)
{
    return unit == u'\\' || unit == u'/';
}

DWORD Attributes(const utility::String& path)
{
    return GetFileAttributesW(zelwin32::Wide(path.c_str()));
}

HANDLE AsHandle(void* handle)
{
    return static_cast<HANDLE>(handle);
}

}  // namespace

File::File(const utility::String& path) : mPath(path) {}

bool File::Exists() const
{
    const DWORD attributes = Attributes(mPath);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool File::Create() const
{
    const HANDLE file = CreateFileW(zelwin32::Wide(mPath.c_str()), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

bool File::Delete() const
{
    return DeleteFileW(zelwin32::Wide(mPath.c_str())) != FALSE;
}

Dir File::Parent() const
{
    const auto separator = std::find_if(mPath.rbegin(), mPath.rend(), IsSeparator);
    // A file named without a folder lies in the current one.
    if (separator == mPath.rend())
        return Dir(u".");
    auto length = static_cast<std::size_t>(mPath.rend() - separator) - 1;
    // The root keeps its separator: the parent of "C:\a.wav" is "C:\", of "/a.wav" "/".
    if (length == 0 || (length == 2 && mPath[1] == u':'))
        ++length;
    return Dir(mPath.substr(0, length));
}

Dir::Dir(const utility::String& path) : mPath(path) {}

bool Dir::Exists() const
{
    const DWORD attributes = Attributes(mPath);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Dir::Create() const
{
    return CreateDirectoryW(zelwin32::Wide(mPath.c_str()), nullptr) != FALSE || Exists();
}

OPlatformByteStream::OPlatformByteStream(const File& file) : mHandle(nullptr)
{
    const HANDLE handle = CreateFileW(zelwin32::Wide(file.GetPath().c_str()), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        mHandle = handle;
}

OPlatformByteStream::~OPlatformByteStream()
{
    Close();
}

bool OPlatformByteStream::IsOpen() const noexcept
{
    return mHandle != nullptr;
}

std::int64_t OPlatformByteStream::Write(const void* data, std::int64_t bytes)
{
    if (mHandle == nullptr || data == nullptr || bytes <= 0)
        return 0;
    const auto* next = static_cast<const unsigned char*>(data);
    std::int64_t total = 0;
    while (total < bytes) {
        const auto request = static_cast<DWORD>(std::min(bytes - total, kLargestWriteCall));
        DWORD written = 0;
        // A failed call may still have written part (a disk that filled up): count that part.
        const BOOL succeeded = WriteFile(AsHandle(mHandle), next + total, request, &written, nullptr);
        total += written;
        if (!succeeded || written < request)
            break;
    }
    mPosition += total;
    return total;
}

bool OPlatformByteStream::Seek(std::int64_t position)
{
    if (mHandle == nullptr || position < 0)
        return false;
    LARGE_INTEGER distance{};
    distance.QuadPart = position;
    LARGE_INTEGER reached{};
    if (!SetFilePointerEx(AsHandle(mHandle), distance, &reached, FILE_BEGIN))
        return false;
    mPosition = reached.QuadPart;
    return true;
}

std::int64_t OPlatformByteStream::Tell() const
{
    return mHandle == nullptr ? -1 : mPosition;
}

bool OPlatformByteStream::Flush()
{
    return mHandle != nullptr && FlushFileBuffers(AsHandle(mHandle)) != FALSE;
}

void OPlatformByteStream::Close()
{
    if (mHandle == nullptr)
        return;
    CloseHandle(AsHandle(mHandle));
    mHandle = nullptr;
}

}  // namespace zelcore::filesupport
