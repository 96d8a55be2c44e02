// The audio endpoints of Core Audio: the device enumerator, collections, devices and their
// property stores, all read live from the sound hardware, plus the property values a test plants.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "Com.h"
#include "Machine.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::sim {

namespace {

// Windows' answer for an endpoint or a default device that does not exist.
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
// Writing through a store opened for reading.
constexpr HRESULT kStorageAccessDenied = static_cast<HRESULT>(0x80030005u);

// Serves as both the container size and the valid bits of the engine format, so samples have no
// padding bits.
constexpr WORD kEngineBitsPerSample = 16;
// The bytes that follow the plain header, 40 - 18 = 22, which is what cbSize must say for an
// extensible format.
constexpr WORD kExtensibleExtraBytes = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

EDataFlow FlowOf(const SoundDeviceView& device)
{
    return device.direction == SoundDirection::Output ? eRender : eCapture;
}

// Folds only a to z, so the result does not depend on the locale; other letters must match
// exactly.
bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

/// The device whose endpoint id is exactly `endpointId` (letter case aside), present or not.
std::optional<SoundDeviceView> FindEndpoint(const std::u16string& endpointId)
{
    // The lookup's answer is accepted only when the whole id matches, so a near match counts as
    // not found. Presence is not tested, which lets callers report the state of an absent device.
    std::optional<SoundDeviceView> device = FindSoundDeviceByEndpoint(endpointId);
    if (device.has_value() && !SameTextIgnoringCase(device->functionInstanceId, endpointId))
        return std::nullopt;
    return device;
}

DWORD ChannelMask(WORD channels)
{
    // The speaker positions Windows gives the common layouts; otherwise the first positions.
    switch (channels) {
    case 1:
        return 0x4;  // front centre
    case 2:
        return 0x3;  // front left and right
    default:
        // One low bit for each channel: 6 channels give (1 << 6) - 1 = 0x3F. From 32 channels on
        // the shift would be undefined, so the full mask is given directly.
        return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
    }
}

// Builds the format from the device's current rate and channels. For 2 channels at 48000 the block
// is 2 * 16 / 8 = 4 bytes, the byte rate 192000 and the mask 0x3.
WAVEFORMATEXTENSIBLE EngineFormat(const SoundDeviceView& device)
{
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = device.engineChannels;
    format.Format.nSamplesPerSec = device.engineRate;
    format.Format.wBitsPerSample = kEngineBitsPerSample;
    // The byte rate on the next line is computed from this field, so the block size must be set
    // first.
    format.Format.nBlockAlign = static_cast<WORD>(device.engineChannels * kEngineBitsPerSample / 8);
    format.Format.nAvgBytesPerSec = device.engineRate * format.Format.nBlockAlign;
    format.Format.cbSize = kExtensibleExtraBytes;
    format.Samples.wValidBitsPerSample = kEngineBitsPerSample;
    format.dwChannelMask = ChannelMask(device.engineChannels);
    format.SubFormat = ids::KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

// The order is visible to callers: GetAt uses the position here as the property index, and planted
// extras are numbered after the last entry.
const PROPERTYKEY kServedKeys[] = {ids::PKEY_AudioEndpoint_GUID, ids::PKEY_Device_FriendlyName,
                                   ids::PKEY_AudioEngine_DeviceFormat, ids::kEngineRateKey};

// Expects an initialized value. The type is set only after the copy succeeded, so on failure the
// value stays empty and clearing it is harmless. The text belongs to whoever clears the value.
HRESULT SetText(PROPVARIANT& value, const std::u16string& text)
{
    value.pwszVal = CoTaskMemText(text);
    if (value.pwszVal == nullptr)
        return E_OUTOFMEMORY;
    value.vt = VT_LPWSTR;
    return S_OK;
}

HRESULT SetBlob(PROPVARIANT& value, const void* data, std::size_t bytes)
{
    // As in SetText, size and type follow only after the allocation, so a failure does not leave a
    // blob type over a null pointer.
    value.blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
    if (value.blob.pBlobData == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(value.blob.pBlobData, data, bytes);
    value.blob.cbSize = static_cast<ULONG>(bytes);
    value.vt = VT_BLOB;
    return S_OK;
}

/// A property value a test planted, held in the machine's own memory.
struct PlantedValue {
    PROPERTYKEY key{};
    // Its vt records the planted type for texts and blobs too; FindPlantedProperty chooses the
    // branch by it.
    PROPVARIANT scalar{};                   // the whole value for types without memory of their own
    std::optional<std::u16string> text;     // VT_LPWSTR; nullopt for a null text
    std::optional<std::vector<BYTE>> blob;  // VT_BLOB; nullopt for a null blob pointer
};

// Accepts the types whose data lies wholly inside the PROPVARIANT, so that plain assignment makes
// a full copy. Types that hold pointers or references are refused here; SetEndpointProperty copies
// texts and blobs separately.
bool IsScalarType(VARTYPE type)
{
    switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
        return true;
    default:
        return false;
    }
}

// The values tests plant, by device. A device's list holds at most one entry for a key, because
// SetEndpointProperty removes the old one before it adds the new.
struct PlantedProperties {
    std::mutex lock;
    std::map<SoundDeviceId, std::vector<PlantedValue>> values;  // guarded by lock
};

PlantedProperties& Planted()
{
    // Allocated once and never deleted, so the table can still be used while other statics are
    // being destroyed at exit.
    static PlantedProperties* planted = new PlantedProperties;
    return *planted;
}

/// The planted keys of a device that the machine does not serve on its own.
std::vector<PROPERTYKEY> ExtraPlantedKeys(SoundDeviceId device)
{
    // Returns copies, so the caller works on them after the lock is released. A planted value for
    // a served key is left out: it replaces that property's value and must not be counted a second
    // time.
    std::vector<PROPERTYKEY> keys;
    PlantedProperties& planted = Planted();
    std::lock_guard guard(planted.lock);
    const auto found = planted.values.find(device);
    if (found == planted.values.end())
        return keys;
    for (const PlantedValue& value : found->second)
        if (std::none_of(std::begin(kServedKeys), std::end(kServedKeys),
                         [&](const PROPERTYKEY& served) { return SameKey(served, value.key); }))
            keys.push_back(value.key);
    return keys;
}

/// One endpoint's properties, read from the hardware at every call (a rename shows through a
/// store opened before it). Opened for reading only.
class EndpointStore final : public ComObject<IPropertyStore> {
public:
    explicit EndpointStore(SoundDeviceId device) : ComObject(ids::IID_IPropertyStore), mDevice(device) {}

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = static_cast<DWORD>(std::size(kServedKeys) + ExtraPlantedKeys(mDevice).size());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override
    {
        if (key == nullptr)
            return E_POINTER;
        if (index < std::size(kServedKeys)) {
            *key = kServedKeys[index];
            return S_OK;
        }
        // The list is fetched once and used for both the range test and the read, so a change in
        // between cannot move the index out of range. Index 4 is the first extra.
        const std::vector<PROPERTYKEY> extra = ExtraPlantedKeys(mDevice);
        if (index - std::size(kServedKeys) >= extra.size())
            return E_INVALIDARG;
        *key = extra[index - std::size(kServedKeys)];
        return S_OK;
    }

    // Sources are tried in a fixed order: planted fault, the device's existence, planted value,
    // then the hardware. The caller owns the result and releases it with PropVariantClear.
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override
    {
        static CallSite& call = CallSite::Named("IPropertyStore::GetValue");
        if (value == nullptr)
            return E_POINTER;
        // Done before the first failure that can follow, so the caller may clear the value
        // whatever the result.
        PropVariantInit(value);
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        const std::optional<SoundDeviceView> device = Device();
        if (!device.has_value())
            return kNotFound;
        // Planted values come first so that a test can override even the served keys, with another
        // type if it likes.
        if (FindPlantedProperty(mDevice, key, *value))
            return S_OK;
        if (SameKey(key, ids::PKEY_AudioEndpoint_GUID))
            return SetText(*value, device->endpointGuid);
        if (SameKey(key, ids::PKEY_Device_FriendlyName))
            return SetText(*value, device->name);
        if (SameKey(key, ids::PKEY_AudioEngine_DeviceFormat)) {
            const WAVEFORMATEXTENSIBLE format = EngineFormat(*device);
            return SetBlob(*value, &format, sizeof format);
        }
        if (SameKey(key, ids::kEngineRateKey)) {
            value->vt = VT_UI4;
            value->ulVal = device->engineRate;
            return S_OK;
        }
        // A property the endpoint does not have reads as empty, as on Windows.
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return kStorageAccessDenied; }
    HRESULT STDMETHODCALLTYPE Commit() override { return kStorageAccessDenied; }

private:
    // Does not ask whether the device is present, so the properties of an unplugged one can still
    // be read while the machine knows it.
    std::optional<SoundDeviceView> Device() const
    {
        for (SoundDeviceView& device : SoundSnapshot().devices)
            if (device.id == mDevice)
                return std::move(device);
        return std::nullopt;
    }

    const SoundDeviceId mDevice;
};

// One endpoint as a client holds it. The numeric id leads to its properties, the endpoint id text
// to its state; both are fixed when the object is made.
class Endpoint final : public ComObject<IMMDevice> {
public:
    Endpoint(SoundDeviceId device, std::u16string endpointId)
        : ComObject(ids::IID_IMMDevice), mDevice(device), mEndpointId(std::move(endpointId))
    {
    }

    HRESULT STDMETHODCALLTYPE Activate(REFIID, DWORD, PROPVARIANT*, void** object) override
    {
        // The machine's endpoints offer no activatable interfaces (no audio clients).
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // The store gets only the device id, so it stays usable after this endpoint is released.
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override
    {
        static CallSite& call = CallSite::Named("IMMDevice::OpenPropertyStore");
        if (store == nullptr)
            return E_POINTER;
        *store = nullptr;
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        // Endpoint properties are written by the system only.
        if (access != STGM_READ)
            return E_ACCESSDENIED;
        *store = new EndpointStore(mDevice);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override
    {
        static CallSite& call = CallSite::Named("IMMDevice::GetId");
        if (id == nullptr)
            return E_POINTER;
        *id = nullptr;
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        *id = CoTaskMemText(mEndpointId);
        // The caller frees the text with CoTaskMemFree. A null copy is the sign that memory ran
        // out.
        return *id == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override
    {
        static CallSite& call = CallSite::Named("IMMDevice::GetState");
        if (state == nullptr)
            return E_POINTER;
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        // Looked up again at each call, so an endpoint held across an unplug reports the change. A
        // device that is no longer found is a state, not an error.
        const std::optional<SoundDeviceView> device = FindEndpoint(mEndpointId);
        *state = device.has_value() ? EndpointState(*device) : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }

private:
    const SoundDeviceId mDevice;
    const std::u16string mEndpointId;
};

// What a collection remembers of a match: enough to make an Endpoint later without another look at
// the hardware.
struct EndpointEntry {
    SoundDeviceId device;
    std::u16string endpointId;
};

/// A snapshot of the endpoints that matched, as Windows' collections are.
class EndpointCollection final : public ComObject<IMMDeviceCollection> {
public:
    explicit EndpointCollection(std::vector<EndpointEntry> entries)
        : ComObject(ids::IID_IMMDeviceCollection), mEntries(std::move(entries))
    {
    }

    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override
    {
        static CallSite& call = CallSite::Named("IMMDeviceCollection::GetCount");
        if (count == nullptr)
            return E_POINTER;
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        *count = static_cast<UINT>(mEntries.size());
        return S_OK;
    }

    // Makes a new Endpoint at each call, so asking twice for one index gives two objects, each to
    // be released by the caller. The entry may name a device that has been unplugged since;
    // GetState then says so.
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override
    {
        static CallSite& call = CallSite::Named("IMMDeviceCollection::Item");
        if (device == nullptr)
            return E_POINTER;
        *device = nullptr;
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        if (index >= mEntries.size())
            return E_INVALIDARG;
        *device = new Endpoint(mEntries[index].device, mEntries[index].endpointId);
        return S_OK;
    }

private:
    const std::vector<EndpointEntry> mEntries;
};

// The entry point for Core Audio clients. It holds no state of its own: each query takes a new
// snapshot, and notification clients are passed on to the shared registration functions.
class DeviceEnumerator final : public ComObject<IMMDeviceEnumerator> {
public:
    DeviceEnumerator() : ComObject(ids::IID_IMMDeviceEnumerator) {}

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                                 IMMDeviceCollection** devices) override
    {
        static CallSite& call = CallSite::Named("IMMDeviceEnumerator::EnumAudioEndpoints");
        if (devices == nullptr)
            return E_POINTER;
        *devices = nullptr;
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        // The range test relies on eRender, eCapture and eAll being consecutive. A mask must name
        // at least one state and no unknown bits.
        if (flow < eRender || flow > eAll || stateMask == 0 || (stateMask & ~DEVICE_STATEMASK_ALL) != 0)
            return E_INVALIDARG;
        // EndpointState yields a single flag, so one AND decides the match. A device without an
        // endpoint id is left out because a client could not find it again through GetDevice. No
        // match gives an empty collection, not an error.
        std::vector<EndpointEntry> entries;
        for (const SoundDeviceView& device : SoundSnapshot().devices)
            if ((flow == eAll || FlowOf(device) == flow) && (EndpointState(device) & stateMask) != 0 &&
                !device.functionInstanceId.empty())
                entries.push_back({device.id, device.functionInstanceId});
        *devices = new EndpointCollection(std::move(entries));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override
    {
        static CallSite& call = CallSite::Named("IMMDeviceEnumerator::GetDefaultAudioEndpoint");
        if (endpoint == nullptr)
            return E_POINTER;
        *endpoint = nullptr;
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        // A default exists for one direction at a time, so eAll is refused. The role is checked
        // but does not affect the choice: the three roles share one preferred device.
        if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications)
            return E_INVALIDARG;
        const SoundMachineView machine = SoundSnapshot();
        const SoundDeviceId preferred = flow == eRender ? machine.preferredOutput : machine.preferredInput;
        for (const SoundDeviceView& device : machine.devices) {
            // The preferred device must also be active. If it is unplugged or disabled no other
            // device takes its place, and the answer is kNotFound.
            if (device.id == preferred && EndpointState(device) == DEVICE_STATE_ACTIVE) {
                *endpoint = new Endpoint(device.id, device.functionInstanceId);
                return S_OK;
            }
        }
        return kNotFound;
    }

    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override
    {
        static CallSite& call = CallSite::Named("IMMDeviceEnumerator::GetDevice");
        if (device == nullptr || id == nullptr)
            return E_POINTER;
        *device = nullptr;
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        // Devices that are not present are found as well, so a client can open a remembered id and
        // ask for its state.
        const std::optional<SoundDeviceView> found = FindEndpoint(id);
        if (!found.has_value())
            return kNotFound;
        *device = new Endpoint(found->id, found->functionInstanceId);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        static CallSite& call = CallSite::Named("IMMDeviceEnumerator::RegisterEndpointNotificationCallback");
        if (client == nullptr)
            return E_POINTER;
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        return RegisterEndpointClient(client);
    }

    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        static CallSite& call = CallSite::Named("IMMDeviceEnumerator::UnregisterEndpointNotificationCallback");
        if (client == nullptr)
            return E_POINTER;
        if (const std::optional<HRESULT> fault = TakeComFault(call))
            return *fault;
        return UnregisterEndpointClient(client);
    }
};

/// The enumerator's class exists only where Core Audio does.
const bool gEnumeratorRegistered = [] {
    RegisterComClass(ids::CLSID_MMDeviceEnumerator, [](REFIID iid, void** object) {
        // Tested at each creation rather than at registration, so a test can take Core Audio away
        // or bring it back while the program runs.
        if (!SoundSnapshot().coreAudioPresent)
            return REGDB_E_CLASSNOTREG;
        return HandOut(new DeviceEnumerator, iid, object);
    });
    return true;
}();

}  // namespace

// Absence is decided before the endpoint flag, so an unplugged device reads as not present even if
// its endpoint was enabled.
DWORD EndpointState(const SoundDeviceView& device)
{
    if (!device.present)
        return DEVICE_STATE_NOTPRESENT;
    return device.hasEndpoint ? DEVICE_STATE_ACTIVE : DEVICE_STATE_DISABLED;
}

bool FindPlantedProperty(SoundDeviceId device, const PROPERTYKEY& key, PROPVARIANT& value)
{
    PlantedProperties& planted = Planted();
    std::lock_guard guard(planted.lock);
    const auto found = planted.values.find(device);
    if (found == planted.values.end())
        return false;
    for (const PlantedValue& held : found->second) {
        if (!SameKey(held.key, key))
            continue;
        // The old content is overwritten, not freed, so `value` must not own memory when it is
        // passed in.
        PropVariantInit(&value);
        if (held.scalar.vt == VT_LPWSTR) {
            value.vt = VT_LPWSTR;
            // A planted null text keeps its type and comes back as VT_LPWSTR with a null pointer,
            // which lets a test show its client that case.
            value.pwszVal = held.text.has_value() ? CoTaskMemText(*held.text) : nullptr;
        } else if (held.scalar.vt == VT_BLOB) {
            value.vt = VT_BLOB;
            // A null blob stays VT_BLOB with no data and size 0. If the copy cannot be allocated,
            // the value is reset to empty instead, and the function still returns true.
            if (held.blob.has_value() && SetBlob(value, held.blob->data(), held.blob->size()) != S_OK)
                PropVariantInit(&value);
        } else {
            value = held.scalar;
        }
        return true;
    }
    return false;
}

// Copies the value, stores it and then tells the clients. It returns false, with nothing stored or
// announced, for an unsupported type or a device the machine does not know.
bool SetEndpointProperty(SoundDeviceId device, const PROPERTYKEY& key, const PROPVARIANT& value)
{
    PlantedValue held;
    held.key = key;
    held.scalar.vt = value.vt;
    if (value.vt == VT_LPWSTR) {
        // The text is copied up to its terminator, so the caller may free its own value once the
        // call returns.
        if (value.pwszVal != nullptr)
            held.text = std::u16string(value.pwszVal);
    } else if (value.vt == VT_BLOB) {
        if (value.blob.pBlobData != nullptr)
            held.blob = std::vector<BYTE>(value.blob.pBlobData, value.blob.pBlobData + value.blob.cbSize);
    } else if (IsScalarType(value.vt)) {
        held.scalar = value;
    } else {
        return false;
    }
    // The view is kept for the announcement. A device that is known but not present is accepted
    // too.
    std::optional<SoundDeviceView> view;
    for (SoundDeviceView& candidate : SoundSnapshot().devices)
        if (candidate.id == device)
            view = std::move(candidate);
    if (!view.has_value())
        return false;
    {
        PlantedProperties& planted = Planted();
        std::lock_guard guard(planted.lock);
        std::vector<PlantedValue>& values = planted.values[device];
        // Removing the old entry keeps one value for each key; FindPlantedProperty returns the
        // first match and would otherwise go on finding the old one.
        std::erase_if(values, [&](const PlantedValue& old) { return SameKey(old.key, key); });
        values.push_back(std::move(held));
    }
    // Called after the lock is released and the value stored: a client that reads the property in
    // its callback needs the same non-recursive lock, and must find the new value.
    AnnouncePropertyChange(*view, key);
    return true;
}

// Drops the planted values of all devices, after which the served keys read from the hardware
// again. Clients are not notified.
void ClearEndpointProperties()
{
    PlantedProperties& planted = Planted();
    std::lock_guard guard(planted.lock);
    planted.values.clear();
}

}  // namespace zelwin32::sim
