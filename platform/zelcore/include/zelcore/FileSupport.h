#pragma once

#include <cstdint>

#include "zelcore/Export.h"
#include "zelcore/String.h"

namespace zelcore::filesupport {

class Dir;

/// A file named by a UTF-16 path (any characters, non-ASCII included).
class ZELCORE_API File {
public:
    explicit File(const utility::String& path);
    const utility::String& GetPath() const noexcept { return mPath; }
    bool Exists() const;
    /// Creates the file empty, replacing one that exists.
    bool Create() const;
    bool Delete() const;
    /// The folder that holds the file (the path up to its last separator).
    Dir Parent() const;

private:
    utility::String mPath;
};

class ZELCORE_API Dir {
public:
    explicit Dir(const utility::String& path);
    const utility::String& GetPath() const noexcept { return mPath; }
    bool Exists() const;
    bool Create() const;

private:
    utility::String mPath;
};

/// A byte stream written to a file, which it opens for writing, created when missing and kept
/// when present. Not thread-safe; owned by one writer.
class ZELCORE_API OPlatformByteStream {
public:
    explicit OPlatformByteStream(const File& file);
    ~OPlatformByteStream();
    OPlatformByteStream(const OPlatformByteStream&) = delete;
    OPlatformByteStream& operator=(const OPlatformByteStream&) = delete;

    bool IsOpen() const noexcept;
    /// Writes at the position and answers how many bytes reached the file (fewer on a full disk).
    std::int64_t Write(const void* data, std::int64_t bytes);
    /// Moves to an absolute position.
    bool Seek(std::int64_t position);
    /// The position, or -1 when the stream is not open.
    std::int64_t Tell() const;
    bool Flush();
    void Close();

private:
    void* mHandle;
    std::int64_t mPosition = 0;
};

}  // namespace zelcore::filesupport
