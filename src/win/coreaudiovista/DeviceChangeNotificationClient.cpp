#include "win/coreaudiovista/DeviceChangeNotificationClient.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "Contract.h"
#include "win/WindowsIds.h"
#include "win/coreaudiovista/CoreAudioInternal.h"

namespace zelaudiodevice::imm {

using zelcore::utility::String;

namespace {

// The values that the device-change rows of the callback pass beside the state bits.
constexpr std::uint64_t kDefaultDeviceChanged = 1;
constexpr std::uint64_t kDeviceAdded = 2;
constexpr std::uint64_t kDeviceRemoved = 3;
// The values of the property-change rows.
constexpr std::uint64_t kNameChanged = 1;
constexpr std::uint64_t kFormatChanged = 2;

// The installed client, or null. Only SetNotificationCallback touches it, on the main thread.
ClientHolder* sClient = NULL;

std::int64_t AsData(const void* pointer) noexcept
{
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(pointer));
}

// Windows passes no endpoint ID for a default role that no device is left to take; the callback
// is still told, with an empty text, since its data always points at one.
const WCHAR kNoEndpointID[] = {0};
LPCWSTR EndpointIDOrEmpty(LPCWSTR id) noexcept
{
    return id != nullptr ? id : kNoEndpointID;
}

}  // namespace

CMMNotificationClient::CMMNotificationClient(const NotificationCallback& callback) : mCallback(callback)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(ids::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, ids::IID_IMMDeviceEnumerator,
                                enumerator.ReceiveVoid())))
        return;
    // A client that could not register hears nothing, so it counts as not made: it keeps no
    // enumerator and is dropped by its installer.
    if (FAILED(enumerator->RegisterEndpointNotificationCallback(AsInterface())))
        return;
    mEnumerator = std::move(enumerator);
}

CMMNotificationClient::~CMMNotificationClient()
{
    Unregister();
}

void CMMNotificationClient::Close()
{
    {
        std::unique_lock<std::mutex> lock(mCallsLock);
        mClosed = true;
        mCallsDone.wait(lock, [this] { return mCallsRunning == 0; });
    }
    Unregister();
}

void CMMNotificationClient::Unregister()
{
    if (!mEnumerator)
        return;
    // The system holds no reference to a client it calls: one that it refused to take off its
    // list stays alive for good (closed, so it passes nothing on), or its next call would find
    // the client gone.
    if (FAILED(mEnumerator->UnregisterEndpointNotificationCallback(AsInterface())))
        AddRef();
    mEnumerator.Reset();
}

HRESULT STDMETHODCALLTYPE CMMNotificationClient::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    if (iid == ids::IID_IUnknown || iid == ids::IID_IMMNotificationClient) {
        AddRef();
        *out = AsInterface();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CMMNotificationClient::AddRef()
{
    return ++mReferences;
}

ULONG STDMETHODCALLTYPE CMMNotificationClient::Release()
{
    const ULONG left = --mReferences;
    if (left == 0)
        delete this;
    return left;
}

class CMMNotificationClient::RunningCall {
public:
    explicit RunningCall(CMMNotificationClient& client) : mClient(client), mEntered(client.EnterCall()) {}
    // Counted back in every case: a callback that throws must not leave Close waiting.
    ~RunningCall()
    {
        if (mEntered)
            mClient.LeaveCall();
    }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;

    bool Entered() const noexcept { return mEntered; }

private:
    CMMNotificationClient& mClient;
    const bool mEntered;
};

bool CMMNotificationClient::EnterCall()
{
    std::lock_guard<std::mutex> lock(mCallsLock);
    if (mClosed || mCallback.empty())
        return false;
    ++mCallsRunning;
    return true;
}

void CMMNotificationClient::LeaveCall()
{
    std::lock_guard<std::mutex> lock(mCallsLock);
    if (--mCallsRunning == 0)
        mCallsDone.notify_all();
}

void CMMNotificationClient::ForwardDeviceEvent(std::uint64_t value, LPCWSTR id)
{
    const RunningCall call(*this);
    if (call.Entered())
        mCallback(kEndpointDeviceChanged, value, AsData(EndpointIDOrEmpty(id)));
}

HRESULT STDMETHODCALLTYPE CMMNotificationClient::OnDeviceStateChanged(LPCWSTR id, DWORD newState)
{
    ForwardDeviceEvent(newState, id);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMMNotificationClient::OnDeviceAdded(LPCWSTR id)
{
    ForwardDeviceEvent(kDeviceAdded, id);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMMNotificationClient::OnDeviceRemoved(LPCWSTR id)
{
    ForwardDeviceEvent(kDeviceRemoved, id);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMMNotificationClient::OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR id)
{
    ForwardDeviceEvent(kDefaultDeviceChanged, id);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMMNotificationClient::OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key)
{
    const RunningCall call(*this);
    if (!call.Entered() || id == nullptr)
        return S_OK;
    const String endpointID = zelwin32::Utf16(id);
    VARTYPE type = VT_EMPTY;
    if (!support::ReadEndpointProperty(endpointID, key, type))
        return S_OK;
    if (type == VT_UI4) {
        support::DeviceFormatProperty format;
        if (support::GetAudioEndpointFormat(support::GetEndpointGUIDText(endpointID), format))
            mCallback(kEndpointPropertyChanged, kFormatChanged, AsData(&format));
    } else if (type == VT_LPWSTR) {
        const String guid = support::GetEndpointGUIDText(endpointID);
        ChangedDeviceInfo info;
        if (support::GetAudioEndpointDeviceName(guid, info.mName)) {
            info.mDeviceID = guid;
            mCallback(kEndpointPropertyChanged, kNameChanged, AsData(&info));
        }
    }
    return S_OK;
}

bool SetNotificationCallback(const NotificationCallback& callback)
{
    // An installed client is removed whatever the system answers now about its Core Audio.
    if ((!callback.empty() || sClient == NULL) && !support::IsCoreAudioVistaAvailable())
        return false;
    if (!callback.empty()) {
        ZEL_CONTRACT(sClient == NULL);
        ComPtr<CMMNotificationClient> client(new CMMNotificationClient(callback));
        if (!client->IsValid())
            return false;  // the last reference goes here, and the client with it
        sClient = new ClientHolder(std::move(client));
        return true;
    }
    ZEL_CONTRACT(sClient != NULL);
    const std::unique_ptr<ClientHolder> holder(std::exchange(sClient, nullptr));
    if (holder) {
        // No notification method runs once this returns; releasing the reference then deletes
        // the client.
        holder->mClient->Close();
    }
    return false;
}

}  // namespace zelaudiodevice::imm
