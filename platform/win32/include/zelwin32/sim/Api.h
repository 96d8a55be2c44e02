// Declarations of the simulated machine: the Windows calls that the project makes, with the
// names, types, constants and layouts of the real ones. Only the native build includes this,
// through zelwin32/Win32.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelwin32/sim/Export.h"

#define WINAPI
#define CALLBACK
#define APIENTRY

// Basic types. WCHAR is a 16-bit unit here as on Windows; LONG and DWORD are 32 bits wide.
using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using CHAR = char;
using WCHAR = char16_t;
using ATOM = WORD;
using HRESULT = std::int32_t;
using SIZE_T = std::size_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = ULONG_PTR;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPDWORD = DWORD*;
using LPBOOL = BOOL*;
using LPLONG = LONG*;

using HANDLE = void*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HMENU__;
using HMENU = HMENU__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;

#define TRUE 1
#define FALSE 0

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
inline bool operator==(const GUID& a, const GUID& b) noexcept
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) noexcept
{
    return !(a == b);
}

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID);

// Results and errors.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259u
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DIRECTORY 267u
#define ERROR_NOT_OWNER 288u
#define ERROR_NOACCESS 998u
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_CANNOT_FIND_WND_CLASS 1407u
#define ERROR_CLASS_ALREADY_EXISTS 1410u
#define ERROR_CLASS_DOES_NOT_EXIST 1411u
#define ERROR_CLASS_HAS_WINDOWS 1412u
#define ERROR_INVALID_INDEX 1413u
#define ERROR_INVALID_THREAD_ID 1444u
#define ERROR_NOT_ENOUGH_QUOTA 1816u

// Threads.
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
#define CREATE_SUSPENDED 0x00000004u

// Messages and windows.
#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_TIMER 0x0113u
#define WM_DEVICECHANGE 0x0219u
#define WM_USER 0x0400u
#define WM_APP 0x8000u
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define QS_POSTMESSAGE 0x0008u
#define QS_SENDMESSAGE 0x0040u
#define QS_ALLPOSTMESSAGE 0x0100u
#define QS_ALLINPUT 0x04FFu
#define GWLP_USERDATA (-21)
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3)))
#define WS_EX_TOPMOST 0x00000008u
// A class given by its atom in place of its name.
#define MAKEINTATOM(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

// Files.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

// The registry. A key handle is its own type; the predefined root keys are fixed values,
// sign-extended from 32 bits as on Windows.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using ACCESS_MASK = DWORD;
using REGSAM = ACCESS_MASK;
using LSTATUS = LONG;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000u))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001u))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002u))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000003u))))

#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000u
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE)
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE)
#define KEY_EXECUTE (KEY_READ & ~SYNCHRONIZE)
#define KEY_ALL_ACCESS                                                                                                 \
    ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS |            \
      KEY_NOTIFY | KEY_CREATE_LINK) &                                                                                  \
     ~SYNCHRONIZE)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

#define ERROR_BAD_PATHNAME 161u
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_KEY_DELETED 1018u

extern "C" {

// Errors.
ZELSIM_API DWORD WINAPI GetLastError();
ZELSIM_API void WINAPI SetLastError(DWORD error);

// Handles, synchronisation objects and waits.
ZELSIM_API BOOL WINAPI CloseHandle(HANDLE object);
ZELSIM_API HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
ZELSIM_API BOOL WINAPI ReleaseMutex(HANDLE mutex);
ZELSIM_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                                      LPCWSTR name);
ZELSIM_API BOOL WINAPI SetEvent(HANDLE event);
ZELSIM_API BOOL WINAPI ResetEvent(HANDLE event);
ZELSIM_API DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
ZELSIM_API DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);

// Threads and time. Any thread of the process may call the machine, made with CreateThread or
// not; a mutex held by any thread that ends is abandoned. The stack size of CreateThread is left
// to the host, and a priority is remembered, not given to the host's scheduler. The clocks are
// the host's monotonic clock; the performance counter counts 100 ns units.
ZELSIM_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                      LPVOID parameter, DWORD flags, LPDWORD threadId);
ZELSIM_API DWORD WINAPI ResumeThread(HANDLE thread);
ZELSIM_API HANDLE WINAPI GetCurrentThread();
ZELSIM_API DWORD WINAPI GetCurrentThreadId();
ZELSIM_API DWORD WINAPI GetThreadId(HANDLE thread);
ZELSIM_API BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
ZELSIM_API int WINAPI GetThreadPriority(HANDLE thread);
ZELSIM_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Ends the thread at once as far as the machine is concerned (its handle is signalled with the
// exit code, its mutexes are abandoned, its queue and windows are gone). The host thread itself
// cannot be stopped from outside: it stays blocked in its next call into the machine until the
// process ends, and one that never calls the machine again runs on unseen.
ZELSIM_API BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode);
ZELSIM_API void WINAPI Sleep(DWORD milliseconds);
ZELSIM_API DWORD WINAPI GetTickCount();
ZELSIM_API ULONGLONG WINAPI GetTickCount64();
ZELSIM_API BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
ZELSIM_API BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Debugging.
ZELSIM_API BOOL WINAPI IsDebuggerPresent();
ZELSIM_API void WINAPI DebugBreak();

// Modules.
ZELSIM_API HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName);

// Message queues and windows. A thread has a message queue only once it has called a function
// that needs one (PeekMessageW, GetMessageW, MsgWaitForMultipleObjects, CreateWindowExW,
// SendMessageW to another thread, PostMessageW to no window). A message sent to a window of
// another thread is handled when the owner next looks at its queue or waits in SendMessageW
// itself. MsgWaitForMultipleObjects wakes only on input that arrived since the thread last
// looked at its queue. Only the owner thread destroys a window; a thread's windows go, without
// messages, when it ends. Classes are known by name (ASCII letters compare without case) or by
// atom; their instance handle is ignored.
ZELSIM_API BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
ZELSIM_API BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
ZELSIM_API LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
ZELSIM_API BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
ZELSIM_API BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove);
ZELSIM_API BOOL WINAPI TranslateMessage(const MSG* message);
ZELSIM_API LRESULT WINAPI DispatchMessageW(const MSG* message);
ZELSIM_API void WINAPI PostQuitMessage(int exitCode);
ZELSIM_API DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds,
                                                  DWORD wakeMask);
ZELSIM_API ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* windowClass);
ZELSIM_API BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE instance);
ZELSIM_API HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                                       int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                       LPVOID parameter);
ZELSIM_API BOOL WINAPI DestroyWindow(HWND window);
ZELSIM_API BOOL WINAPI IsWindow(HWND window);
ZELSIM_API LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
ZELSIM_API LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
ZELSIM_API LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index);
ZELSIM_API DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId);
// The desktop window: a fixed handle, never one of the windows made with CreateWindowExW, so that
// IsWindow does not know it. A driver is handed it as its owner window and only passes it on.
ZELSIM_API HWND WINAPI GetDesktopWindow();

// Files. Paths are UTF-16; the simulated machine converts them to UTF-8 and passes them to the
// host's file system as they are (no drive letters, no change of separators). Share modes are
// enforced between the handles of the process; a delete that they allow removes the name at once.
ZELSIM_API HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                                     DWORD disposition, DWORD flags, HANDLE templateFile);
ZELSIM_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped);
ZELSIM_API BOOL WINAPI ReadFile(HANDLE file, LPVOID data, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped);
ZELSIM_API BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method);
ZELSIM_API BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
ZELSIM_API BOOL WINAPI FlushFileBuffers(HANDLE file);
ZELSIM_API DWORD WINAPI GetFileAttributesW(LPCWSTR path);
ZELSIM_API BOOL WINAPI DeleteFileW(LPCWSTR path);
ZELSIM_API BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
ZELSIM_API BOOL WINAPI RemoveDirectoryW(LPCWSTR path);

// The registry: one store in memory, shared by the process, that starts empty under each of the
// four root keys (HKEY_CLASSES_ROOT is a root of its own here, not a view of the others). Names
// of keys and values keep the case they were written in and compare without case (ASCII letters);
// subkeys enumerate sorted by their upper-cased names, as Windows keeps them. A path is split at
// backslashes: empty parts are skipped, but one that begins with a backslash is ERROR_BAD_PATHNAME.
// A handle allows what it was opened for (ERROR_ACCESS_DENIED otherwise; making a new subkey
// needs KEY_CREATE_SUB_KEY); the predefined keys allow everything, are never counted as open
// and cannot be deleted. A handle to a key deleted meanwhile answers ERROR_KEY_DELETED until it is
// closed. Values are stored as given, type and bytes: a REG_SZ counts its terminator only when the
// writer did (Windows also counts one that follows the bytes given; the machine never reads past
// them), and a reader gets any value with its stored type. ERROR_MORE_DATA leaves the
// caller's buffer untouched; RegQueryValueExA then gives the size needed, RegEnumKeyExA does not.
ZELSIM_API LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
ZELSIM_API LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                                          REGSAM access, const LPSECURITY_ATTRIBUTES attributes, PHKEY result,
                                          LPDWORD disposition);
ZELSIM_API LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                                        LPSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime);
ZELSIM_API LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                           LPDWORD dataSize);
ZELSIM_API LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                         DWORD dataSize);
ZELSIM_API LSTATUS WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey);
ZELSIM_API LSTATUS WINAPI RegDeleteTreeA(HKEY key, LPCSTR subKey);
ZELSIM_API LSTATUS WINAPI RegCloseKey(HKEY key);

}  // extern "C"

// The sound hardware: the wave API (winmm) and the multimedia file check.
#include "zelwin32/sim/SoundApi.h"
// COM, the audio endpoints, DirectSound, device notifications and system information.
#include "zelwin32/sim/ComApi.h"
