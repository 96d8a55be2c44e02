// Files over the host's file system. Paths are UTF-16, converted to UTF-8 and passed on as they
// are (no drive letters, no change of separators). Windows' share modes are enforced between the
// handles of this process: an open or a delete that a handle's share mode excludes fails with
// ERROR_SHARING_VIOLATION. A delete that every handle allows removes the name at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "Calls.h"
#include "Machine.h"

namespace zelwin32::sim {

namespace {

struct FileKey {
    dev_t device;
    ino_t inode;
    bool operator<(const FileKey& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

struct FileObject;

/// The handles open on each file, for the share-mode checks. Guarded by the machine lock.
std::map<FileKey, std::vector<FileObject*>>& OpenFiles()
{
    static auto* files = new std::map<FileKey, std::vector<FileObject*>>;
    return *files;
}

struct FileObject : KernelObject {
    FileObject(int hostDescriptor, DWORD accessMode, DWORD shareMode, FileKey fileKey)
        : KernelObject(Kind::File), descriptor(hostDescriptor), access(accessMode), share(shareMode), key(fileKey)
    {
    }
    ~FileObject() override { ::close(descriptor); }

    // A file handle opened for synchronous use is always signalled.
    bool IsSignalled(const ThreadState&) const override { return true; }
    void HandleClosed() override
    {
        auto& files = OpenFiles();
        const auto found = files.find(key);
        if (found == files.end())
            return;
        std::erase(found->second, this);
        if (found->second.empty())
            files.erase(found);
    }

    const int descriptor;
    const DWORD access;
    const DWORD share;
    const FileKey key;
};

bool IsParentPresent(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return true;
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat info {};
    return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/// The Windows error for a failed host call on `path`.
DWORD ErrorFor(int error, const std::string& path)
{
    switch (error) {
    case ENOENT:
        return IsParentPresent(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ELOOP:
    case EILSEQ:
        return ERROR_INVALID_NAME;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

/// The host path of a Windows path, or an empty text with the last error set.
std::string HostPath(LPCWSTR path)
{
    std::string converted = ToUtf8(path);
    if (converted.empty())
        SetError(ERROR_PATH_NOT_FOUND);
    return converted;
}

bool Reads(DWORD access)
{
    return (access & GENERIC_READ) != 0;
}
bool Writes(DWORD access)
{
    return (access & GENERIC_WRITE) != 0;
}

/// Whether an open with this access and share mode may join the handles already open on the
/// file: each side must share what the other does. Machine lock held.
bool SharingAllows(const FileKey& key, DWORD access, DWORD share)
{
    const auto found = OpenFiles().find(key);
    if (found == OpenFiles().end())
        return true;
    for (const FileObject* open : found->second) {
        if ((Reads(access) && (open->share & FILE_SHARE_READ) == 0) ||
            (Writes(access) && (open->share & FILE_SHARE_WRITE) == 0) ||
            (Reads(open->access) && (share & FILE_SHARE_READ) == 0) ||
            (Writes(open->access) && (share & FILE_SHARE_WRITE) == 0))
            return false;
    }
    return true;
}

bool DeleteAllowed(const FileKey& key)
{
    const auto found = OpenFiles().find(key);
    if (found == OpenFiles().end())
        return true;
    for (const FileObject* open : found->second)
        if ((open->share & FILE_SHARE_DELETE) == 0)
            return false;
    return true;
}

/// The host's open flags for a creation disposition; -1 for a disposition Windows does not know.
int DispositionFlags(DWORD disposition)
{
    switch (disposition) {
    case CREATE_NEW:
        return O_CREAT | O_EXCL;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        return O_CREAT;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
        return 0;
    default:
        return -1;
    }
}

std::shared_ptr<FileObject> FindFile(HANDLE handle)
{
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    return FindOrFail<FileObject>(handle, KernelObject::Kind::File);
}

// The checks that a read and a write share: the file, no overlapped transfer, the access, the
// buffer. Null, with the last error set, when the transfer may not go ahead.
std::shared_ptr<FileObject> TransferTarget(HANDLE file, LPOVERLAPPED overlapped, bool (*permitted)(DWORD), LPCVOID data,
                                           DWORD bytes)
{
    std::shared_ptr<FileObject> object = FindFile(file);
    if (object == nullptr)
        return nullptr;
    if (overlapped != nullptr) {
        SetError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!permitted(object->access)) {
        SetError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (data == nullptr && bytes > 0) {
        SetError(ERROR_NOACCESS);
        return nullptr;
    }
    return object;
}

}  // namespace

}  // namespace zelwin32::sim

using namespace zelwin32::sim;

HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                          HANDLE)
{
    static CallSite& call = CallSite::Named("CreateFileW");
    if (call.Fails())
        return INVALID_HANDLE_VALUE;
    const int dispositionFlags = DispositionFlags(disposition);
    if (dispositionFlags < 0 || (disposition == TRUNCATE_EXISTING && !Writes(access))) {
        SetError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string hostPath = HostPath(path);
    if (hostPath.empty())
        return INVALID_HANDLE_VALUE;

    struct stat before {};
    const bool existed = ::stat(hostPath.c_str(), &before) == 0;
    const int accessFlags = Writes(access) ? (Reads(access) ? O_RDWR : O_WRONLY) : O_RDONLY;
    // Truncation waits until the share modes have allowed the open.
    const int descriptor = ::open(hostPath.c_str(), accessFlags | dispositionFlags | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        SetError(ErrorFor(errno, hostPath));
        return INVALID_HANDLE_VALUE;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
        // Opening a directory as a file is refused on Windows.
        ::close(descriptor);
        SetError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const FileKey key{info.st_dev, info.st_ino};
    auto file = std::make_shared<FileObject>(descriptor, access, shareMode, key);

    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    if (!SharingAllows(key, access, shareMode)) {
        SetError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    const bool truncate = disposition == TRUNCATE_EXISTING || (disposition == CREATE_ALWAYS && existed);
    if (truncate && S_ISREG(info.st_mode) && ::ftruncate(descriptor, 0) != 0) {
        SetError(ErrorFor(errno, hostPath));
        return INVALID_HANDLE_VALUE;
    }
    OpenFiles()[key].push_back(file.get());
    const HANDLE handle = machine.AddHandle(std::move(file));
    const bool reportsExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped)
{
    static CallSite& call = CallSite::Named("WriteFile");
    if (written != nullptr)
        *written = 0;
    if (call.Fails())
        return FALSE;
    const std::shared_ptr<FileObject> object = TransferTarget(file, overlapped, Writes, data, bytes);
    if (object == nullptr)
        return FALSE;
    const auto* from = static_cast<const char*>(data);
    DWORD done = 0;
    BOOL ok = TRUE;
    while (done < bytes) {
        const ssize_t count = ::write(object->descriptor, from + done, bytes - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // A full disk ends the write short; what went out stays written.
            SetError(count == 0 ? ERROR_DISK_FULL : ErrorFor(errno, std::string()));
            ok = FALSE;
            break;
        }
        done += static_cast<DWORD>(count);
    }
    if (written != nullptr)
        *written = done;
    return ok;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID data, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped)
{
    static CallSite& call = CallSite::Named("ReadFile");
    if (read != nullptr)
        *read = 0;
    if (call.Fails())
        return FALSE;
    const std::shared_ptr<FileObject> object = TransferTarget(file, overlapped, Reads, data, bytes);
    if (object == nullptr)
        return FALSE;
    auto* to = static_cast<char*>(data);
    DWORD done = 0;
    while (done < bytes) {
        const ssize_t count = ::read(object->descriptor, to + done, bytes - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            SetError(ErrorFor(errno, std::string()));
            if (read != nullptr)
                *read = done;
            return FALSE;
        }
        if (count == 0)
            break;  // the end of the file: a short read that succeeds
        done += static_cast<DWORD>(count);
    }
    if (read != nullptr)
        *read = done;
    return TRUE;
}

BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method)
{
    static CallSite& call = CallSite::Named("SetFilePointerEx");
    if (call.Fails())
        return FALSE;
    const std::shared_ptr<FileObject> object = FindFile(file);
    if (object == nullptr)
        return FALSE;
    int whence = SEEK_SET;
    switch (method) {
    case FILE_BEGIN:
        whence = SEEK_SET;
        break;
    case FILE_CURRENT:
        whence = SEEK_CUR;
        break;
    case FILE_END:
        whence = SEEK_END;
        break;
    default:
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const off_t position = ::lseek(object->descriptor, static_cast<off_t>(distance.QuadPart), whence);
    if (position < 0) {
        // The host refuses a position before the start with EINVAL.
        SetError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFor(errno, std::string()));
        return FALSE;
    }
    if (newPosition != nullptr)
        newPosition->QuadPart = static_cast<LONGLONG>(position);
    return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size)
{
    static CallSite& call = CallSite::Named("GetFileSizeEx");
    if (call.Fails())
        return FALSE;
    const std::shared_ptr<FileObject> object = FindFile(file);
    if (object == nullptr)
        return FALSE;
    struct stat info {};
    if (::fstat(object->descriptor, &info) != 0) {
        SetError(ErrorFor(errno, std::string()));
        return FALSE;
    }
    if (size == nullptr) {
        SetError(ERROR_NOACCESS);
        return FALSE;
    }
    size->QuadPart = static_cast<LONGLONG>(info.st_size);
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE file)
{
    static CallSite& call = CallSite::Named("FlushFileBuffers");
    if (call.Fails())
        return FALSE;
    const std::shared_ptr<FileObject> object = FindFile(file);
    if (object == nullptr)
        return FALSE;
    if (!Writes(object->access)) {
        SetError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Devices that cannot be flushed answer EINVAL; there is nothing to flush on them.
    if (::fsync(object->descriptor) != 0 && errno != EINVAL) {
        SetError(ErrorFor(errno, std::string()));
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR path)
{
    static CallSite& call = CallSite::Named("GetFileAttributesW");
    if (call.Fails())
        return INVALID_FILE_ATTRIBUTES;
    const std::string hostPath = HostPath(path);
    if (hostPath.empty())
        return INVALID_FILE_ATTRIBUTES;
    struct stat info {};
    if (::stat(hostPath.c_str(), &info) != 0) {
        SetError(ErrorFor(errno, hostPath));
        return INVALID_FILE_ATTRIBUTES;
    }
    // Windows marks a new file for archiving; a file nobody may write is read-only.
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

BOOL WINAPI DeleteFileW(LPCWSTR path)
{
    static CallSite& call = CallSite::Named("DeleteFileW");
    if (call.Fails())
        return FALSE;
    const std::string hostPath = HostPath(path);
    if (hostPath.empty())
        return FALSE;
    struct stat info {};
    if (::lstat(hostPath.c_str(), &info) != 0) {
        SetError(ErrorFor(errno, hostPath));
        return FALSE;
    }
    if (S_ISDIR(info.st_mode)) {
        SetError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    if (!DeleteAllowed(FileKey{info.st_dev, info.st_ino})) {
        SetError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (::unlink(hostPath.c_str()) != 0) {
        SetError(ErrorFor(errno, hostPath));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    static CallSite& call = CallSite::Named("CreateDirectoryW");
    if (call.Fails())
        return FALSE;
    const std::string hostPath = HostPath(path);
    if (hostPath.empty())
        return FALSE;
    if (::mkdir(hostPath.c_str(), 0777) != 0) {
        const int error = errno;
        // A missing parent is a missing path, and an existing name "already exists" here.
        SetError(error == EEXIST   ? ERROR_ALREADY_EXISTS
                 : error == ENOENT ? ERROR_PATH_NOT_FOUND
                                   : ErrorFor(error, hostPath));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR path)
{
    static CallSite& call = CallSite::Named("RemoveDirectoryW");
    if (call.Fails())
        return FALSE;
    const std::string hostPath = HostPath(path);
    if (hostPath.empty())
        return FALSE;
    if (::rmdir(hostPath.c_str()) != 0) {
        const int error = errno;
        struct stat info {};
        const bool isFile = error == ENOTDIR && ::stat(hostPath.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
        SetError(isFile ? ERROR_DIRECTORY : error == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFor(error, hostPath));
        return FALSE;
    }
    return TRUE;
}
