// COM, endpoints, DirectSound and device notifications of the simulated machine: what only the
// machine can show, driven through its control interface.
#include <algorithm>
#include <condition_variable>
#include <cstring>

#include <gtest/gtest.h>

#include "ComTestSupport.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::test {
namespace {

using namespace zelwin32::sim;

// Registered beside the audio class in the unplug test, where it must hear nothing.
constexpr GUID kSecondInterfaceClass = {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};
constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Expected both for an unknown endpoint id and for a client that is unregistered a second time.
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b)
{
    return a.fmtid == b.fmtid && a.pid == b.pid;
}

// The view is fetched anew at each call, so a test that compares against the state before a change
// has to take its view first.
SoundDeviceView View(SoundDeviceId device)
{
    return GetSoundDevice(device).value();
}

// Uses EXPECT_EQ because the fatal ASSERT macros need a function that returns void; a failed
// creation is reported here and the test goes on with whatever the Ref holds.
Ref<IMMDeviceEnumerator> MakeEnumerator()
{
    Ref<IMMDeviceEnumerator> enumerator;
    EXPECT_EQ(
        CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, kIidDeviceEnumerator, enumerator.ReceiveVoid()),
        S_OK);
    return enumerator;
}

// One notification as the client received it. The state is meaningful only for Kind::State, and
// the fields from key to readResult are filled only for Kind::Property; threadId is set by Record
// for each kind.
struct EndpointCall {
    enum class Kind { State, Added, Removed, Default, Property };
    EndpointCall(Kind what, LPCWSTR endpointId, DWORD newState = 0) : kind(what), id(Text(endpointId)), state(newState)
    {
    }

    Kind kind;
    std::u16string id;
    DWORD state;
    PROPERTYKEY key{};
    VARTYPE valueType = VT_EMPTY;  // of the changed property, read back from the notification thread
    std::u16string text;           // its text, for VT_LPWSTR
    // Starts as a failure, so a call that was never read back cannot pass for a successful read.
    HRESULT readResult = E_FAIL;   // of reading it back there
    DWORD threadId = 0;
};

/// An endpoint client that records what it is told. It reads a changed property back through
/// COM on the notification thread, as the library's client does.
class RecordingClient final : public IMMNotificationClient {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // No reference is counted for the pointer handed out, since AddRef and Release are fixed
        // and the test owns the object.
        if (iid == kIidUnknown || iid == kIidNotificationClient) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the test's stack; the machine must not count on its references.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override
    {
        Record(EndpointCall(EndpointCall::Kind::State, id, state));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override
    {
        Record(EndpointCall(EndpointCall::Kind::Added, id));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override
    {
        Record(EndpointCall(EndpointCall::Kind::Removed, id));
        return S_OK;
    }
    // Flow and role are dropped, so a change told for three roles shows up as three Default
    // entries with the same id.
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR id) override
    {
        Record(EndpointCall(EndpointCall::Kind::Default, id));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override
    {
        EndpointCall call(EndpointCall::Kind::Property, id);
        call.key = key;
        Ref<IMMDeviceEnumerator> enumerator;
        Ref<IMMDevice> device;
        Ref<IPropertyStore> store;
        PropValue value;
        // Each step runs only when the one before it succeeded, so readResult ends as the code of
        // the first step that failed, or as the result of GetValue. All of this happens before
        // mLock is taken, so a slow read does not block the test's thread in Calls.
        call.readResult = CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, kIidDeviceEnumerator,
                                           enumerator.ReceiveVoid());
        if (SUCCEEDED(call.readResult))
            call.readResult = enumerator->GetDevice(id, device.Receive());
        if (SUCCEEDED(call.readResult))
            call.readResult = device->OpenPropertyStore(STGM_READ, store.Receive());
        if (SUCCEEDED(call.readResult))
            call.readResult = store->GetValue(key, &value.value);
        call.valueType = value.value.vt;
        if (value.value.vt == VT_LPWSTR)
            call.text = Text(value.value.pwszVal);
        // Recorded last, once the value has been read back: a test woken by this call sees the
        // entry complete.
        Record(call);
        return S_OK;
    }

    /// Waits until the calls recorded satisfy `done`; false at the patience's end.
    bool WaitFor(const std::function<bool(const std::vector<EndpointCall>&)>& done)
    {
        std::unique_lock lock(mLock);
        // The predicate is also checked before the first wait, so calls recorded earlier count. It
        // runs with mLock held and must look only at the vector it is given; calling Calls() from
        // it would lock the same mutex twice.
        return mChanged.wait_for(lock, std::chrono::milliseconds(kPatience), [&] { return done(mCalls); });
    }
    std::vector<EndpointCall> Calls()
    {
        std::lock_guard guard(mLock);
        return mCalls;
    }

private:
    void Record(EndpointCall call)
    {
        // Taken here because Record runs on the thread that delivered the notification, which is
        // the one the tests compare with their own.
        call.threadId = GetCurrentThreadId();
        std::lock_guard guard(mLock);
        mCalls.push_back(std::move(call));
        mChanged.notify_all();
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<EndpointCall> mCalls;  // guarded by mLock; written by the notification thread
};

std::size_t CountOf(const std::vector<EndpointCall>& calls, EndpointCall::Kind kind)
{
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const EndpointCall& c) { return c.kind == kind; }));
}

/// The default machine with COM on the test's thread; afterwards nothing may be left alive.
class ComMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The result is checked before the machine is set up, because every test in this fixture
        // needs COM on its own thread.
        ASSERT_EQ(mCom.Result(), S_OK);
        mOutput = UseDefaultSoundMachine(&mInput);
        // Notifications still pending from the setup are drained, so that a client or window
        // registered by a test hears that test's own changes.
        ASSERT_TRUE(PumpUntil([] { return PendingNotifications() == 0; }));
    }

    // Runs after the test body has returned, so the Refs local to the body are already released
    // and whatever is still counted was leaked by the test. Planted faults and properties are
    // removed first, and pending notifications are drained before counting.
    void TearDown() override
    {
        ClearFaults();
        ClearEndpointProperties();
        SetSystemDirectory("");
        EXPECT_TRUE(PumpUntil([] { return PendingNotifications() == 0; }));
        const OpenCounts counts = CountOpen();
        EXPECT_EQ(counts.comObjects, 0u);
        EXPECT_EQ(counts.comMemory, 0u);
        EXPECT_EQ(counts.notifications, 0u);
        EXPECT_EQ(counts.modules, 0u);
    }

    // As a member of the fixture it outlives the test body and TearDown, so COM is still
    // initialized while the body's objects are released.
    ComScope mCom;
    SoundDeviceId mOutput = 0;
    SoundDeviceId mInput = 0;
};

TEST_F(ComMachine, CreationIsRefusedWithoutComAndWithoutCoreAudio)
{
    const Handle thread = StartThread([] {
        // The variable starts out holding its own address, which is not null. Finding null
        // afterwards therefore proves that the failed call cleared it.
        void* object = &object;
        const bool refused = CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, kIidDeviceEnumerator,
                                              &object) == CO_E_NOTINITIALIZED &&
                             object == nullptr;
        // The checks on the other thread come back as its exit code: 1 when the call was refused
        // and the pointer cleared, 0 otherwise.
        return static_cast<DWORD>(refused);
    });
    EXPECT_EQ(FinishThread(thread), 1u);

    void* object = nullptr;
    const GUID unknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(CoCreateInstance(unknownClass, nullptr, CLSCTX_ALL, kIidUnknown, &object), REGDB_E_CLASSNOTREG);
    // Only a non-null outer is needed to ask for aggregation. This one points at no real object,
    // so the call has to be refused before anything is called through it.
    auto* outer = reinterpret_cast<IUnknown*>(&object);
    EXPECT_EQ(CoCreateInstance(kClsidDeviceEnumerator, outer, CLSCTX_ALL, kIidUnknown, &object), CLASS_E_NOAGGREGATION);
    // The class exists here and only the interface is wrong, which must give a different answer
    // from the unknown class above.
    EXPECT_EQ(CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, kIidClassFactory, &object), E_NOINTERFACE);

    // Windows XP: no endpoints, and the version says so.
    SetCoreAudioPresent(false);
    EXPECT_EQ(CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, kIidDeviceEnumerator, &object),
              REGDB_E_CLASSNOTREG);
    OSVERSIONINFOW version{};
    // GetVersionExW requires the caller to fill in the structure's size before the call.
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExW(&version));
    EXPECT_EQ(version.dwMajorVersion, 5u);
    SetCoreAudioPresent(true);
    ASSERT_TRUE(GetVersionExW(&version));
    EXPECT_EQ(version.dwMajorVersion, 6u);
}

TEST_F(ComMachine, PlantedCreationFailureIsAnsweredOnce)
{
    // Holds its own address at first, so the check for null below shows that the failing call
    // wrote to it.
    void* object = &object;
    FailCall("CoCreateInstance", 1, static_cast<DWORD>(E_OUTOFMEMORY));
    EXPECT_EQ(CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, kIidDeviceEnumerator, &object),
              E_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
    // A Win32 error code is answered as its HRESULT.
    FailCall("CoCreateInstance");
    // ERROR_NOT_ENOUGH_MEMORY is 8 and becomes 0x80070008, while E_OUTOFMEMORY is 0x8007000E. The
    // two codes differ, so a fault left over from the first plant could not satisfy this check.
    EXPECT_EQ(CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, kIidDeviceEnumerator, &object),
              HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    // With nothing planted any more the same call succeeds, which shows that each fault was used
    // up by a single call.
    ASSERT_EQ(CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, kIidDeviceEnumerator, &object), S_OK);
    // The raw pointer has no Ref to release it, and TearDown expects no COM objects to be left.
    static_cast<IUnknown*>(object)->Release();
}

TEST_F(ComMachine, ObjectsAndTaskMemoryAreCountedUntilReleased)
{
    Ref<IMMDeviceEnumerator> enumerator = MakeEnumerator();
    Ref<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.Receive()), S_OK);
    // The two objects are the enumerator and the endpoint it handed out.
    EXPECT_EQ(CountOpen().comObjects, 2u);
    LPWSTR id = nullptr;
    ASSERT_EQ(device->GetId(&id), S_OK);
    EXPECT_EQ(Text(id), View(mOutput).functionInstanceId);
    // The string from GetId is task memory owned by the caller; it counts as one block until
    // CoTaskMemFree.
    EXPECT_EQ(CountOpen().comMemory, 1u);
    CoTaskMemFree(id);
    device->AddRef();
    // AddRef raised the count to 2, so this Release reports 1, the reference the Ref still holds
    // and gives up in Reset.
    EXPECT_EQ(device->Release(), 1u);
    device.Reset();
    enumerator.Reset();
    EXPECT_EQ(CountOpen().comObjects, 0u);
}

TEST_F(ComMachine, EndpointsAreListedByStateWithTheirGuid)
{
    SoundDeviceDescription disabled;
    disabled.name = u"Disabled Out";
    // Without an endpoint the device is listed as disabled, whereas the unplugged one below is
    // listed as not present. Together with the default output this gives one render endpoint for
    // each of three states.
    disabled.hasEndpoint = false;
    const SoundDeviceId disabledId = AddSoundDevice(disabled);
    SoundDeviceDescription gone;
    gone.name = u"Gone Out";
    const SoundDeviceId goneId = AddSoundDevice(gone);
    ASSERT_TRUE(UnplugSoundDevice(goneId));

    Ref<IMMDeviceEnumerator> enumerator = MakeEnumerator();
    // Returns the GUID text and state of each endpoint in the order the collection gives them. The
    // comparisons below depend on that order: the default output first, then the two devices in
    // the order they were added.
    const auto list = [&](EDataFlow flow, DWORD mask) {
        std::vector<std::pair<std::u16string, DWORD>> found;
        Ref<IMMDeviceCollection> endpoints;
        EXPECT_EQ(enumerator->EnumAudioEndpoints(flow, mask, endpoints.Receive()), S_OK);
        UINT count = 0;
        EXPECT_EQ(endpoints->GetCount(&count), S_OK);
        for (UINT i = 0; i < count; ++i) {
            Ref<IMMDevice> device;
            EXPECT_EQ(endpoints->Item(i, device.Receive()), S_OK);
            Ref<IPropertyStore> store;
            EXPECT_EQ(device->OpenPropertyStore(STGM_READ, store.Receive()), S_OK);
            PropValue guid;
            EXPECT_EQ(store->GetValue(kKeyEndpointGuid, &guid.value), S_OK);
            DWORD state = 0;
            EXPECT_EQ(device->GetState(&state), S_OK);
            // The string pointer is read only when the type says the union holds one; a value of
            // another type goes to Text as null.
            found.emplace_back(Text(guid.value.vt == VT_LPWSTR ? guid.value.pwszVal : nullptr), state);
        }
        return found;
    };
    using Found = std::vector<std::pair<std::u16string, DWORD>>;
    // The outer parentheses keep the preprocessor from splitting the braced list into several
    // macro arguments at its commas.
    EXPECT_EQ(list(eRender, DEVICE_STATE_ACTIVE), (Found{{View(mOutput).endpointGuid, DEVICE_STATE_ACTIVE}}));
    EXPECT_EQ(list(eCapture, DEVICE_STATE_ACTIVE), (Found{{View(mInput).endpointGuid, DEVICE_STATE_ACTIVE}}));
    EXPECT_EQ(list(eRender, DEVICE_STATEMASK_ALL), (Found{{View(mOutput).endpointGuid, DEVICE_STATE_ACTIVE},
                                                          {View(disabledId).endpointGuid, DEVICE_STATE_DISABLED},
                                                          {View(goneId).endpointGuid, DEVICE_STATE_NOTPRESENT}}));

    // An endpoint is found by its full id, present or not; a GUID alone is no id.
    Ref<IMMDevice> device;
    EXPECT_EQ(enumerator->GetDevice(Wide(View(goneId).functionInstanceId.c_str()), device.Receive()), S_OK);
    EXPECT_EQ(enumerator->GetDevice(Wide(View(goneId).endpointGuid.c_str()), device.Receive()), kNotFound);
    IMMDeviceCollection* none = nullptr;
    // A mask that names no state is an error, not a request for an empty list. Since the call
    // fails, there is no collection to release.
    EXPECT_EQ(enumerator->EnumAudioEndpoints(eAll, 0, &none), E_INVALIDARG);
}

TEST_F(ComMachine, ThePropertyStoreHoldsTheEngineFormat)
{
    ASSERT_TRUE(SetSoundEngineFormat(mOutput, 44100, 6));
    Ref<IMMDeviceEnumerator> enumerator = MakeEnumerator();
    Ref<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDevice(Wide(View(mOutput).functionInstanceId.c_str()), device.Receive()), S_OK);
    Ref<IPropertyStore> store;
    ASSERT_EQ(device->OpenPropertyStore(STGM_READ, store.Receive()), S_OK);
    PropValue format;
    ASSERT_EQ(store->GetValue(kKeyDeviceFormat, &format.value), S_OK);
    ASSERT_EQ(format.value.vt, VT_BLOB);
    ASSERT_EQ(format.value.blob.cbSize, sizeof(WAVEFORMATEXTENSIBLE));
    WAVEFORMATEXTENSIBLE engine{};
    // Copied out instead of cast, because the blob is plain bytes with no promise of alignment for
    // the structure. The size check above makes the copy stay within the blob.
    std::memcpy(&engine, format.value.blob.pBlobData, sizeof engine);
    EXPECT_EQ(engine.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(engine.Format.nChannels, 6u);
    EXPECT_EQ(engine.Format.nSamplesPerSec, 44100u);
    // Block align is the bytes of one frame over all channels: six channels of 32 bits would give
    // 24, of 16 bits 12.
    EXPECT_EQ(engine.Format.nBlockAlign, 6u * engine.Format.wBitsPerSample / 8);
    // cbSize counts only the bytes after the basic header: the extensible structure has 40 and
    // WAVEFORMATEX 18, which leaves 22.
    EXPECT_EQ(engine.Format.cbSize, 22u);
    EXPECT_EQ(engine.SubFormat, kSubtypePcm);

    // A planted value stands in the machine's place: here a blob too short for a format.
    PROPVARIANT shortBlob;
    PropVariantInit(&shortBlob);
    BYTE bytes[4] = {0xFE, 0xFF, 2, 0};
    shortBlob.vt = VT_BLOB;
    shortBlob.blob.cbSize = sizeof bytes;
    // The blob points at an array on the stack, so this variant stays a plain PROPVARIANT and must
    // not go to PropVariantClear, which would try to free the array as task memory.
    shortBlob.blob.pBlobData = bytes;
    ASSERT_TRUE(SetEndpointProperty(mOutput, kKeyDeviceFormat, shortBlob));
    PropValue planted;
    // The store was opened before the value was planted and still answers with it, so values are
    // looked up when asked for and not fixed at opening.
    ASSERT_EQ(store->GetValue(kKeyDeviceFormat, &planted.value), S_OK);
    ASSERT_EQ(planted.value.vt, VT_BLOB);
    EXPECT_EQ(planted.value.blob.cbSize, sizeof bytes);
    IPropertyStore* writable = nullptr;
    EXPECT_EQ(device->OpenPropertyStore(STGM_READWRITE, &writable), E_ACCESSDENIED);
}

TEST_F(ComMachine, ARenameReachesARegisteredClientOnAnotherThread)
{
    RecordingClient client;
    Ref<IMMDeviceEnumerator> enumerator = MakeEnumerator();
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
    // A registration is counted until it is undone, and TearDown expects the count to be back at
    // zero.
    EXPECT_EQ(CountOpen().notifications, 1u);

    ASSERT_TRUE(RenameSoundDevice(mOutput, u"Studio Monitors"));
    ASSERT_TRUE(client.WaitFor([](const auto& seen) { return CountOf(seen, EndpointCall::Kind::Property) > 0; }));
    const EndpointCall call = client.Calls().front();
    EXPECT_EQ(call.kind, EndpointCall::Kind::Property);
    EXPECT_EQ(call.id, View(mOutput).functionInstanceId);
    EXPECT_TRUE(SameKey(call.key, kKeyFriendlyName));
    // The notification must not arrive on the test's own thread. That is why the recorder needs a
    // lock, and why the result is awaited instead of read straight after the rename.
    EXPECT_NE(call.threadId, GetCurrentThreadId());
    EXPECT_EQ(call.readResult, S_OK) << "COM is initialized on the notification thread";
    EXPECT_EQ(call.valueType, VT_LPWSTR);
    EXPECT_EQ(call.text, u"Studio Monitors");

    // A planted value of another type is told and read back like any change.
    PROPVARIANT number;
    PropVariantInit(&number);
    number.vt = VT_I4;
    number.lVal = -7;
    ASSERT_TRUE(SetEndpointProperty(mOutput, kKeyFriendlyName, number));
    // The rename's entry is still in the list, so the planted value brings the count to two.
    ASSERT_TRUE(client.WaitFor([](const auto& seen) { return CountOf(seen, EndpointCall::Kind::Property) == 2; }));
    EXPECT_EQ(client.Calls().back().valueType, VT_I4);

    // The client lives on this stack, so it has to be unregistered before the test returns. The
    // second attempt shows that the registration is really gone.
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), kNotFound);
}

/// A client whose property notification holds until the test lets it go.
class HeldClient final : public IMMNotificationClient {
public:
    // Offers no interface at all. Registration takes the client by its typed pointer and succeeds
    // without asking for one.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override
    {
        std::unique_lock lock(mLock);
        mEntered = true;
        mChanged.notify_all();
        // Waiting releases mLock, which is what lets the test call LetGo and Returned meanwhile.
        // There is no time limit, so once the client has been entered LetGo must follow, or the
        // notification thread stays here.
        mChanged.wait(lock, [&] { return mLetGo; });
        // Set as the last step before returning, so a remover that sees it true knows that the
        // held part of the notification is over.
        mReturned = true;
        return S_OK;
    }

    bool WaitUntilEntered()
    {
        std::unique_lock lock(mLock);
        // True at once if the notification came before the wait began, because mEntered stays set.
        return mChanged.wait_for(lock, std::chrono::milliseconds(kPatience), [&] { return mEntered; });
    }
    void LetGo()
    {
        std::lock_guard guard(mLock);
        mLetGo = true;
        mChanged.notify_all();
    }
    bool Returned()
    {
        std::lock_guard guard(mLock);
        return mReturned;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mEntered = false;  // all guarded by mLock
    bool mLetGo = false;
    bool mReturned = false;
};

TEST_F(ComMachine, UnregisteringWaitsForARunningNotificationToReturn)
{
    HeldClient client;
    Ref<IMMDeviceEnumerator> enumerator = MakeEnumerator();
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
    ASSERT_TRUE(RenameSoundDevice(mOutput, u"Held"));
    // The client must be inside its notification before the remover starts; otherwise
    // unregistering would have nothing to wait for.
    ASSERT_TRUE(client.WaitUntilEntered());

    // Taken before the remover starts, so that a rise above it can be put down to the remover.
    const std::size_t blockedBefore = CountOpen().blocked;
    // The other thread gets raw pointers and adds no references. Both objects stay alive because
    // FinishThread joins the remover before this scope ends.
    IMMDeviceEnumerator* shared = enumerator.Get();
    HeldClient* held = &client;
    const Handle remover = StartThread([shared, held] {
        const HRESULT result = shared->UnregisterEndpointNotificationCallback(held);
        // Only once the notification has returned may the client go.
        return static_cast<DWORD>(result == S_OK && held->Returned());
    });
    const ULONGLONG deadline = GetTickCount64() + kPatience;
    // Polls until the remover is seen blocked, but only up to the deadline, so a remover that
    // never blocks fails the check below instead of hanging the test.
    while (CountOpen().blocked == blockedBefore && GetTickCount64() < deadline)
        Sleep(1);
    EXPECT_GT(CountOpen().blocked, blockedBefore) << "the remover waits for the notification";
    // Comes only after the blocked count has been checked. Letting go earlier could end the
    // notification before the remover arrives, and the test would pass without any waiting.
    client.LetGo();
    EXPECT_EQ(FinishThread(remover), 1u);
}

TEST_F(ComMachine, AFormatChangeNotifiesTheBlobThenANumber)
{
    RecordingClient client;
    Ref<IMMDeviceEnumerator> enumerator = MakeEnumerator();
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
    ASSERT_TRUE(SetSoundEngineFormat(mOutput, 96000, 2));
    ASSERT_TRUE(client.WaitFor([](const auto& seen) { return CountOf(seen, EndpointCall::Kind::Property) >= 2; }));
    const std::vector<EndpointCall> calls = client.Calls();
    // One format change must give exactly two calls of any kind. The wait above accepts two or
    // more, so a surplus call already recorded fails here.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(SameKey(calls[0].key, kKeyDeviceFormat));
    EXPECT_EQ(calls[0].valueType, VT_BLOB);
    EXPECT_EQ(calls[1].valueType, VT_UI4);
    EXPECT_EQ(calls[1].readResult, S_OK);

    // The preferred device moving is told for every role.
    SoundDeviceDescription second;
    second.name = u"Headphones";
    const SoundDeviceId headphones = AddSoundDevice(second);
    ASSERT_TRUE(SetPreferredSoundDevice(headphones));
    // Counted by kind because adding the device may bring calls of its own. Three is one for each
    // role: console, multimedia and communications.
    ASSERT_TRUE(client.WaitFor([](const auto& seen) { return CountOf(seen, EndpointCall::Kind::Default) == 3; }));
    EXPECT_EQ(client.Calls().back().id, View(headphones).functionInstanceId);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
}

TEST_F(ComMachine, UnplugAndPlugAreSentToARegisteredWindowAndToEndpointClients)
{
    const DeviceChangeWindow window;
    const HDEVNOTIFY audio = window.Register(kAudioInterfaceClass);
    const HDEVNOTIFY other = window.Register(kSecondInterfaceClass);
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(other, nullptr);
    RecordingClient client;
    Ref<IMMDeviceEnumerator> enumerator = MakeEnumerator();
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);

    // Taken before the unplug, so that the messages are compared with the path and id the device
    // had while it was present.
    const SoundDeviceView speakers = View(mOutput);
    ASSERT_TRUE(UnplugSoundDevice(mOutput));
    // The removal has to reach the window before the device is plugged in again, which keeps the
    // two changes apart and in order.
    ASSERT_TRUE(PumpUntil([&] { return !window.Changes().empty(); }));
    ASSERT_TRUE(PlugSoundDevice(mOutput));
    // Waits for the queue to empty, not for a second message, so that a surplus one from the other
    // registration would be in the list checked below.
    ASSERT_TRUE(PumpUntil([&] { return PendingNotifications() == 0; }));

    // One message per change: only the audio category's registration hears a sound device.
    const std::vector<DeviceChange> changes = window.Changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].event, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(changes[1].event, DBT_DEVICEARRIVAL);
    for (const DeviceChange& change : changes) {
        EXPECT_EQ(change.deviceType, DBT_DEVTYP_DEVICEINTERFACE);
        EXPECT_EQ(change.interfaceClass, kAudioInterfaceClass);
        EXPECT_EQ(change.path, speakers.interfacePath);
        EXPECT_EQ(change.threadId, GetCurrentThreadId()) << "handled by the window's own thread";
    }
    // Endpoint calls come on another thread than the window's messages, so seeing the messages
    // does not mean that the client has been told; it gets a wait of its own.
    ASSERT_TRUE(client.WaitFor([](const auto& seen) { return CountOf(seen, EndpointCall::Kind::State) >= 2; }));
    std::vector<DWORD> states;
    // Filtered by kind and id, since the client also hears other kinds of change. What remains
    // must be the removal followed by the return.
    for (const EndpointCall& call : client.Calls())
        if (call.kind == EndpointCall::Kind::State && call.id == speakers.functionInstanceId)
            states.push_back(call.state);
    EXPECT_EQ(states, (std::vector<DWORD>{DEVICE_STATE_NOTPRESENT, DEVICE_STATE_ACTIVE}));

    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
    EXPECT_TRUE(UnregisterDeviceNotification(audio));
    EXPECT_TRUE(UnregisterDeviceNotification(other));
    // The handle died with the first call, so using it again has to fail.
    EXPECT_FALSE(UnregisterDeviceNotification(audio));
}

struct Listed {
    bool primary;
    GUID guid;
    std::u16string description;
    std::u16string module;
};

BOOL CALLBACK CollectListed(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context)
{
    // DirectSound passes a null GUID for the primary device; it is stored as an all-zero GUID with
    // primary set, so the callback never reads through null.
    static_cast<std::vector<Listed>*>(context)->push_back(
        {guid == nullptr, guid == nullptr ? GUID{} : *guid, Text(description), Text(module)});
    // TRUE asks for the next device; FALSE would end the enumeration early.
    return TRUE;
}

TEST_F(ComMachine, DirectSoundListsThePrimaryDeviceFirstAndDescribesEachInTwoSteps)
{
    SoundDeviceDescription lineOut;
    lineOut.name = u"Line Out";
    lineOut.directSoundContinuousRate = true;
    lineOut.directSoundMinRate = 8000;
    lineOut.directSoundMaxRate = 96000;
    const SoundDeviceId lineOutId = AddSoundDevice(lineOut);
    SoundDeviceDescription hidden;
    hidden.name = u"Not In DirectSound";
    hidden.inDirectSound = false;
    AddSoundDevice(hidden);

    const std::string path = SystemDirectory() + "\\dsound.dll";
    const HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(CountOpen().modules, 1u);
    const auto enumerate = ProcAs<DirectSoundEnumerateFunction>(GetProcAddress(module, "DirectSoundEnumerateW"));
    std::vector<Listed> listed;
    ASSERT_EQ(enumerate(&CollectListed, &listed), DS_OK);
    // Primary, default output and Line Out make three; the device kept out of DirectSound must be
    // missing.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_TRUE(listed[0].primary);
    EXPECT_EQ(listed[1].description, View(mOutput).name);
    EXPECT_EQ(listed[2].description, u"Line Out");
    EXPECT_EQ(listed[2].module, View(lineOutId).functionInstanceId);

    const auto getClassObject = ProcAs<GetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
    Ref<IClassFactory> factory;
    ASSERT_EQ(getClassObject(kClsidDirectSoundPrivate, kIidClassFactory, factory.ReceiveVoid()), S_OK);
    Ref<IKsPropertySet> properties;
    ASSERT_EQ(factory->CreateInstance(nullptr, kIidKsPropertySet, properties.ReceiveVoid()), S_OK);
    // The first call with the fixed part only learns the size; the second gets the texts.
    DeviceDescriptionData fixed{};
    // Picks the device to describe, using the GUID the enumeration gave for it.
    fixed.DeviceId = listed[2].guid;
    ULONG needed = 0;
    ASSERT_EQ(
        properties->Get(kDirectSoundDevicePropertySet, kDescriptionProperty, nullptr, 0, &fixed, sizeof fixed, &needed),
        S_OK);
    const SoundDeviceView view = View(lineOutId);
    // The texts follow the fixed part, each with a terminator, hence the 3. Lengths of 8, 20 and
    // 30 would add (58 + 3) * 2 = 122 bytes.
    EXPECT_EQ(needed,
              sizeof fixed +
                  (view.name.size() + view.functionInstanceId.size() + view.interfacePath.size() + 3) * sizeof(WCHAR));
    EXPECT_EQ(fixed.Description, nullptr);
    // Rounded up to whole 8-byte words: 130 bytes need 17 words, or 136 bytes. Using 64-bit words
    // also gives the block the alignment its pointers need.
    std::vector<std::uint64_t> storage((needed + 7) / 8);
    auto* block = reinterpret_cast<DeviceDescriptionData*>(storage.data());
    *block = fixed;
    // The block begins with a copy of the fixed part, so it names the same device; the size
    // learned before is now the size offered.
    ASSERT_EQ(properties->Get(kDirectSoundDevicePropertySet, kDescriptionProperty, nullptr, 0, block, needed, &needed),
              S_OK);
    EXPECT_EQ(Text(block->Description), u"Line Out");
    EXPECT_EQ(Text(block->Interface), view.interfacePath);
    EXPECT_EQ(block->WaveDeviceId, view.waveNumber);
    EXPECT_EQ(block->DataFlow, 0u);

    const auto create = ProcAs<DirectSoundCreateFunction>(GetProcAddress(module, "DirectSoundCreate"));
    Ref<IDirectSound> sound;
    ASSERT_EQ(create(&listed[2].guid, sound.Receive(), nullptr), DS_OK);
    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(sound->GetCaps(&caps), DS_OK);
    EXPECT_NE(caps.dwFlags & DSCAPS_CONTINUOUSRATE, 0u);
    EXPECT_EQ(caps.dwMinSecondarySampleRate, 8000u);
    EXPECT_EQ(caps.dwMaxSecondarySampleRate, 96000u);
    // All objects from the library are released before it is freed, because their code lives in
    // the module.
    sound.Reset();
    properties.Reset();
    factory.Reset();
    EXPECT_TRUE(FreeLibrary(module));

    SetDirectSoundInstalled(false);
    EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(ComMachine, SystemInformationFollowsTheMachine)
{
    EnterRemoteSession();
    EXPECT_EQ(GetSystemMetrics(SM_REMOTESESSION), 1);
    LeaveRemoteSession();
    EXPECT_EQ(GetSystemMetrics(SM_REMOTESESSION), 0);

    // A directory that does not fit answers the size it needs; the libraries move with it.
    char buffer[MAX_PATH] = {};
    SetSystemDirectory(std::string(MAX_PATH, 'x'));
    // When the buffer is too small the answer includes the terminator: MAX_PATH characters need
    // MAX_PATH + 1. On success below it is the length without it, 10 for that path.
    EXPECT_EQ(GetSystemDirectoryA(buffer, MAX_PATH), static_cast<UINT>(MAX_PATH + 1));
    SetSystemDirectory("D:\\win\\sys");
    EXPECT_EQ(GetSystemDirectoryA(buffer, MAX_PATH), 10u);
    EXPECT_STREQ(buffer, "D:\\win\\sys");
    // The path differs from the directory only in case and must still match.
    const HMODULE module = LoadLibraryA("D:\\WIN\\SYS\\DSOUND.DLL");
    EXPECT_NE(module, nullptr);
    EXPECT_EQ(LoadLibraryA("C:\\elsewhere\\dsound.dll"), nullptr);
    SetSystemDirectory("");
    // The handle stays valid after the directory has moved on. It was loaded once, so one
    // FreeLibrary ends it and the next one fails.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(FreeLibrary(module));
}

}  // namespace
}  // namespace zelwin32::test
