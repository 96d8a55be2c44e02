// What the COM tests share: the identifiers they use (defined here from their published values,
// not taken from import libraries), an owner for interface pointers, a message-only window that
// records WM_DEVICECHANGE, and a message pump with a deadline. Windows API only, so that the
// shared tests run unchanged under Wine.
#pragma once

#include <cwchar>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Win32TestSupport.h"

namespace zelwin32::test {

// Pairs COM acquisitions with their releases and turns device notifications into data a test can
// check. Ref, PropValue and ComScope undo their work in their destructors, so locals are undone in
// reverse order of declaration and a ComScope belongs before the pointers that depend on it.
// DeviceChangeWindow records messages under a lock, but they reach it only while the thread that
// created it serves its queue. PumpUntil does that serving, and its condition can look at
// Changes().
inline constexpr CLSID kClsidDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
inline constexpr IID kIidDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
inline constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID kIidClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID kIidNotificationClient = {
    0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
inline constexpr PROPERTYKEY kKeyEndpointGuid = {
    {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 4};
inline constexpr PROPERTYKEY kKeyFriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
inline constexpr PROPERTYKEY kKeyDeviceFormat = {
    {0xF19F064D, 0x082C, 0x4E27, {0xBC, 0x73, 0x68, 0x82, 0xA1, 0xBB, 0x8E, 0x4C}}, 0};
inline constexpr IID kIidKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
inline constexpr CLSID kClsidDirectSoundPrivate = {
    0x11AB3EC0, 0x25EC, 0x11D1, {0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
inline constexpr GUID kDirectSoundDevicePropertySet = {
    0x84624F82, 0x25EC, 0x11D1, {0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
inline constexpr ULONG kDescriptionProperty = 6;
inline constexpr GUID kAudioInterfaceClass = {
    0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

/// The fixed part of DirectSound's device-description property data on 64-bit Windows.
struct DeviceDescriptionData {
    DWORD Type;
    DWORD DataFlow;
    GUID DeviceId;
    LPWSTR Description;
    LPWSTR Module;
    LPWSTR Interface;
    ULONG WaveDeviceId;
};
// Two DWORDs and a GUID take 24 bytes, three pointers bring that to 48, and WaveDeviceId with 4
// bytes of tail padding makes 56.
static_assert(sizeof(DeviceDescriptionData) == 56);

using DirectSoundEnumerateFunction = HRESULT(WINAPI*)(LPDSENUMCALLBACKW callback, LPVOID context);
using DirectSoundCreateFunction = HRESULT(WINAPI*)(LPCGUID device, LPDIRECTSOUND* object, LPUNKNOWN outer);
using GetClassObjectFunction = HRESULT(WINAPI*)(REFCLSID classId, REFIID iid, LPVOID* object);

// Casts by way of a plain `void (*)()`, which compilers accept as a generic function pointer
// without warning of mismatched types. Nothing checks that `Function` has the export's real
// signature and calling convention, and a null address stays null.
template <class Function>
Function ProcAs(FARPROC address)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

/// Owns one reference to an interface.
template <class Interface>
class Ref {
public:
    Ref() = default;
    ~Ref() { Reset(); }
    // Leaves the source null, so the reference is released once, by the new owner.
    Ref(Ref&& other) noexcept : mPtr(std::exchange(other.mPtr, nullptr)) {}
    // A copied pointer without an AddRef would be released twice.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    // Drops the held reference first, because the callee overwrites the pointer without looking at
    // it. Use it for output parameters only.
    Interface** Receive()
    {
        Reset();
        return &mPtr;
    }
    // The type is lost here, so the IID passed along with it must be the one of `Interface`.
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
    void Reset()
    {
        // The member is cleared before Release runs, so a second Reset finds null and does
        // nothing.
        if (mPtr != nullptr)
            std::exchange(mPtr, nullptr)->Release();
    }
    Interface* operator->() const { return mPtr; }
    Interface* Get() const { return mPtr; }
    explicit operator bool() const { return mPtr != nullptr; }

private:
    Interface* mPtr = nullptr;
};

/// A property value that is cleared when it goes.
struct PropValue {
    PROPVARIANT value;
    // Starts as VT_EMPTY, so clearing is valid even if no call ever filled the value. Clearing
    // frees the string or blob inside, so anything needed longer must be copied out first.
    PropValue() { PropVariantInit(&value); }
    ~PropValue() { PropVariantClear(&value); }
    PropValue(const PropValue&) = delete;
    PropValue& operator=(const PropValue&) = delete;
};

// Copies the text, so the result outlives the memory it came from; null gives an empty string.
inline std::u16string Text(LPCWSTR text)
{
    return text == nullptr ? std::u16string() : std::u16string(Utf16(text));
}

// Changes a to z only: u'f' becomes u'F', while digits, braces and letters beyond ASCII stay as
// they are.
inline std::u16string Upper(std::u16string text)
{
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

/// The system directory, as GetSystemDirectoryA answers it.
inline std::string SystemDirectory()
{
    char directory[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    // 0 means the call failed, and MAX_PATH or more means the buffer was too small; both give an
    // empty string.
    return length > 0 && length < MAX_PATH ? std::string(directory, length) : std::string();
}

/// COM initialized on the calling thread for as long as it lives.
class ComScope {
public:
    explicit ComScope(DWORD model = COINIT_MULTITHREADED) : mResult(CoInitializeEx(nullptr, model)) {}
    ~ComScope()
    {
        // S_FALSE succeeds and needs its balancing call; RPC_E_CHANGED_MODE does not.
        // CoUninitialize acts on the calling thread, so the scope must end on the thread that
        // began it.
        if (SUCCEEDED(mResult))
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    HRESULT Result() const { return mResult; }

private:
    HRESULT mResult;
};

// One recorded message. The class and path stay zeroed and empty unless the message described a
// device interface.
struct DeviceChange {
    WPARAM event = 0;
    DWORD deviceType = 0;
    GUID interfaceClass{};
    std::u16string path;
    DWORD threadId = 0;
};

/// A message-only window of the calling thread that records the WM_DEVICECHANGE it handles.
class DeviceChangeWindow {
public:
    DeviceChangeWindow()
    {
        // A class name can be registered once at a time, so two windows sharing a name would
        // clash.
        mClassName = UniqueName("ComTestWindow");
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &Procedure;
        windowClass.lpszClassName = Wide(mClassName.c_str());
        mAtom = RegisterClassExW(&windowClass);
        mWindow = CreateWindowExW(0, Wide(mClassName.c_str()), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
        // Messages sent while the window is being created arrive before this pointer is stored.
        // Procedure finds null then and leaves them to DefWindowProcW.
        if (mWindow != nullptr)
            SetWindowLongPtrW(mWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~DeviceChangeWindow()
    {
        // The window goes first, since a class with a living window cannot be unregistered.
        // DestroyWindow works only on the thread that created the window.
        if (mWindow != nullptr)
            DestroyWindow(mWindow);
        if (mAtom != 0)
            UnregisterClassW(Wide(mClassName.c_str()), nullptr);
    }
    DeviceChangeWindow(const DeviceChangeWindow&) = delete;
    DeviceChangeWindow& operator=(const DeviceChangeWindow&) = delete;

    HWND Get() const { return mWindow; }

    /// Registers the window for arrivals and removals of an interface class.
    HDEVNOTIFY Register(const GUID& interfaceClass) const
    {
        // The caller owns the returned handle and must unregister it; the window keeps no record
        // of it.
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = interfaceClass;
        return RegisterDeviceNotificationW(mWindow, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }

    std::vector<DeviceChange> Changes() const
    {
        // Returns a copy made under the lock, so the caller can examine it while more changes are
        // recorded.
        std::lock_guard guard(mLock);
        return mChanges;
    }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<DeviceChangeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message != WM_DEVICECHANGE || self == nullptr)
            return DefWindowProcW(window, message, wParam, lParam);
        DeviceChange change;
        change.event = wParam;
        change.threadId = GetCurrentThreadId();
        // Some device events carry no data and come with lParam 0; they are recorded with just the
        // event and the thread.
        if (const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam)) {
            change.deviceType = header->dbch_devicetype;
            // Every broadcast begins with the header, but the larger structure may be read only
            // once the type says it is there.
            if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
                const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
                change.interfaceClass = broadcast->dbcc_classguid;
                // The broadcast belongs to the sender and is valid only while the message is
                // handled, so the path is copied.
                change.path = Text(broadcast->dbcc_name);
            }
        }
        std::lock_guard guard(self->mLock);
        self->mChanges.push_back(change);
        return TRUE;
    }

    std::u16string mClassName;
    ATOM mAtom = 0;
    HWND mWindow = nullptr;
    mutable std::mutex mLock;
    std::vector<DeviceChange> mChanges;  // guarded by mLock; written by the window's thread
};

/// Serves the calling thread's queue until `done` holds or the patience runs out.
inline bool PumpUntil(const std::function<bool()>& done, DWORD patience = kPatience)
{
    const ULONGLONG deadline = GetTickCount64() + patience;
    for (;;) {
        // Draining and testing come before the deadline check, so `done` is asked at least once,
        // even with a patience of 0.
        DrainQueue();
        if (done())
            return true;
        if (GetTickCount64() >= deadline)
            return false;
        // Waits 10 ms at most, because the condition may come true through another thread without
        // any message to wake this one.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

}  // namespace zelwin32::test
