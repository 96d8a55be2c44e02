// DirectSound as the machine's dsound.dll offers it: the two enumerations, the DirectSound
// objects with their caps, and the private device-description property set made through
// DllGetClassObject. All of it reads the sound hardware at the moment of the call.
#include <algorithm>
#include <cstring>

#include "Com.h"
#include "Machine.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::sim {

namespace {

// Answers DirectSound calls from snapshots of the sound hardware. A static initializer registers
// the exports as "dsound.dll"; through them a caller enumerates devices, creates a playback or
// capture object, or goes from DllGetClassObject to a class factory and on to the property set.
// Created device objects keep only a device id and look the device up again when asked for caps,
// so one that has gone gives DSERR_NODRIVER. Entry points that count their calls take a planted
// fault before they look at the hardware. ParseGuid turns the stored GUID texts into values that
// can be compared.
constexpr char16_t kPrimaryRenderName[] = u"Primary Sound Driver";
constexpr char16_t kPrimaryCaptureName[] = u"Primary Sound Capture Driver";

// The fixed part of the device-description property's data, as 64-bit Windows lays it out;
// the texts that its pointers name follow it in the same block.
struct DeviceDescriptionBlock {
    DWORD Type;
    DWORD DataFlow;
    // The one field that Get reads as input: the caller fills it in to choose the device, and the
    // rest of the block is written back.
    GUID DeviceId;
    // These three pointers lead into the caller's own block, just past the fixed part, or are null
    // when the block has no room for the texts.
    LPWSTR Description;
    LPWSTR Module;
    LPWSTR Interface;
    ULONG WaveDeviceId;
};
// Two DWORDs and a 16-byte GUID put the first pointer at 8 + 16 = 24; three 8-byte pointers end at
// 48, and the ULONG there is padded to a total of 56. A build with 4-byte pointers stops here
// instead of exchanging a block of another shape with its callers.
static_assert(sizeof(DeviceDescriptionBlock) == 56 && offsetof(DeviceDescriptionBlock, Description) == 24 &&
              offsetof(DeviceDescriptionBlock, Interface) == 40 &&
              offsetof(DeviceDescriptionBlock, WaveDeviceId) == 48);
constexpr DWORD kDeviceTypeWdm = 2;
constexpr DWORD kDataFlowRender = 0;
constexpr DWORD kDataFlowCapture = 1;

// What a software-mixed device of current Windows reports beyond its rates.
constexpr DWORD kPrimaryAndSecondaryFormats = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT |
                                              DSCAPS_PRIMARY16BIT | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO |
                                              DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
constexpr DWORD kPrimaryBuffers = 1;

/// The present devices of a direction that DirectSound lists, in wave order.
std::vector<SoundDeviceView> ListedDevices(SoundDirection direction)
{
    // A device must pass all three tests, so one that is not present, is kept out of DirectSound
    // or runs the other way is left out.
    std::vector<SoundDeviceView> listed;
    for (SoundDeviceView& device : SoundSnapshot().devices)
        if (device.present && device.inDirectSound && device.direction == direction)
            listed.push_back(std::move(device));
    // Callbacks are made in this order, so enumeration does not depend on how the snapshot happens
    // to be ordered.
    std::sort(listed.begin(), listed.end(),
              [](const SoundDeviceView& a, const SoundDeviceView& b) { return a.waveNumber < b.waveNumber; });
    return listed;
}

/// The listed device with that DirectSound GUID, of either direction.
std::optional<SoundDeviceView> FindListedDevice(const GUID& guid)
{
    // A device whose GUID text does not parse yields an empty optional, which equals no GUID, so
    // it is passed over. The result can be of either direction; callers that care must check it.
    for (const SoundDirection direction : {SoundDirection::Output, SoundDirection::Input})
        for (SoundDeviceView& device : ListedDevices(direction))
            if (ParseGuid(device.directSoundGuid) == guid)
                return std::move(device);
    return std::nullopt;
}

// Looks a device up again by id for an object already made. Unlike ListedDevices it asks only for
// presence, so an object keeps working when its device is no longer listed by DirectSound.
std::optional<SoundDeviceView> CurrentDevice(SoundDeviceId id)
{
    for (SoundDeviceView& device : SoundSnapshot().devices)
        if (device.id == id && device.present)
            return std::move(device);
    return std::nullopt;
}

// Shared body of both enumerations. The list is taken once before the first callback, so hardware
// changes made during a callback do not alter the run. A callback that returns FALSE ends it
// early, and that still counts as success.
HRESULT Enumerate(SoundDirection direction, LPDSENUMCALLBACKW callback, LPVOID context)
{
    if (callback == nullptr)
        return DSERR_INVALIDPARAM;
    const std::vector<SoundDeviceView> devices = ListedDevices(direction);
    // The primary device stands for the preferred one and comes first; with no device there is none.
    if (devices.empty())
        return DS_OK;
    const char16_t* primary = direction == SoundDirection::Output ? kPrimaryRenderName : kPrimaryCaptureName;
    // The null GUID pointer marks the primary entry; passing null on to a create call selects the
    // preferred device in DeviceForCreate.
    if (callback(nullptr, primary, u"", context) == FALSE)
        return DS_OK;
    for (const SoundDeviceView& device : devices) {
        // A device without a readable GUID could not be opened by a caller later, so it is skipped
        // and the run goes on with the next one.
        std::optional<GUID> guid = ParseGuid(device.directSoundGuid);
        if (!guid.has_value())
            continue;
        if (callback(&*guid, device.name.c_str(), device.functionInstanceId.c_str(), context) == FALSE)
            break;
    }
    return DS_OK;
}

/// The device a DirectSound object was made for: a null GUID (or GUID_NULL) is the preferred one.
std::optional<SoundDeviceView> DeviceForCreate(LPCGUID guid, SoundDirection direction)
{
    // The preferred device is matched by id, so its GUID text is not needed here. It must still be
    // present and in DirectSound; otherwise there is no fallback to another device and the create
    // call fails.
    if (guid == nullptr || *guid == GUID_NULL) {
        const SoundMachineView machine = SoundSnapshot();
        const SoundDeviceId preferred =
            direction == SoundDirection::Output ? machine.preferredOutput : machine.preferredInput;
        for (const SoundDeviceView& device : machine.devices)
            if (device.id == preferred && device.present && device.inDirectSound)
                return device;
        return std::nullopt;
    }
    // The search covers both directions, so a capture device's GUID is found even for a playback
    // object; the direction test then turns it away, and Create reports DSERR_NODRIVER.
    std::optional<SoundDeviceView> device = FindListedDevice(*guid);
    if (device.has_value() && device->direction != direction)
        return std::nullopt;
    return device;
}

// A playback object bound for life to one device id. It holds no device data, so a later change of
// rates shows in the next GetCaps.
class DirectSound final : public ComObject<IDirectSound> {
public:
    explicit DirectSound(SoundDeviceId device) : ComObject(ids::IID_IDirectSound), mDevice(device) {}

    // The machine mixes nothing itself: it makes no DirectSound buffers.
    HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN) override
    {
        // The out-pointer is cleared even though the call fails, so a caller that tests the
        // pointer instead of the result sees no stale buffer.
        if (buffer != nullptr)
            *buffer = nullptr;
        return DSERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER, LPDIRECTSOUNDBUFFER* duplicate) override
    {
        if (duplicate != nullptr)
            *duplicate = nullptr;
        return DSERR_UNSUPPORTED;
    }

    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS caps) override
    {
        static CallSite& call = CallSite::Named("IDirectSound::GetCaps");
        // The fault comes before the argument checks, so a call with a bad structure is counted
        // too and a planted result wins over DSERR_INVALIDPARAM.
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        // The caller must set dwSize before the call; a structure of another size is refused
        // before anything is written to it.
        if (caps == nullptr || caps->dwSize != sizeof(DSCAPS))
            return DSERR_INVALIDPARAM;
        const std::optional<SoundDeviceView> device = CurrentDevice(mDevice);
        if (!device.has_value())
            return DSERR_NODRIVER;
        // Clearing first makes the fields not set below, such as the hardware buffer and memory
        // counts, read as zero. It wipes dwSize as well, which is why that is written again.
        std::memset(static_cast<void*>(caps), 0, sizeof(DSCAPS));
        caps->dwSize = sizeof(DSCAPS);
        caps->dwFlags = kPrimaryAndSecondaryFormats | (device->directSoundContinuousRate ? DSCAPS_CONTINUOUSRATE : 0);
        caps->dwMinSecondarySampleRate = device->directSoundMinRate;
        caps->dwMaxSecondarySampleRate = device->directSoundMaxRate;
        caps->dwPrimaryBuffers = kPrimaryBuffers;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD level) override
    {
        // A level of 0 is refused; other levels are accepted without being stored, since no
        // buffers exist that they could affect.
        return level == 0 ? DSERR_INVALIDPARAM : DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Compact() override { return DS_OK; }
    HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) override
    {
        if (config == nullptr)
            return DSERR_INVALIDPARAM;
        *config = DSSPEAKER_STEREO;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD) override { return DS_OK; }
    // DirectSoundCreate hands out objects already tied to a device, so a second binding is refused
    // whatever GUID is passed.
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }

private:
    const SoundDeviceId mDevice;
};

// The capture counterpart of DirectSound, with the same rule: only the id is kept, and the caps
// are read anew at each GetCaps.
class DirectSoundCapture final : public ComObject<IDirectSoundCapture> {
public:
    explicit DirectSoundCapture(SoundDeviceId device) : ComObject(ids::IID_IDirectSoundCapture), mDevice(device) {}

    HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC, LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                                  LPUNKNOWN) override
    {
        if (buffer != nullptr)
            *buffer = nullptr;
        return DSERR_UNSUPPORTED;
    }

    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCCAPS caps) override
    {
        static CallSite& call = CallSite::Named("IDirectSoundCapture::GetCaps");
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        if (caps == nullptr || caps->dwSize != sizeof(DSCCAPS))
            return DSERR_INVALIDPARAM;
        const std::optional<SoundDeviceView> device = CurrentDevice(mDevice);
        if (!device.has_value())
            return DSERR_NODRIVER;
        // dwSize was just checked and stays as the caller set it; the three fields written here
        // are the remaining ones of DSCCAPS.
        caps->dwFlags = 0;
        caps->dwFormats = device->capsFormats;
        caps->dwChannels = device->capsChannels;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }

private:
    const SoundDeviceId mDevice;
};

/// The private property set: only the device description can be read.
class PrivatePropertySet final : public ComObject<IKsPropertySet> {
public:
    PrivatePropertySet() : ComObject(ids::IID_IKsPropertySet) {}

    // Meant to be called twice: first with at least the 56-byte fixed part to learn the full size,
    // then with a block of that size to get the texts. DeviceId must be filled in both times. The
    // instance data arguments are ignored.
    HRESULT STDMETHODCALLTYPE Get(REFGUID set, ULONG id, LPVOID, ULONG, LPVOID propertyData, ULONG dataLength,
                                  PULONG bytesReturned) override
    {
        static CallSite& call = CallSite::Named("IKsPropertySet::Get");
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        if (set != ids::DSPROPSETID_DirectSoundDevice)
            return E_PROP_SET_UNSUPPORTED;
        if (id != ids::kDirectSoundDeviceDescriptionW)
            return E_PROP_ID_UNSUPPORTED;
        // Checked before the block is touched, because DeviceId is read from it and the fixed
        // fields are written to it.
        if (propertyData == nullptr || dataLength < sizeof(DeviceDescriptionBlock))
            return DSERR_INVALIDPARAM;
        auto* block = static_cast<DeviceDescriptionBlock*>(propertyData);
        const std::optional<SoundDeviceView> device = FindListedDevice(block->DeviceId);
        if (!device.has_value())
            return DSERR_NODRIVER;

        const std::u16string* texts[] = {&device->name, &device->functionInstanceId, &device->interfacePath};
        // Each text takes its characters plus a terminator, 2 bytes each. Texts of 8, 10 and 20
        // characters need 56 + 2 * (9 + 11 + 21) = 138 bytes.
        std::size_t needed = sizeof(DeviceDescriptionBlock);
        for (const std::u16string* text : texts)
            needed += (text->size() + 1) * sizeof(WCHAR);
        block->Type = kDeviceTypeWdm;
        block->DataFlow = device->direction == SoundDirection::Output ? kDataFlowRender : kDataFlowCapture;
        block->WaveDeviceId = device->waveNumber;
        // The pointers are cleared before the size test so that a caller whose block is too small
        // finds nulls rather than leftovers of its own input.
        block->Description = nullptr;
        block->Module = nullptr;
        block->Interface = nullptr;
        if (bytesReturned != nullptr)
            *bytesReturned = static_cast<ULONG>(needed);
        // A block with room for the fixed part only learns the size that the texts need.
        if (dataLength < needed)
            return DS_OK;
        // The texts start right after the fixed part, at byte 56, and follow one another without
        // gaps in the order of `texts`; `slots` must keep that same order.
        auto* next = reinterpret_cast<WCHAR*>(block + 1);
        LPWSTR* slots[] = {&block->Description, &block->Module, &block->Interface};
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            *slots[i] = next;
            // The extra character copied is the terminator that c_str() guarantees; copy returns
            // the position where the next text begins.
            next = std::copy(texts[i]->c_str(), texts[i]->c_str() + texts[i]->size() + 1, next);
        }
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Set(REFGUID set, ULONG, LPVOID, ULONG, LPVOID, ULONG) override
    {
        // No property can be written, so the answer only tells a known set with an unwritable id
        // from an unknown set.
        return set == ids::DSPROPSETID_DirectSoundDevice ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
    }

    HRESULT STDMETHODCALLTYPE QuerySupport(REFGUID set, ULONG id, PULONG typeSupport) override
    {
        if (typeSupport == nullptr)
            return E_POINTER;
        if (set != ids::DSPROPSETID_DirectSoundDevice)
            return E_PROP_SET_UNSUPPORTED;
        if (id != ids::kDirectSoundDeviceDescriptionW)
            return E_PROP_ID_UNSUPPORTED;
        *typeSupport = KSPROPERTY_SUPPORT_GET;
        return S_OK;
    }
};

// The step between DllGetClassObject and the property set. It keeps no state, so each
// CreateInstance makes an independent object.
class PrivateClassFactory final : public ComObject<IClassFactory> {
public:
    PrivateClassFactory() : ComObject(ids::IID_IClassFactory) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        static CallSite& call = CallSite::Named("IClassFactory::CreateInstance");
        // This test precedes the fault, so a call with a null out-pointer is not counted. Clearing
        // the pointer next means a planted failure also leaves null behind.
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // If the interface is not one the new object offers, HandOut's Release drops the last
        // reference and the object deletes itself.
        return HandOut(new PrivatePropertySet, iid, object);
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// The exports of dsound.dll.

HRESULT WINAPI DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context)
{
    static CallSite& call = CallSite::Named("DirectSoundEnumerateW");
    if (const std::optional<HRESULT> fault = TakeComFault(call))
        return *fault;
    return Enumerate(SoundDirection::Output, callback, context);
}

HRESULT WINAPI DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context)
{
    static CallSite& call = CallSite::Named("DirectSoundCaptureEnumerateW");
    if (const std::optional<HRESULT> fault = TakeComFault(call))
        return *fault;
    return Enumerate(SoundDirection::Input, callback, context);
}

/// DirectSoundCreate and DirectSoundCaptureCreate: an `Object` for the device of `direction`
/// that `guid` names.
template <class Object, class Interface>
HRESULT Create(CallSite& call, SoundDirection direction, LPCGUID guid, Interface** object, LPUNKNOWN outer)
{
    // As in CreateInstance, a null out-pointer is refused uncounted, and the result is null on
    // each later failure.
    if (object == nullptr)
        return DSERR_INVALIDPARAM;
    *object = nullptr;
    if (const std::optional<HRESULT> fault = TakeComFault(call))
        return *fault;
    if (outer != nullptr)
        return DSERR_NOAGGREGATION;
    // The device is resolved once, here. A null GUID becomes the id of the device preferred now,
    // so the object stays with that device when the preference changes later.
    const std::optional<SoundDeviceView> device = DeviceForCreate(guid, direction);
    if (!device.has_value())
        return DSERR_NODRIVER;
    *object = new Object(device->id);
    return DS_OK;
}

HRESULT WINAPI DirectSoundCreate(LPCGUID guid, LPDIRECTSOUND* object, LPUNKNOWN outer)
{
    static CallSite& call = CallSite::Named("DirectSoundCreate");
    return Create<DirectSound>(call, SoundDirection::Output, guid, object, outer);
}

HRESULT WINAPI DirectSoundCaptureCreate(LPCGUID guid, LPDIRECTSOUNDCAPTURE* object, LPUNKNOWN outer)
{
    static CallSite& call = CallSite::Named("DirectSoundCaptureCreate");
    return Create<DirectSoundCapture>(call, SoundDirection::Input, guid, object, outer);
}

HRESULT WINAPI DllGetClassObject(REFCLSID classId, REFIID iid, LPVOID* object)
{
    static CallSite& call = CallSite::Named("DllGetClassObject");
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (const std::optional<HRESULT> fault = TakeComFault(call))
        return *fault;
    if (classId != ids::CLSID_DirectSoundPrivate)
        return CLASS_E_CLASSNOTAVAILABLE;
    // The factory answers to IClassFactory and IUnknown; another interface gives E_NOINTERFACE and
    // leaves nothing allocated.
    return HandOut(new PrivateClassFactory, iid, object);
}

template <class Function>
FARPROC Export(Function* function)
{
    // Through the generic function type, as GetProcAddress's callers cast back.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// The initializer runs with the program's other static initializers, so no explicit setup call is
// needed. The last entry is a function, not a value, so whether the library is installed is
// decided when it is called.
const bool gDirectSoundRegistered = [] {
    RegisterModule({"dsound.dll",
                    {{"DirectSoundEnumerateW", Export(&DirectSoundEnumerateW)},
                     {"DirectSoundCreate", Export(&DirectSoundCreate)},
                     {"DirectSoundCaptureEnumerateW", Export(&DirectSoundCaptureEnumerateW)},
                     {"DirectSoundCaptureCreate", Export(&DirectSoundCaptureCreate)},
                     {"DllGetClassObject", Export(&DllGetClassObject)}},
                    [] { return SoundSnapshot().directSoundInstalled; }});
    return true;
}();

// Gives 0 to 15 for a hex digit of either letter case, and -1 for other characters so that the
// caller can reject the text.
int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

}  // namespace

std::optional<GUID> ParseGuid(std::u16string_view text)
{
    // Braces are removed only as a pair and only at the full length of 38; a text with a single
    // brace fails the length or digit tests below.
    if (text.size() == 38 && text.front() == u'{' && text.back() == u'}')
        text = text.substr(1, 36);
    constexpr std::size_t kGuidTextLength = 36;
    if (text.size() != kGuidTextLength)
        return std::nullopt;
    // The hex digit positions, groups 8-4-4-4-12, hyphens between them.
    std::uint8_t bytes[16] = {};
    // Counts hex digits only, apart from the text position `i`. The 36 positions less 4 hyphens
    // give 32 digits, so `digit / 2` stays within the 16 bytes.
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != u'-')
                return std::nullopt;
            continue;
        }
        const int value = HexValue(text[i]);
        if (value < 0)
            return std::nullopt;
        // The first digit of a pair is shifted up when the second arrives: "1F" makes the byte
        // 0x01 and then 0x1F.
        bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] << 4 | value);
        ++digit;
    }
    GUID guid{};
    // The first three groups are numbers written high digit first, so "6994AD04" becomes
    // 0x6994AD04 whatever the machine's byte order. The casts keep the shift by 24 out of the sign
    // bit. The last two groups are plain bytes and are copied in text order.
    guid.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                 static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    std::copy(bytes + 8, bytes + 16, guid.Data4);
    return guid;
}

}  // namespace zelwin32::sim
