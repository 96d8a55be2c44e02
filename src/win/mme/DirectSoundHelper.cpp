/*
 * Finds DirectSound devices by wave device number or by GUID, and lists them, through a dsound.dll
 * that is loaded at run time. A search puts its input into the fields of the shared Impl and
 * starts the library's enumeration; for each device the callback fetches a description block from
 * DirectSound's private property set, and Take compares or records it according to the current
 * mode. The public methods then read the answer from those same fields, so calls on one helper
 * must not overlap. When the library or an entry point that a search needs is missing, the search
 * simply finds nothing.
 */
#include "win/mme/DirectSoundHelper.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "win/ComPtr.h"
#include "win/WindowsIds.h"
#include "zelcore/Guid.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice {

using zelcore::utility::Guid;
using zelcore::utility::String;

namespace {

// What one enumeration is looking for; idle outside a search.
enum SearchMode : std::uint32_t {
    kSearchIdle = 0,
    kSearchByWaveDeviceID = 1,
    kSearchByGUID = 2,
    kListRenderDevices = 3,
    kListCaptureDevices = 4,
};

// Set before a search by GUID; if it is still there afterwards, no device matched.
constexpr std::uint32_t kNoWaveDevice = 0xFFFFFFFF;
constexpr std::size_t kSystemDirectorySize = 260;
constexpr char kLibraryName[] = "\\dsound.dll";

// The device-description property of DirectSound's private property set, and its data block
// (the fixed part, as laid out on 64-bit Windows).
constexpr ULONG kDescriptionProperty = 6;
// DirectSound itself reads and fills this block, so the order, widths and padding of the fields
// must not change.
struct DescriptionData {
    std::uint32_t Type;
    std::uint32_t DataFlow;
    GUID DeviceId;
    WCHAR* Description;
    void* Module;
    WCHAR* Interface;
    std::uint32_t WaveDeviceId;
};
static_assert(offsetof(DescriptionData, Type) == 0);
static_assert(offsetof(DescriptionData, DataFlow) == 4);
static_assert(offsetof(DescriptionData, DeviceId) == 8);
static_assert(offsetof(DescriptionData, Description) == 24);
static_assert(offsetof(DescriptionData, Module) == 32);
static_assert(offsetof(DescriptionData, Interface) == 40);
static_assert(offsetof(DescriptionData, WaveDeviceId) == 48);
// The fields end at 48 + 4 = 52; the 8-byte alignment of the pointers rounds the size up to 56.
static_assert(sizeof(DescriptionData) == 56);

static_assert(sizeof(DSCAPS) == 96, "DSCAPS must have the Windows layout");

// The entry points of dsound.dll, looked up by name.
using EnumerateCallback = BOOL(CALLBACK*)(GUID* guid, const WCHAR* description, const WCHAR* module, void* context);
using EnumerateFunction = HRESULT(WINAPI*)(EnumerateCallback callback, void* context);
using CreateFunction = HRESULT(WINAPI*)(const GUID* device, IDirectSound** out, IUnknown* outer);
using CaptureCreateFunction = HRESULT(WINAPI*)(const GUID* device, void** out, IUnknown* outer);
using GetClassObjectFunction = HRESULT(WINAPI*)(REFCLSID clsid, REFIID iid, void** out);

// Gives null when the library has no entry of that name, so a pointer must be tested before it is
// called.
template <class Function>
Function LookUp(HMODULE module, const char* name)
{
    // Through the generic function type, which any function pointer converts to and from.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

String TextOrEmpty(const WCHAR* text)
{
    return text == nullptr ? String() : String(zelwin32::Utf16(text));
}

// The process's helper. Its owner deletes it when the library is unloaded.
DirectSoundHelper* sInstance = nullptr;
// Runs with the static destructors. If the helper was never made or is already deleted, the
// pointer is null and nothing happens.
struct InstanceOwner {
    ~InstanceOwner() { DirectSoundHelper::DeleteInstance(); }
} sInstanceOwner;

}  // namespace

// Holds the loaded library and the fields through which a search takes its input and leaves its
// result.
class DirectSoundHelper::Impl {
public:
    Impl();
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Runs one enumeration of the direction in the current search mode, then goes idle.
    void Enumerate(bool isCapture, SearchMode mode);
    void FindByWaveDeviceID(unsigned long waveDeviceID, bool isCapture);
    // Static because the library calls a plain function pointer; the context argument carries the
    // Impl back in.
    static BOOL CALLBACK OnDevice(GUID* guid, const WCHAR* description, const WCHAR* module, void* context);

    std::uint32_t mSearchMode = kSearchIdle;
    // Input of a search by number and output of a search by GUID; mDeviceGUID has the opposite
    // roles.
    std::uint32_t mWaveDeviceID = 0;
    GUID mDeviceGUID{};
    String mInterfaceName;
    String mDescription;
    std::vector<DirectSoundDeviceRecord> mRecords;
    HMODULE mModule = nullptr;
    EnumerateFunction mEnumerate = nullptr;
    CreateFunction mCreate = nullptr;
    EnumerateFunction mCaptureEnumerate = nullptr;
    CaptureCreateFunction mCaptureCreate = nullptr;
    GetClassObjectFunction mGetClassObject = nullptr;

private:
    BOOL Inspect(const GUID& guid);
    // Handles one device's description; false ends the enumeration.
    bool Take(const GUID& guid, const DescriptionData& data);
};

DirectSoundHelper::Impl::Impl()
{
    // The library is named by its full path in the system directory, so the loader's search order
    // does not decide which dsound.dll is used. Each early return leaves the module and all entry
    // points null.
    char directory[kSystemDirectorySize] = {};
    const UINT length = GetSystemDirectoryA(directory, kSystemDirectorySize);
    // 0 is a failure; a length that fills the buffer means it did not fit.
    if (length == 0 || length >= kSystemDirectorySize)
        return;
    std::string path(directory, length);
    path += kLibraryName;
    // With MMIO_EXIST the call only tests whether the file is there, so the result is not a handle
    // to close. It takes a writable name, hence data() here.
    if (mmioOpenA(path.data(), nullptr, MMIO_EXIST) == nullptr)
        return;
    mModule = LoadLibraryA(path.c_str());
    if (mModule == nullptr)
        return;
    mEnumerate = LookUp<EnumerateFunction>(mModule, "DirectSoundEnumerateW");
    mCreate = LookUp<CreateFunction>(mModule, "DirectSoundCreate");
    mCaptureEnumerate = LookUp<EnumerateFunction>(mModule, "DirectSoundCaptureEnumerateW");
    mCaptureCreate = LookUp<CaptureCreateFunction>(mModule, "DirectSoundCaptureCreate");
    mGetClassObject = LookUp<GetClassObjectFunction>(mModule, "DllGetClassObject");
}

DirectSoundHelper::Impl::~Impl()
{
    // The entry points lead into the library's code and are dropped before it is unloaded.
    if (mModule != nullptr) {
        mEnumerate = nullptr;
        mCreate = nullptr;
        mCaptureEnumerate = nullptr;
        mCaptureCreate = nullptr;
        mGetClassObject = nullptr;
        FreeLibrary(mModule);
    }
}

void DirectSoundHelper::Impl::Enumerate(bool isCapture, SearchMode mode)
{
    mSearchMode = mode;
    const EnumerateFunction enumerate = isCapture ? mCaptureEnumerate : mEnumerate;
    // The enumeration calls back on this thread and is finished when it returns, so the result
    // fields are complete by then. Its own result is not used: callers judge by the fields.
    if (enumerate != nullptr)
        enumerate(&Impl::OnDevice, this);
    mSearchMode = kSearchIdle;
}

void DirectSoundHelper::Impl::FindByWaveDeviceID(unsigned long waveDeviceID, bool isCapture)
{
    mDescription.clear();
    mInterfaceName.clear();
    // The null GUID marks "not found" and must be set before the search, or a miss would show the
    // previous search's device.
    mDeviceGUID = ids::GUID_NULL;
    mWaveDeviceID = static_cast<std::uint32_t>(waveDeviceID);
    Enumerate(isCapture, kSearchByWaveDeviceID);
}

BOOL CALLBACK DirectSoundHelper::Impl::OnDevice(GUID* guid, const WCHAR*, const WCHAR*, void* context)
{
    auto* impl = static_cast<Impl*>(context);
    // FALSE ends the enumeration and TRUE asks for the next device.
    if (impl == nullptr || impl->mSearchMode == kSearchIdle)
        return FALSE;
    // DirectSound lists its primary device first, without a GUID.
    if (guid == nullptr)
        return TRUE;
    return impl->Inspect(*guid);
}

// Fetches the description in two steps, first for its size and then in full. FALSE is returned
// where the property set cannot be had, which would stop the other devices too; a failed read of
// this one device gives TRUE, so the enumeration moves on.
BOOL DirectSoundHelper::Impl::Inspect(const GUID& guid)
{
    if (mGetClassObject == nullptr)
        return FALSE;
    ComPtr<IKsPropertySet> properties;
    {
        // The factory comes straight from the loaded library, not through CoCreateInstance. It is
        // needed only to make the property set and is released at the end of this block.
        ComPtr<IClassFactory> factory;
        if (FAILED(mGetClassObject(ids::CLSID_DirectSoundPrivate, ids::IID_IClassFactory, factory.ReceiveVoid())) ||
            !factory)
            return FALSE;
        // The result is not looked at; the null test below catches a failure.
        factory->CreateInstance(nullptr, ids::IID_IKsPropertySet, properties.ReceiveVoid());
    }
    if (!properties)
        return FALSE;

    DescriptionData fixed;
    std::memset(&fixed, 0, sizeof fixed);
    // Tells the property which device is meant; the other fields go in as zero.
    fixed.DeviceId = guid;
    ULONG size = 0;
    if (FAILED(properties->Get(ids::DSPROPSETID_DirectSoundDevice, kDescriptionProperty, nullptr, 0, &fixed,
                               sizeof fixed, &size)) ||
        size == 0)
        return TRUE;

    // The reported size covers the texts that follow the fixed part. Never less than the fixed
    // part, which is read whatever the driver reports.
    const ULONG blockSize = size < sizeof fixed ? static_cast<ULONG>(sizeof fixed) : size;
    // Rounded up to whole units of an element type that is aligned for the pointers in the block.
    // With 8-byte units, 100 bytes need (100 + 7) / 8 = 13 units, or 104 bytes.
    std::vector<std::max_align_t> block((blockSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    // The second read needs the device's GUID as input again, so the block starts with the fixed
    // part.
    std::memcpy(block.data(), &fixed, sizeof fixed);
    if (FAILED(properties->Get(ids::DSPROPSETID_DirectSoundDevice, kDescriptionProperty, nullptr, 0, block.data(),
                               blockSize, &size)))
        return TRUE;
    DescriptionData data;
    std::memcpy(&data, block.data(), sizeof data);
    // The text pointers in data can lead into block, so Take must copy the texts while block is
    // still alive.
    return Take(guid, data) ? TRUE : FALSE;
}

bool DirectSoundHelper::Impl::Take(const GUID& guid, const DescriptionData& data)
{
    switch (mSearchMode) {
    case kSearchByWaveDeviceID:
        if (data.WaveDeviceId != mWaveDeviceID)
            return true;
        mDescription = TextOrEmpty(data.Description);
        // Any GUID other than the null one tells the caller that the search succeeded.
        mDeviceGUID = guid;
        mInterfaceName = TextOrEmpty(data.Interface);
        return false;
    case kSearchByGUID:
        if (guid != mDeviceGUID)
            return true;
        mDescription = TextOrEmpty(data.Description);
        // Replaces kNoWaveDevice, which is how GetDeviceDescription learns of the match.
        mWaveDeviceID = data.WaveDeviceId;
        mInterfaceName = TextOrEmpty(data.Interface);
        return false;
    case kListRenderDevices:
    case kListCaptureDevices:
        // Both list modes record alike, since Enumerate has already chosen the direction.
        // Returning true keeps the list going to the last device.
        mRecords.push_back(DirectSoundDeviceRecord{Guid(guid).AsString(), TextOrEmpty(data.Description),
                                                   TextOrEmpty(data.Interface), data.WaveDeviceId});
        return true;
    default:
        return false;
    }
}

DirectSoundHelper* DirectSoundHelper::Instance()
{
    if (sInstance == nullptr)
        sInstance = new DirectSoundHelper();
    return sInstance;
}

void DirectSoundHelper::DeleteInstance()
{
    delete sInstance;
    // Cleared so that a later Instance call makes a new helper; pointers handed out before are no
    // longer valid.
    sInstance = nullptr;
}

DirectSoundHelper::DirectSoundHelper() : mImpl(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, because the unique_ptr has to be able to delete it.
DirectSoundHelper::~DirectSoundHelper() = default;

bool DirectSoundHelper::GetDeviceGUID(unsigned long waveDeviceID, bool isCapture, String& guidText)
{
    mImpl->FindByWaveDeviceID(waveDeviceID, isCapture);
    if (mImpl->mDeviceGUID == ids::GUID_NULL)
        return false;
    guidText = Guid(mImpl->mDeviceGUID).AsString();
    return true;
}

bool DirectSoundHelper::GetDeviceDescription(const String& guidText, bool isCapture, String& description)
{
    mImpl->mDescription.clear();
    mImpl->mInterfaceName.clear();
    mImpl->mDeviceGUID = Guid(guidText).GetGUID();
    mImpl->mWaveDeviceID = kNoWaveDevice;
    mImpl->Enumerate(isCapture, kSearchByGUID);
    // Also taken when the enumeration could not run at all, since the mark set above is then
    // untouched.
    if (mImpl->mWaveDeviceID == kNoWaveDevice)
        return false;
    description = mImpl->mDescription;
    return true;
}

bool DirectSoundHelper::GetSampleRateRange(unsigned long waveDeviceID, bool isCapture, unsigned long& minRate,
                                           unsigned long& maxRate)
{
    mImpl->FindByWaveDeviceID(waveDeviceID, isCapture);
    // Only playback devices have a range here: the capabilities are read through IDirectSound,
    // which capture devices do not offer.
    if (isCapture || mImpl->mDeviceGUID == ids::GUID_NULL || mImpl->mCreate == nullptr)
        return false;
    ComPtr<IDirectSound> sound;
    if (FAILED(mImpl->mCreate(&mImpl->mDeviceGUID, sound.Receive(), nullptr)) || !sound)
        return false;
    DSCAPS caps;
    std::memset(&caps, 0, sizeof caps);
    // GetCaps checks this size, so it must be set before the call.
    caps.dwSize = sizeof caps;
    // Without the continuous-rate flag the two limits do not promise that the rates between them
    // work, so no range is reported.
    if (FAILED(sound->GetCaps(&caps)) || (caps.dwFlags & DSCAPS_CONTINUOUSRATE) == 0)
        return false;
    minRate = caps.dwMinSecondarySampleRate;
    maxRate = caps.dwMaxSecondarySampleRate;
    return true;
}

long DirectSoundHelper::GetDeviceList(bool isCapture, std::vector<DirectSoundDeviceRecord>& out)
{
    mImpl->mRecords.clear();
    mImpl->Enumerate(isCapture, isCapture ? kListCaptureDevices : kListRenderDevices);
    // The caller's old content moves into mRecords, where the next list call clears it; out holds
    // only this run's devices.
    mImpl->mRecords.swap(out);
    return static_cast<long>(out.size());
}

}  // namespace zelaudiodevice
