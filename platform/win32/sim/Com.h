// The COM side of the simulated machine, as its parts share it: the object base that counts live
// objects, the class table behind CoCreateInstance, the module table behind LoadLibraryA, and
// the identifiers the machine answers to. Internal to the machine's library.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Calls.h"
#include "Sound.h"
#include "zelwin32/sim/Api.h"

namespace zelwin32::sim {

namespace ids {

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr CLSID CLSID_MMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
inline constexpr IID IID_IMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
inline constexpr IID IID_IMMDeviceCollection = {
    0x0BD7A1BE, 0x7A1A, 0x44DB, {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
inline constexpr IID IID_IMMDevice = {0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
inline constexpr IID IID_IPropertyStore = {
    0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
inline constexpr IID IID_IDirectSound = {0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr IID IID_IDirectSoundCapture = {
    0xB0210781, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
inline constexpr IID IID_IKsPropertySet = {
    0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
inline constexpr CLSID CLSID_DirectSoundPrivate = {
    0x11AB3EC0, 0x25EC, 0x11D1, {0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
inline constexpr GUID DSPROPSETID_DirectSoundDevice = {
    0x84624F82, 0x25EC, 0x11D1, {0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
inline constexpr ULONG kDirectSoundDeviceDescriptionW = 6;

inline constexpr PROPERTYKEY PKEY_AudioEndpoint_GUID = {
    {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 4};
inline constexpr PROPERTYKEY PKEY_Device_FriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
inline constexpr PROPERTYKEY PKEY_AudioEngine_DeviceFormat = {
    {0xF19F064D, 0x082C, 0x4E27, {0xBC, 0x73, 0x68, 0x82, 0xA1, 0xBB, 0x8E, 0x4C}}, 0};
// The machine's own endpoint property: the engine's rate as a VT_UI4, which changes together with
// the engine format (Windows, too, reports number-valued properties alongside a format change).
inline constexpr PROPERTYKEY kEngineRateKey = {
    {0x5A3B9C61, 0x0D2E, 0x4F7A, {0x9B, 0x41, 0x7E, 0x15, 0xC2, 0x6D, 0x30, 0xA8}}, 1};

inline constexpr GUID KSCATEGORY_AUDIO = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

}  // namespace ids

inline bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b)
{
    return a.fmtid == b.fmtid && a.pid == b.pid;
}

/// The HRESULT of a planted fault: a value with the top bit set is one already, anything else is
/// a Win32 error code.
inline HRESULT HResultOfFault(DWORD planted)
{
    return (planted & 0x80000000u) != 0 ? static_cast<HRESULT>(planted) : HRESULT_FROM_WIN32(planted);
}

/// Counts a call of a COM entry point or method; the planted HRESULT when a fault fires.
inline std::optional<HRESULT> TakeComFault(CallSite& call)
{
    if (const std::optional<DWORD> planted = call.TakeFault())
        return HResultOfFault(*planted);
    return std::nullopt;
}

/// The number of COM objects alive, over all kinds.
std::atomic<std::size_t>& LiveComObjects();

/// One COM object that offers one interface (and IUnknown). Thread-safe reference count; the
/// object is deleted when the count drops to 0.
template <class Interface>
class ComObject : public Interface {
public:
    explicit ComObject(const IID& iid) : mIid(iid) { LiveComObjects().fetch_add(1); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (iid == ids::IID_IUnknown || iid == mIid) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return mRefs.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = mRefs.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~ComObject() { LiveComObjects().fetch_sub(1); }

private:
    const IID mIid;
    std::atomic<ULONG> mRefs{1};
};

/// Hands out a new object through an out-pointer by the interface asked for; the caller's
/// reference is the one the object was made with.
template <class Object>
HRESULT HandOut(Object* made, REFIID iid, void** object)
{
    const HRESULT result = made->QueryInterface(iid, object);
    made->Release();
    return result;
}

/// What CoCreateInstance does for a class: makes an object and answers it by the interface
/// asked for. It may refuse (REGDB_E_CLASSNOTREG when the class is not there now).
using ComClassMaker = std::function<HRESULT(REFIID iid, void** object)>;

/// Adds an in-process class to the table behind CoCreateInstance (a later one replaces an earlier
/// one of the same id). Any thread.
void RegisterComClass(const CLSID& classId, ComClassMaker maker);
/// Takes a class out of the table; CoCreateInstance then answers REGDB_E_CLASSNOTREG for it. Any
/// thread.
void UnregisterComClass(const CLSID& classId);

/// Whether COM is initialized on the calling thread.
bool IsComInitializedHere();
/// Initializes COM (multithreaded) on one of the machine's own threads, without counting a call.
void InitializeComOnMachineThread();

/// A copy of the text in CoTaskMemAlloc'ed memory; null when out of memory.
LPWSTR CoTaskMemText(const std::u16string& text);

/// One loadable library of the machine: its exports by name, and whether it is installed now.
struct ModuleDescription {
    std::string fileName;  // lower case, e.g. "dsound.dll"
    std::vector<std::pair<std::string, FARPROC>> exports;
    std::function<bool()> installed;
};
/// Adds a library to the table behind LoadLibraryA. Any thread.
void RegisterModule(ModuleDescription module);

// The machine's text forms of a GUID: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (the braces are
// optional when parsing). Parsing fails on anything else.
std::optional<GUID> ParseGuid(std::u16string_view text);

/// What GetSystemDirectoryA answers now: kSystemDirectory unless a test set another. Any thread.
std::string CurrentSystemDirectory();

/// An endpoint's state as Core Audio reports it.
DWORD EndpointState(const SoundDeviceView& device);

/// Notifications of Core Audio clients (NotifyDevices.cpp).
void CountOpenNotifications(OpenCounts& counts);
void CountOpenModules(OpenCounts& counts);
void CountOpenComMemory(OpenCounts& counts);
/// The registry key handles not yet closed (Registry.cpp).
void CountOpenRegistry(OpenCounts& counts);
HRESULT RegisterEndpointClient(IMMNotificationClient* client);
HRESULT UnregisterEndpointClient(IMMNotificationClient* client);
/// Tells the registered endpoint clients that a property of the device changed.
void AnnouncePropertyChange(const SoundDeviceView& device, const PROPERTYKEY& key);

/// The planted endpoint properties (ComEndpoints.cpp): true, with `value` filled (a copy the
/// caller clears), when a test planted one for the device and key.
bool FindPlantedProperty(SoundDeviceId device, const PROPERTYKEY& key, PROPVARIANT& value);

}  // namespace zelwin32::sim
