/*
 * Resolves wave device numbers, endpoint GUID texts and endpoint IDs to the names and formats of
 * Core Audio endpoints. The GUID lookups share one search over the active endpoints, which hands
 * back the match together with its opened property store, and the name and format functions read
 * one more property from that store. The wave functions ask each driver for its function instance
 * ID and cut the GUID text out of it, without braces, in the form that the GUID lookups take. No
 * result is kept between calls, and the calling thread must have COM initialised.
 */
#include "zelaudiodevice/CoreAudioSupport.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "win/ComPtr.h"
#include "win/WindowsIds.h"
#include "win/coreaudiovista/CoreAudioInternal.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice::support {

using zelcore::utility::String;

namespace {

constexpr DWORD kVistaMajorVersion = 6;

// Offsets within WAVEFORMATEX, at the start of the engine-format blob.
constexpr std::size_t kChannelsOffset = 2;    // nChannels, 16 bits
constexpr std::size_t kSampleRateOffset = 4;  // nSamplesPerSec, 32 bits
constexpr std::size_t kFormatBytesRead = 8;   // both fields end here

constexpr char16_t kOpenBrace = u'{';
constexpr char16_t kCloseBrace = u'}';

// The text of a string property; false for a value of any other type or a null text.
bool GetText(const PROPVARIANT& value, String& text)
{
    // The type is tested first because pwszVal shares a union with the other value kinds and means
    // something only for VT_LPWSTR.
    if (value.vt != VT_LPWSTR || value.pwszVal == nullptr)
        return false;
    text = zelwin32::Utf16(value.pwszVal);
    return true;
}

// The engine format's channel count and rate; false unless the value is a blob that holds both.
bool GetFormatFields(const PROPVARIANT& value, std::uint32_t& channels, std::uint32_t& rate)
{
    // A blob of 7 bytes is refused and one of 8 passes, since the rate occupies bytes 4 to 7. On
    // false neither output has been written.
    if (value.vt != VT_BLOB || value.blob.pBlobData == nullptr || value.blob.cbSize < kFormatBytesRead)
        return false;
    std::uint16_t channels16 = 0;
    // Copied as bytes, so the blob needs no particular alignment. The count goes through a 16-bit
    // variable because two bytes copied straight into the 32-bit output would leave its upper half
    // unset.
    std::memcpy(&channels16, value.blob.pBlobData + kChannelsOffset, sizeof channels16);
    std::memcpy(&rate, value.blob.pBlobData + kSampleRateOffset, sizeof rate);
    channels = channels16;
    return true;
}

// The active endpoint (of either data flow) whose endpoint-GUID property is this GUID text, with
// its opened property store. The first endpoint whose properties cannot be read ends the search.
bool FindAudioEndpoint(const String& deviceGUID, ComPtr<IMMDevice>& device, ComPtr<IPropertyStore>& store)
{
    if (!IsCoreAudioVistaAvailable())
        return false;
    // Callers pass the GUID without braces while the property holds it with them: "ab12" becomes
    // "{AB12}". Both sides are upper-cased, so the comparison ignores case.
    String target = String(1, kOpenBrace) + deviceGUID + String(1, kCloseBrace);
    zelcore::utility::ToUpperCase(target);

    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(ids::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, ids::IID_IMMDeviceEnumerator,
                                enumerator.ReceiveVoid())))
        return false;
    ComPtr<IMMDeviceCollection> endpoints;
    UINT count = 0;
    if (FAILED(enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, endpoints.Receive())) ||
        FAILED(endpoints->GetCount(&count)))
        return false;
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> candidate;
        ComPtr<IPropertyStore> candidateStore;
        // Declared inside the loop so that every path out of a turn, including the continue below,
        // frees the text that GetValue allocated.
        ScopedPropVariant value;
        if (FAILED(endpoints->Item(i, candidate.Receive())) ||
            FAILED(candidate->OpenPropertyStore(STGM_READ, candidateStore.Receive())) ||
            FAILED(candidateStore->GetValue(ids::PKEY_AudioEndpoint_GUID, value.Receive())))
            return false;
        String text;
        // A store without this property answers with success and an empty value, so such an
        // endpoint is passed over and the search goes on.
        if (!GetText(value.Get(), text))
            continue;
        zelcore::utility::ToUpperCase(text);
        if (text == target) {
            // The outputs are set only on a match; a failed search leaves them as they were.
            device = std::move(candidate);
            store = std::move(candidateStore);
            return true;
        }
    }
    return false;
}

// The engine format's fields of the endpoint with this GUID text.
bool ReadEndpointFormat(const String& deviceGUID, std::uint32_t& channels, std::uint32_t& rate)
{
    ComPtr<IMMDevice> device;
    ComPtr<IPropertyStore> store;
    if (!FindAudioEndpoint(deviceGUID, device, store))
        return false;
    ScopedPropVariant value;
    return SUCCEEDED(store->GetValue(ids::PKEY_AudioEngine_DeviceFormat, value.Receive())) &&
           GetFormatFields(value.Get(), channels, rate);
}

// The function instance ID of one wave device; false when the driver does not give it.
template <class Handle, class MessageFunction>
bool QueryFunctionInstanceID(unsigned long waveDeviceID, MessageFunction message, String& id)
{
    // waveInMessage and waveOutMessage accept a device number in place of an open handle, so
    // nothing has to be opened. Device 0 becomes a null handle value and still means the first
    // device.
    const auto handle = reinterpret_cast<Handle>(static_cast<UINT_PTR>(waveDeviceID));
    ULONG size = 0;
    if (message(handle, DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&size), 0) != MMSYSERR_NOERROR)
        return false;
    // Room for size units, whichever unit the driver counts in, and a terminator of our own.
    std::vector<WCHAR> buffer(static_cast<std::size_t>(size) + 1, 0);
    // The driver is told size, not the vector's length, so the last element stays 0 and ends the
    // text. A reported size of 78 gives 79 elements.
    if (message(handle, DRV_QUERYFUNCTIONINSTANCEID, reinterpret_cast<DWORD_PTR>(buffer.data()), size) !=
        MMSYSERR_NOERROR)
        return false;
    id = zelwin32::Utf16(buffer.data());
    return true;
}

}  // namespace

bool IsCoreAudioVistaAvailable()
{
    OSVERSIONINFOW version{};
    static_assert(sizeof(OSVERSIONINFOW) == 276, "OSVERSIONINFOW must have the Windows layout");
    // GetVersionExW identifies the structure by this size and fails if it is not set beforehand.
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    // Windows may report 6.2 to a program whose manifest does not name a later version; that still
    // passes this test.
    return GetVersionExW(&version) != FALSE && version.dwMajorVersion >= kVistaMajorVersion;
}

bool GetAudioEndpointDeviceName(const String& deviceGUID, String& name)
{
    ComPtr<IMMDevice> device;
    ComPtr<IPropertyStore> store;
    if (!FindAudioEndpoint(deviceGUID, device, store))
        return false;
    ScopedPropVariant value;
    // The name is written only when the property is a non-null string, so a false result leaves
    // the caller's text alone.
    return SUCCEEDED(store->GetValue(ids::PKEY_Device_FriendlyName, value.Receive())) && GetText(value.Get(), name);
}

bool GetAudioEndpointSampleRate(const String& deviceGUID, unsigned long& rate)
{
    std::uint32_t channels = 0;
    // A separate variable is needed because unsigned long and std::uint32_t are different types on
    // Windows, and a reference to one cannot bind to the other.
    std::uint32_t engineRate = 0;
    if (!ReadEndpointFormat(deviceGUID, channels, engineRate))
        return false;
    rate = engineRate;
    return true;
}

bool GetAudioEndpointFormat(const String& deviceGUID, DeviceFormatProperty& format)
{
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    if (!ReadEndpointFormat(deviceGUID, channels, rate))
        return false;
    // This is the GUID text as the caller gave it, not the upper-cased, braced form used for the
    // search.
    format.mDeviceID = deviceGUID;
    format.mSampleRate = rate;
    format.mNumChannels = channels;
    return true;
}

bool GetAudioEndpointDeviceGUID(unsigned long waveDeviceID, bool isInput, String& guid)
{
    std::map<unsigned long, String> endpoints;
    MapWaveDevicesToEndpointIds(isInput, endpoints);
    const auto found = endpoints.find(waveDeviceID);
    // Covers both a number beyond the last device and a device whose driver gave no instance ID.
    if (found == endpoints.end())
        return false;
    guid = found->second;
    return true;
}

String GetEndpointGUIDText(const String& endpointID)
{
    String text = zelcore::utility::UpperCase(endpointID);
    // The last brace counts because an endpoint ID can hold two groups: "{0.0.0.00000000}.{ab12}"
    // gives "AB12".
    const auto open = text.rfind(kOpenBrace);
    if (open == String::npos)
        return text;
    text.erase(0, open + 1);
    // Searched after the front was erased, so a "}" from an earlier group cannot be found.
    const auto close = text.find(kCloseBrace);
    if (close != String::npos)
        text.erase(close);
    return text;
}

void MapWaveDevicesToEndpointIds(bool isInput, std::map<unsigned long, String>& out)
{
    std::map<unsigned long, String> endpoints;
    const UINT count = isInput ? waveInGetNumDevs() : waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        String instanceID;
        const bool known = isInput ? QueryFunctionInstanceID<HWAVEIN>(id, waveInMessage, instanceID)
                                   : QueryFunctionInstanceID<HWAVEOUT>(id, waveOutMessage, instanceID);
        if (known)
            endpoints.emplace(id, GetEndpointGUIDText(instanceID));
    }
    // Replaces the caller's map as a whole: earlier entries do not survive, and an exception
    // during the loop leaves the map untouched.
    out.swap(endpoints);
}

bool ReadEndpointProperty(const String& endpointID, const PROPERTYKEY& key, VARTYPE& type)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> device;
    ComPtr<IPropertyStore> store;
    ScopedPropVariant value;
    // The chain stops at the first failure, so each pointer is used only after the step that fills
    // it has succeeded.
    if (FAILED(CoCreateInstance(ids::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                ids::IID_IMMDeviceEnumerator, enumerator.ReceiveVoid())) ||
        FAILED(enumerator->GetDevice(zelwin32::Wide(endpointID.c_str()), device.Receive())) ||
        FAILED(device->OpenPropertyStore(STGM_READ, store.Receive())) || FAILED(store->GetValue(key, value.Receive())))
        return false;
    // Can be VT_EMPTY, since a missing property is not an error for the store. The notification
    // client decides by this type alone whether to report a format or a name.
    type = value.Get().vt;
    return true;
}

}  // namespace zelaudiodevice::support
