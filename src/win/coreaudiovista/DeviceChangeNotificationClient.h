#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "win/ComPtr.h"
#include "zelaudiodevice/CoreAudioSupport.h"
#include "zelwin32/Win32.h"

namespace zelaudiodevice::imm {

/// Hears endpoint changes and forwards them to one callback. Windows calls the notification
/// methods on its own threads; the callback runs there. Construction, Close and the final
/// Release belong to the thread that installs the client (the host's main thread).
/// The interface is a private base so that nothing deletes the client through it (it has no
/// virtual destructor); members hand it out as `AsInterface`.
class CMMNotificationClient final : private IMMNotificationClient {
public:
    /// Registers with a new device enumerator; IsValid tells whether that worked (the enumerator
    /// was made and took the registration).
    explicit CMMNotificationClient(const NotificationCallback& callback);

    CMMNotificationClient(const CMMNotificationClient&) = delete;
    CMMNotificationClient& operator=(const CMMNotificationClient&) = delete;

    IMMNotificationClient* AsInterface() noexcept { return this; }

    bool IsValid() const noexcept { return static_cast<bool>(mEnumerator); }

    /// Stops the notifications: waits until every notification method that is running has
    /// returned (with the callback it called), lets no other begin, then unregisters. The
    /// callback must not call Close (through SetNotificationCallback) itself, since it would wait
    /// for its own return.
    void Close();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD newState) override;
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override;

private:
    // Only Release deletes the client.
    ~CMMNotificationClient();

    // Every notification method runs inside one: Close waits until all have gone, and none is
    // entered once the client is closed. So no method, nor the property reads it makes before
    // calling back, outlives the client.
    class RunningCall;
    bool EnterCall();
    void LeaveCall();

    // Calls the callback for a device event, unless the client is closed.
    void ForwardDeviceEvent(std::uint64_t value, LPCWSTR id);
    void Unregister();

    const NotificationCallback mCallback;
    std::atomic<ULONG> mReferences{1};
    ComPtr<IMMDeviceEnumerator> mEnumerator;

    std::mutex mCallsLock;  // guards mClosed and mCallsRunning; taken by any thread, briefly
    std::condition_variable mCallsDone;
    bool mClosed = false;
    int mCallsRunning = 0;
};

/// Owns one reference to the process's single client.
struct ClientHolder {
    explicit ClientHolder(ComPtr<CMMNotificationClient> client) noexcept : mClient(std::move(client)) {}
    ComPtr<CMMNotificationClient> mClient;
};

}  // namespace zelaudiodevice::imm
