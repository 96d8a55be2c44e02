// Declarations of the simulated machine: COM, the audio endpoints, DirectSound, device
// notifications, modules and system information, with the names, types and 64-bit layouts of
// the real ones. Only the native build includes this, through zelwin32/Win32.h (by way of Api.h).
//
// GUIDs, interface IDs and property keys are not declared here, except GUID_NULL: callers define
// the ones they use from their published values.
#pragma once

#include <cstddef>
#include <cstring>

#include "zelwin32/sim/Api.h"

#define STDMETHODCALLTYPE
#define STDAPICALLTYPE

using PULONG = ULONG*;
using LPGUID = GUID*;
using LPCGUID = const GUID*;
using LPCLSID = CLSID*;
using VARTYPE = unsigned short;
using VARIANT_BOOL = short;
using SCODE = LONG;
using FLOAT = float;
using DOUBLE = double;
using UCHAR = unsigned char;
using HDEVNOTIFY = PVOID;
using FARPROC = INT_PTR(WINAPI*)();
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

inline constexpr GUID GUID_NULL{};

#define MAX_PATH 260

// HRESULTs. A failure has the top bit set; HRESULT_FROM_WIN32 wraps a Win32 error code.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
inline constexpr HRESULT HRESULT_FROM_WIN32(unsigned long error) noexcept
{
    return static_cast<HRESULT>(error) <= 0 ? static_cast<HRESULT>(error)
                                            : static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}
#define S_OK (static_cast<HRESULT>(0x00000000))
#define S_FALSE (static_cast<HRESULT>(0x00000001))
#define E_NOTIMPL (static_cast<HRESULT>(0x80004001u))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002u))
#define E_POINTER (static_cast<HRESULT>(0x80004003u))
#define E_ABORT (static_cast<HRESULT>(0x80004004u))
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
#define E_UNEXPECTED (static_cast<HRESULT>(0x8000FFFFu))
#define E_ACCESSDENIED (static_cast<HRESULT>(0x80070005u))
#define E_HANDLE (static_cast<HRESULT>(0x80070006u))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000Eu))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057u))
#define CO_E_NOTINITIALIZED (static_cast<HRESULT>(0x800401F0u))
#define CO_E_CLASSSTRING (static_cast<HRESULT>(0x800401F3u))
#define REGDB_E_CLASSNOTREG (static_cast<HRESULT>(0x80040154u))
#define CLASS_E_NOAGGREGATION (static_cast<HRESULT>(0x80040110u))
#define CLASS_E_CLASSNOTAVAILABLE (static_cast<HRESULT>(0x80040111u))
#define RPC_E_CHANGED_MODE (static_cast<HRESULT>(0x80010106u))
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_NOT_FOUND 1168u
#define ERROR_SET_NOT_FOUND 1170u

// COM.
enum tagCOINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};
using COINIT = tagCOINIT;

enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
};
using CLSCTX = tagCLSCTX;
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// The interfaces have no virtual destructor, as on Windows; theirs is protected, so that an
// object is only ever destroyed by its own Release.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    IUnknown() = default;
    IUnknown(const IUnknown&) = default;
    IUnknown& operator=(const IUnknown&) = default;
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Property values. Strings and blobs that the machine hands out are CoTaskMemAlloc'ed and freed
// by PropVariantClear.
enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BOOL = 11,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_BLOB = 65,
    VT_CLSID = 72,
};

struct BLOB {
    ULONG cbSize;
    BYTE* pBlobData;
};
using LPBLOB = BLOB*;

struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CLSID* puuid;
        BLOB blob;
        LPSTR pszVal;
        LPWSTR pwszVal;
        IUnknown* punkVal;
    };
};
using LPPROPVARIANT = PROPVARIANT*;
using REFPROPVARIANT = const PROPVARIANT&;

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

inline void PropVariantInit(PROPVARIANT* value)
{
    std::memset(static_cast<void*>(value), 0, sizeof(PROPVARIANT));
}

#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u

struct IPropertyStore : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;

protected:
    ~IPropertyStore() = default;
};

// Audio endpoints.
enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2, EDataFlow_enum_count = 3 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2, ERole_enum_count = 3 };

#define DEVICE_STATE_ACTIVE 0x00000001u
#define DEVICE_STATE_DISABLED 0x00000002u
#define DEVICE_STATE_NOTPRESENT 0x00000004u
#define DEVICE_STATE_UNPLUGGED 0x00000008u
#define DEVICE_STATEMASK_ALL 0x0000000Fu

struct IMMDevice : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT* parameters, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* state) = 0;

protected:
    ~IMMDevice() = default;
};

struct IMMDeviceCollection : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) = 0;

protected:
    ~IMMDeviceCollection() = default;
};

/// Implemented by the caller; the machine calls it on a notification thread of its own, where
/// COM is initialized, never on the thread whose action caused the change.
struct IMMNotificationClient : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR deviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR deviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR deviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) = 0;

protected:
    ~IMMNotificationClient() = default;
};

struct IMMDeviceEnumerator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                                         IMMDeviceCollection** devices) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) = 0;
    /// The client is not AddRef'ed (as on Windows): it must stay alive until it is unregistered.
    virtual HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
    /// Waits for a call into the client that is running on the notification thread to return.
    virtual HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;

protected:
    ~IMMDeviceEnumerator() = default;
};

// DirectSound.
#define DS_OK S_OK
#define DSERR_ALLOCATED (static_cast<HRESULT>(0x8878000Au))
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER (static_cast<HRESULT>(0x88780078u))
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_NOAGGREGATION CLASS_E_NOAGGREGATION
#define DSERR_ALREADYINITIALIZED (static_cast<HRESULT>(0x88780082u))

#define DSCAPS_PRIMARYMONO 0x00000001u
#define DSCAPS_PRIMARYSTEREO 0x00000002u
#define DSCAPS_PRIMARY8BIT 0x00000004u
#define DSCAPS_PRIMARY16BIT 0x00000008u
#define DSCAPS_CONTINUOUSRATE 0x00000010u
#define DSCAPS_EMULDRIVER 0x00000020u
#define DSCAPS_CERTIFIED 0x00000040u
#define DSCAPS_SECONDARYMONO 0x00000100u
#define DSCAPS_SECONDARYSTEREO 0x00000200u
#define DSCAPS_SECONDARY8BIT 0x00000400u
#define DSCAPS_SECONDARY16BIT 0x00000800u

#define DSSCL_NORMAL 0x00000001u
#define DSSCL_PRIORITY 0x00000002u
#define DSSPEAKER_STEREO 0x00000004u

struct DSCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwMinSecondarySampleRate;
    DWORD dwMaxSecondarySampleRate;
    DWORD dwPrimaryBuffers;
    DWORD dwMaxHwMixingAllBuffers;
    DWORD dwMaxHwMixingStaticBuffers;
    DWORD dwMaxHwMixingStreamingBuffers;
    DWORD dwFreeHwMixingAllBuffers;
    DWORD dwFreeHwMixingStaticBuffers;
    DWORD dwFreeHwMixingStreamingBuffers;
    DWORD dwMaxHw3DAllBuffers;
    DWORD dwMaxHw3DStaticBuffers;
    DWORD dwMaxHw3DStreamingBuffers;
    DWORD dwFreeHw3DAllBuffers;
    DWORD dwFreeHw3DStaticBuffers;
    DWORD dwFreeHw3DStreamingBuffers;
    DWORD dwTotalHwMemBytes;
    DWORD dwFreeHwMemBytes;
    DWORD dwMaxContigFreeHwMemBytes;
    DWORD dwUnlockTransferRateHwBuffers;
    DWORD dwPlayCpuOverheadSwBuffers;
    DWORD dwReserved1;
    DWORD dwReserved2;
};
using LPDSCAPS = DSCAPS*;
using LPCDSCAPS = const DSCAPS*;

struct DSCCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFormats;
    DWORD dwChannels;
};
using LPDSCCAPS = DSCCAPS*;

// The machine makes no DirectSound buffers: these stand only in the method signatures.
struct DSBUFFERDESC;
using LPCDSBUFFERDESC = const DSBUFFERDESC*;
struct IDirectSoundBuffer;
using LPDIRECTSOUNDBUFFER = IDirectSoundBuffer*;
struct DSCBUFFERDESC;
using LPCDSCBUFFERDESC = const DSCBUFFERDESC*;
struct IDirectSoundCaptureBuffer;
using LPDIRECTSOUNDCAPTUREBUFFER = IDirectSoundCaptureBuffer*;

struct IDirectSound : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer,
                                                        LPUNKNOWN outer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS caps) = 0;
    virtual HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                                           LPDIRECTSOUNDBUFFER* duplicate) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD level) = 0;
    virtual HRESULT STDMETHODCALLTYPE Compact() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD config) = 0;
    virtual HRESULT STDMETHODCALLTYPE Initialize(LPCGUID device) = 0;

protected:
    ~IDirectSound() = default;
};
using LPDIRECTSOUND = IDirectSound*;

struct IDirectSoundCapture : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC description,
                                                          LPDIRECTSOUNDCAPTUREBUFFER* buffer, LPUNKNOWN outer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCaps(LPDSCCAPS caps) = 0;
    virtual HRESULT STDMETHODCALLTYPE Initialize(LPCGUID device) = 0;

protected:
    ~IDirectSoundCapture() = default;
};
using LPDIRECTSOUNDCAPTURE = IDirectSoundCapture*;

/// DirectSound's enumeration callback: TRUE goes on, FALSE stops. The first call of an
/// enumeration names the primary device with a null GUID.
using LPDSENUMCALLBACKW = BOOL(CALLBACK*)(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context);

#define KSPROPERTY_SUPPORT_GET 0x00000001u
#define KSPROPERTY_SUPPORT_SET 0x00000002u
#define E_PROP_ID_UNSUPPORTED (static_cast<HRESULT>(0x80070490u))
#define E_PROP_SET_UNSUPPORTED (static_cast<HRESULT>(0x80070492u))

struct IKsPropertySet : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Get(REFGUID set, ULONG id, LPVOID instanceData, ULONG instanceLength,
                                          LPVOID propertyData, ULONG dataLength, PULONG bytesReturned) = 0;
    virtual HRESULT STDMETHODCALLTYPE Set(REFGUID set, ULONG id, LPVOID instanceData, ULONG instanceLength,
                                          LPVOID propertyData, ULONG dataLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE QuerySupport(REFGUID set, ULONG id, PULONG typeSupport) = 0;

protected:
    ~IKsPropertySet() = default;
};
using LPKSPROPERTYSET = IKsPropertySet*;

// Device notifications.
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000u
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001u
#define DEVICE_NOTIFY_ALL_INTERFACE_CLASSES 0x00000004u

#define DBT_DEVNODES_CHANGED 0x0007u
#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEQUERYREMOVE 0x8001u
#define DBT_DEVICEQUERYREMOVEFAILED 0x8002u
#define DBT_DEVICEREMOVEPENDING 0x8003u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u
#define DBT_DEVICETYPESPECIFIC 0x8005u
#define DBT_DEVTYP_OEM 0x00000000u
#define DBT_DEVTYP_VOLUME 0x00000002u
#define DBT_DEVTYP_PORT 0x00000003u
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005u
#define DBT_DEVTYP_HANDLE 0x00000006u

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
using PDEV_BROADCAST_HDR = DEV_BROADCAST_HDR*;

/// The name runs on past the declared single unit, to the size in dbcc_size.
struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    WCHAR dbcc_name[1];
};
using PDEV_BROADCAST_DEVICEINTERFACE_W = DEV_BROADCAST_DEVICEINTERFACE_W*;

// System information.
#define SM_REMOTESESSION 0x1000
#define VER_PLATFORM_WIN32_NT 2u

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

static_assert(sizeof(PROPVARIANT) == 24 && offsetof(PROPVARIANT, ulVal) == 8 && offsetof(PROPVARIANT, blob) == 8);
static_assert(sizeof(BLOB) == 16 && offsetof(BLOB, pBlobData) == 8);
static_assert(sizeof(PROPERTYKEY) == 20 && offsetof(PROPERTYKEY, pid) == 16);
static_assert(sizeof(DSCAPS) == 96 && offsetof(DSCAPS, dwMinSecondarySampleRate) == 8);
static_assert(sizeof(DSCCAPS) == 16);
static_assert(sizeof(DEV_BROADCAST_HDR) == 12);
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32 &&
              offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid) == 12 &&
              offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == 28);
static_assert(sizeof(OSVERSIONINFOW) == 276);

extern "C" {

// COM. Initialization is per thread and counted: the first CoInitializeEx of a thread answers
// S_OK, later ones S_FALSE (RPC_E_CHANGED_MODE, uncounted, for the other threading model), and
// each success needs its CoUninitialize. A thread without COM gets CO_E_NOTINITIALIZED from
// CoCreateInstance. Only in-process servers exist.
ZELSIM_API HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID reserved, DWORD coInit);
ZELSIM_API HRESULT STDAPICALLTYPE CoInitialize(LPVOID reserved);
ZELSIM_API void STDAPICALLTYPE CoUninitialize();
ZELSIM_API HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID iid,
                                                   LPVOID* object);
ZELSIM_API LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T bytes);
ZELSIM_API void STDAPICALLTYPE CoTaskMemFree(LPVOID block);
ZELSIM_API HRESULT STDAPICALLTYPE PropVariantClear(PROPVARIANT* value);
// A class id from its text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits of either case,
// braces required); CO_E_CLASSSTRING for any other text. A null text gives GUID_NULL and S_OK,
// as on Windows. Needs no COM initialization.
ZELSIM_API HRESULT STDAPICALLTYPE CLSIDFromString(LPCOLESTR text, LPCLSID classId);

// Modules. The machine's libraries are known by file name (with or without the system
// directory); a handle counts its loads, and GetProcAddress finds exports by name.
ZELSIM_API HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
ZELSIM_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
ZELSIM_API BOOL WINAPI FreeLibrary(HMODULE module);

// Device notifications: only window recipients and device-interface filters. The window gets
// WM_DEVICECHANGE sent from a thread of the machine, so it is handled when its thread next looks
// at its queue.
ZELSIM_API HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
ZELSIM_API BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY notification);

// System information. GetSystemDirectoryA answers the length copied without its terminator, or,
// when the buffer is too small, the size needed with it (and copies nothing).
ZELSIM_API int WINAPI GetSystemMetrics(int index);
ZELSIM_API BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info);
ZELSIM_API UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size);

}  // extern "C"
