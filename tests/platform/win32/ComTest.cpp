// COM, endpoints, DirectSound, device notifications and system information as the library uses
// them. These run unchanged on the simulated machine and under Wine: what they show is that the
// declarations agree with the real ones.
#include <cstring>

#include <gtest/gtest.h>

#include "ComTestSupport.h"

namespace zelwin32::test {
namespace {

// Exercises COM initialization, audio endpoints, version queries, DirectSound loaded at run time
// and device notifications through the plain Windows API. The size and offset assertions stop the
// build if a structure's layout differs from the one the tests count on. Interface pointers and
// property values are held by Ref and PropValue, so an ASSERT that leaves a test early still
// releases them. Tests that hold such pointers declare their ComScope first, so that COM is
// uninitialized after the pointers are gone.
static_assert(sizeof(PROPVARIANT) == 24 && offsetof(PROPVARIANT, ulVal) == 8 && offsetof(PROPVARIANT, blob) == 8);
// A BLOB is a 4-byte size, 4 bytes of padding and an 8-byte pointer, so these sizes hold on a
// 64-bit target only. Placed at offset 8, it makes PROPVARIANT 24 bytes.
static_assert(sizeof(PROPERTYKEY) == 20 && sizeof(BLOB) == 16);
static_assert(sizeof(DSCAPS) == 96 && offsetof(DSCAPS, dwMinSecondarySampleRate) == 8);
// Three DWORDs and a GUID put dbcc_name at 28. Its single UTF-16 unit ends at 30, and 4-byte
// alignment rounds the structure up to 32.
static_assert(sizeof(DEV_BROADCAST_HDR) == 12 && sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32 &&
              offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == 28);
// Five DWORDs take 20 bytes and the 128 UTF-16 units of the service pack text another 256.
static_assert(sizeof(OSVERSIONINFOW) == 276);

TEST(Com, InitializationIsCountedPerThread)
{
    // A new thread starts without COM, so nothing done earlier on the runner's thread can turn the
    // first S_OK into S_FALSE.
    const Handle thread = StartThread([] {
        const HRESULT first = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const HRESULT second = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const HRESULT otherModel = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // S_FALSE also counts as an initialization and must be balanced. The refused change of
        // model does not count, hence two calls and not three.
        CoUninitialize();
        CoUninitialize();
        return static_cast<DWORD>(first == S_OK && second == S_FALSE && otherModel == RPC_E_CHANGED_MODE);
    });
    EXPECT_EQ(FinishThread(thread), 1u);
}

TEST(Com, ActiveEndpointsServeTheirIdentityNameAndFormat)
{
    const ComScope com;
    ASSERT_TRUE(SUCCEEDED(com.Result()));
    Ref<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(
        CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, kIidDeviceEnumerator, enumerator.ReceiveVoid()),
        S_OK);
    Ref<IMMDeviceCollection> endpoints;
    ASSERT_EQ(enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, endpoints.Receive()), S_OK);
    UINT count = 0;
    ASSERT_EQ(endpoints->GetCount(&count), S_OK);
    // With no active endpoint the count is 0 and the test passes without checking anything
    // further.
    for (UINT i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        Ref<IMMDevice> device;
        ASSERT_EQ(endpoints->Item(i, device.Receive()), S_OK);
        LPWSTR id = nullptr;
        ASSERT_EQ(device->GetId(&id), S_OK);
        // Copied before the free: the caller owns the string GetId returns.
        const std::u16string endpointId = Text(id);
        CoTaskMemFree(id);
        DWORD state = 0;
        EXPECT_EQ(device->GetState(&state), S_OK);
        EXPECT_EQ(state, DEVICE_STATE_ACTIVE);

        Ref<IPropertyStore> store;
        ASSERT_EQ(device->OpenPropertyStore(STGM_READ, store.Receive()), S_OK);
        PropValue guid;
        ASSERT_EQ(store->GetValue(kKeyEndpointGuid, &guid.value), S_OK);
        ASSERT_EQ(guid.value.vt, VT_LPWSTR);
        const std::u16string guidText = Text(guid.value.pwszVal);
        // A braced GUID in text: 32 hex digits, 4 hyphens and 2 braces.
        ASSERT_EQ(guidText.size(), 38u);
        // The endpoint id ends with the same GUID between braces.
        ASSERT_GE(endpointId.size(), guidText.size());
        // Compared in upper case, since the two sources may write the hex digits differently.
        EXPECT_EQ(Upper(endpointId.substr(endpointId.size() - guidText.size())), Upper(guidText));

        PropValue name;
        ASSERT_EQ(store->GetValue(kKeyFriendlyName, &name.value), S_OK);
        ASSERT_EQ(name.value.vt, VT_LPWSTR);
        EXPECT_FALSE(Text(name.value.pwszVal).empty());

        PropValue format;
        ASSERT_EQ(store->GetValue(kKeyDeviceFormat, &format.value), S_OK);
        ASSERT_EQ(format.value.vt, VT_BLOB);
        ASSERT_GE(format.value.blob.cbSize, 18u);
        WORD channels = 0;
        DWORD rate = 0;
        // The blob holds a WAVEFORMATEX, 18 bytes long: the channel count sits at offset 2 and the
        // sample rate at offset 4. Copying the bytes avoids assuming that the blob is aligned for
        // a cast.
        std::memcpy(&channels, format.value.blob.pBlobData + 2, sizeof channels);
        std::memcpy(&rate, format.value.blob.pBlobData + 4, sizeof rate);
        EXPECT_GE(channels, 1u);
        EXPECT_GE(rate, 8000u);
    }
}

TEST(Com, VersionSystemDirectoryAndSession)
{
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExW(&version));
    EXPECT_GE(version.dwMajorVersion, 5u);
    EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    OSVERSIONINFOW wrongSize{};
    // The size field tells the call which structure it was given. 20 covers the five DWORDs alone
    // and matches no version of it.
    wrongSize.dwOSVersionInfoSize = 20;
    EXPECT_FALSE(GetVersionExW(&wrongSize));

    char directory[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<UINT>(MAX_PATH));
    // On success the length leaves the terminator out, unlike the size reported for a short buffer
    // below.
    EXPECT_EQ(std::strlen(directory), length);
    // Too small a buffer: the size needed, terminator included.
    char tooSmall[3] = {};
    EXPECT_EQ(GetSystemDirectoryA(tooSmall, sizeof tooSmall), length + 1);

    EXPECT_EQ(GetSystemMetrics(SM_REMOTESESSION), 0);
}

struct Enumerated {
    bool primary = false;
    GUID guid{};
    std::u16string description;
};

// Runs once per device during the enumeration; `context` is the test's vector. A null GUID marks
// the primary device, whose entry keeps the zeroed GUID. Returning TRUE asks for the next device.
BOOL CALLBACK Collect(LPGUID guid, LPCWSTR description, LPCWSTR, LPVOID context)
{
    Enumerated entry;
    entry.primary = guid == nullptr;
    if (guid != nullptr)
        entry.guid = *guid;
    entry.description = Text(description);
    static_cast<std::vector<Enumerated>*>(context)->push_back(entry);
    return TRUE;
}

TEST(Com, DirectSoundLoadsFromTheSystemDirectory)
{
    const ComScope com;
    char directory[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(directory, MAX_PATH), 0u);
    const std::string path = std::string(directory) + "\\dsound.dll";
    const HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr);
    for (const char* name : {"DirectSoundEnumerateW", "DirectSoundCreate", "DirectSoundCaptureEnumerateW",
                             "DirectSoundCaptureCreate", "DllGetClassObject"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);

    const auto enumerate = ProcAs<DirectSoundEnumerateFunction>(GetProcAddress(module, "DirectSoundEnumerateW"));
    std::vector<Enumerated> devices;
    ASSERT_EQ(enumerate(&Collect, &devices), DS_OK);
    for (std::size_t i = 0; i < devices.size(); ++i)
        EXPECT_EQ(devices[i].primary, i == 0) << "the primary device comes first, and only once";

    const auto getClassObject = ProcAs<GetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
    Ref<IClassFactory> factory;
    ASSERT_EQ(getClassObject(kClsidDirectSoundPrivate, kIidClassFactory, factory.ReceiveVoid()), S_OK);
    Ref<IKsPropertySet> properties;
    ASSERT_EQ(factory->CreateInstance(nullptr, kIidKsPropertySet, properties.ReceiveVoid()), S_OK);
    factory.Reset();
    for (const Enumerated& device : devices) {
        // The primary entry was reported without a GUID, so there is no device to ask about.
        if (device.primary)
            continue;
        // Elements of 8 bytes align the storage for the pointers in the structure; 56 / 8 gives 7
        // of them.
        std::vector<std::uint64_t> storage(sizeof(DeviceDescriptionData) / sizeof(std::uint64_t));
        auto* fixed = reinterpret_cast<DeviceDescriptionData*>(storage.data());
        fixed->DeviceId = device.guid;
        ULONG needed = 0;
        // Offers room for the fixed part only. The call still succeeds and reports in `needed` how
        // much the whole description takes.
        ASSERT_EQ(properties->Get(kDirectSoundDevicePropertySet, kDescriptionProperty, nullptr, 0, fixed,
                                  sizeof(DeviceDescriptionData), &needed),
                  S_OK);
        ASSERT_GE(needed, sizeof(DeviceDescriptionData));
        // Rounds up to whole elements: 60 bytes needed would give (60 + 7) / 8 = 8 elements, or 64
        // bytes.
        std::vector<std::uint64_t> full((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
        auto* block = reinterpret_cast<DeviceDescriptionData*>(full.data());
        // The larger block needs the DeviceId too, because the property call reads it to find the
        // device.
        std::memcpy(block, fixed, sizeof(DeviceDescriptionData));
        ULONG returned = 0;
        ASSERT_EQ(
            properties->Get(kDirectSoundDevicePropertySet, kDescriptionProperty, nullptr, 0, block, needed, &returned),
            S_OK);
        EXPECT_EQ(Text(block->Description), device.description);
    }
    // The interface's code lives in the DLL, so its last Release has to come before FreeLibrary,
    // as the factory's did above.
    properties.Reset();
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(Com, AWindowRegistersForAudioInterfaceChanges)
{
    const DeviceChangeWindow window;
    ASSERT_NE(window.Get(), nullptr);
    const HDEVNOTIFY notification = window.Register(kAudioInterfaceClass);
    ASSERT_NE(notification, nullptr);
    EXPECT_TRUE(UnregisterDeviceNotification(notification));
}

}  // namespace
}  // namespace zelwin32::test
