// Device notifications: WM_DEVICECHANGE for windows registered with RegisterDeviceNotificationW,
// and the calls into Core Audio notification clients. Both are delivered on threads of the
// machine's own, one for windows and one for endpoint clients, so that a window whose thread does
// not look at its queue holds up no endpoint client; each delivers its events in order.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Com.h"
#include "Machine.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::sim {

namespace {

/// A thread of the machine that runs jobs in order. Never destroyed, so that a job still
/// running at exit finds it intact.
class Notifier {
public:
    void Post(std::function<void()> job)
    {
        std::lock_guard guard(mLock);
        if (!mStarted) {
            mStarted = true;
            std::thread([this] { Run(); }).detach();
        }
        mJobs.push_back(std::move(job));
        ++mPending;
        mWake.notify_all();
    }

    std::size_t Pending()
    {
        std::lock_guard guard(mLock);
        return mPending;
    }

    bool IsThisThread()
    {
        std::lock_guard guard(mLock);
        return mThread == std::this_thread::get_id();
    }

private:
    void Run()
    {
        // Clients may use COM from their notifications, as on Windows' notification threads.
        InitializeComOnMachineThread();
        std::unique_lock lock(mLock);
        mThread = std::this_thread::get_id();
        for (;;) {
            mWake.wait(lock, [&] { return !mJobs.empty(); });
            std::function<void()> job = std::move(mJobs.front());
            mJobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            --mPending;
        }
    }

    std::mutex mLock;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mJobs;  // guarded by mLock
    std::size_t mPending = 0;                 // jobs queued or running; guarded by mLock
    bool mStarted = false;
    std::thread::id mThread;
};

Notifier& WindowNotifier()
{
    static Notifier* notifier = new Notifier;
    return *notifier;
}

Notifier& EndpointNotifier()
{
    static Notifier* notifier = new Notifier;
    return *notifier;
}

struct WindowRegistration {
    HWND window = nullptr;
    GUID interfaceClass{};
    bool allClasses = false;  // DEVICE_NOTIFY_ALL_INTERFACE_CLASSES
};

struct EndpointClient {
    IMMNotificationClient* client = nullptr;
    std::size_t callsRunning = 0;  // calls into it on the notification thread now
};

struct Registrations {
    std::mutex lock;
    std::condition_variable callReturned;
    std::map<std::uintptr_t, WindowRegistration> windows;  // by handle value; guarded by lock
    std::uintptr_t nextHandle = 0x7000;
    std::vector<EndpointClient> clients;  // guarded by lock
};

Registrations& Registered()
{
    static Registrations* registrations = new Registrations;
    return *registrations;
}

// Notification handles step like other handles and are never used twice.
constexpr std::uintptr_t kNotificationHandleStep = 4;

/// Sends WM_DEVICECHANGE to every window registered for the device's interface class now.
void BroadcastDeviceChange(WPARAM event, const std::u16string& interfacePath)
{
    std::vector<HWND> recipients;
    {
        Registrations& registered = Registered();
        std::lock_guard guard(registered.lock);
        for (const auto& [handle, registration] : registered.windows)
            if (registration.allClasses || registration.interfaceClass == ids::KSCATEGORY_AUDIO)
                recipients.push_back(registration.window);
    }
    const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    const std::size_t bytes =
        std::max(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W), nameOffset + (interfacePath.size() + 1) * sizeof(WCHAR));
    // Every recipient gets a fresh copy, so that one that writes into it changes nothing for the next.
    for (HWND window : recipients) {
        const auto storage =
            std::make_unique<std::uint64_t[]>((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
        auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.get());
        broadcast->dbcc_size = static_cast<DWORD>(bytes);
        broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        broadcast->dbcc_reserved = 0;
        broadcast->dbcc_classguid = ids::KSCATEGORY_AUDIO;
        std::copy(interfacePath.c_str(), interfacePath.c_str() + interfacePath.size() + 1, broadcast->dbcc_name);
        // A window destroyed meanwhile is skipped: SendMessageW fails for it.
        SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(broadcast));
    }
}

/// Calls `call` on every endpoint client registered now, one at a time, with no lock held; a
/// client unregistered meanwhile is skipped. Endpoint notification thread.
void CallEndpointClients(const std::function<void(IMMNotificationClient&)>& call)
{
    Registrations& registered = Registered();
    std::vector<IMMNotificationClient*> clients;
    {
        std::lock_guard guard(registered.lock);
        for (const EndpointClient& entry : registered.clients)
            clients.push_back(entry.client);
    }
    for (IMMNotificationClient* client : clients) {
        {
            std::lock_guard guard(registered.lock);
            const auto entry = std::find_if(registered.clients.begin(), registered.clients.end(),
                                            [&](const EndpointClient& e) { return e.client == client; });
            if (entry == registered.clients.end())
                continue;
            ++entry->callsRunning;
        }
        call(*client);
        std::lock_guard guard(registered.lock);
        const auto entry = std::find_if(registered.clients.begin(), registered.clients.end(),
                                        [&](const EndpointClient& e) { return e.client == client; });
        if (entry != registered.clients.end())
            --entry->callsRunning;
        registered.callReturned.notify_all();
    }
}

void CountBlocked(int change)
{
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    machine.blocked = change > 0 ? machine.blocked + 1 : machine.blocked - 1;
}

void PostEndpointCall(std::function<void(IMMNotificationClient&)> call)
{
    EndpointNotifier().Post([call = std::move(call)] { CallEndpointClients(call); });
}

/// Endpoints that have been announced once: a later arrival is a state change only.
struct KnownEndpoints {
    std::mutex lock;
    std::vector<std::u16string> ids;  // guarded by lock
};

bool FirstAnnouncement(const std::u16string& endpointId)
{
    static KnownEndpoints* known = new KnownEndpoints;
    std::lock_guard guard(known->lock);
    if (std::find(known->ids.begin(), known->ids.end(), endpointId) != known->ids.end())
        return false;
    known->ids.push_back(endpointId);
    return true;
}

void AnnounceEndpointEvent(SoundEvent event, const SoundDeviceView& device)
{
    const std::u16string id = device.functionInstanceId;
    if (id.empty())
        return;
    switch (event) {
    case SoundEvent::Arrival: {
        const DWORD state = EndpointState(device);
        const bool added = FirstAnnouncement(id);
        PostEndpointCall([id, state, added](IMMNotificationClient& client) {
            if (added)
                client.OnDeviceAdded(id.c_str());
            client.OnDeviceStateChanged(id.c_str(), state);
        });
        break;
    }
    case SoundEvent::Removal:
        // The endpoint stays known to the system, now without its device.
        FirstAnnouncement(id);
        PostEndpointCall(
            [id](IMMNotificationClient& client) { client.OnDeviceStateChanged(id.c_str(), DEVICE_STATE_NOTPRESENT); });
        break;
    case SoundEvent::Rename:
        AnnouncePropertyChange(device, ids::PKEY_Device_FriendlyName);
        break;
    case SoundEvent::EngineFormat:
        // The format blob first, then the number that follows it.
        AnnouncePropertyChange(device, ids::PKEY_AudioEngine_DeviceFormat);
        AnnouncePropertyChange(device, ids::kEngineRateKey);
        break;
    case SoundEvent::DefaultDevice: {
        const EDataFlow flow = device.direction == SoundDirection::Output ? eRender : eCapture;
        PostEndpointCall([id, flow](IMMNotificationClient& client) {
            for (const ERole role : {eConsole, eMultimedia, eCommunications})
                client.OnDefaultDeviceChanged(flow, role, id.c_str());
        });
        break;
    }
    }
}

}  // namespace

void AnnounceSoundEvent(SoundEvent event, const SoundDeviceView& device)
{
    if (event == SoundEvent::Arrival || event == SoundEvent::Removal) {
        const WPARAM change = event == SoundEvent::Arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
        const std::u16string path = device.interfacePath;
        if (!path.empty())
            WindowNotifier().Post([change, path] { BroadcastDeviceChange(change, path); });
    }
    // Before Vista there are no endpoints to tell.
    if (SoundSnapshot().coreAudioPresent)
        AnnounceEndpointEvent(event, device);
}

void AnnouncePropertyChange(const SoundDeviceView& device, const PROPERTYKEY& key)
{
    const std::u16string id = device.functionInstanceId;
    if (id.empty())
        return;
    PostEndpointCall([id, key](IMMNotificationClient& client) { client.OnPropertyValueChanged(id.c_str(), key); });
}

HRESULT RegisterEndpointClient(IMMNotificationClient* client)
{
    Registrations& registered = Registered();
    std::lock_guard guard(registered.lock);
    const bool known = std::any_of(registered.clients.begin(), registered.clients.end(),
                                   [&](const EndpointClient& e) { return e.client == client; });
    if (known)
        return E_INVALIDARG;
    registered.clients.push_back({client, 0});
    return S_OK;
}

HRESULT UnregisterEndpointClient(IMMNotificationClient* client)
{
    // A call into the client that is running elsewhere finishes before the client may go; from
    // within such a call, waiting would never end.
    const bool fromNotification = EndpointNotifier().IsThisThread();
    Registrations& registered = Registered();
    std::unique_lock lock(registered.lock);
    const auto entry = [&] {
        return std::find_if(registered.clients.begin(), registered.clients.end(),
                            [&](const EndpointClient& e) { return e.client == client; });
    };
    const auto callReturned = [&] {
        const auto found = entry();
        return found == registered.clients.end() || found->callsRunning == 0;
    };
    if (!fromNotification && !callReturned()) {
        // The waiting thread counts as blocked in the machine, as in any other wait.
        lock.unlock();
        CountBlocked(+1);
        lock.lock();
        registered.callReturned.wait(lock, callReturned);
        lock.unlock();
        CountBlocked(-1);
        lock.lock();
    }
    const auto found = entry();
    if (found == registered.clients.end())
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    registered.clients.erase(found);
    return S_OK;
}

void CountOpenNotifications(OpenCounts& counts)
{
    Registrations& registered = Registered();
    std::lock_guard guard(registered.lock);
    counts.notifications = registered.windows.size() + registered.clients.size();
}

std::size_t PendingNotifications()
{
    return WindowNotifier().Pending() + EndpointNotifier().Pending();
}

}  // namespace zelwin32::sim

using namespace zelwin32::sim;

HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags)
{
    static CallSite& call = CallSite::Named("RegisterDeviceNotificationW");
    if (call.Fails())
        return nullptr;
    constexpr DWORD kRecipientMask = DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_SERVICE_HANDLE;
    // The machine has no services: only windows receive device notifications.
    if ((flags & kRecipientMask) != DEVICE_NOTIFY_WINDOW_HANDLE ||
        (flags & ~(kRecipientMask | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) != 0 || filter == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND window = static_cast<HWND>(recipient);
    {
        Machine& machine = Machine::Get();
        Lock lock(machine.lock);
        if (FindWindowOrFail(window) == nullptr)
            return nullptr;
    }
    WindowRegistration registration;
    registration.window = window;
    registration.interfaceClass = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter)->dbcc_classguid;
    registration.allClasses = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
    Registrations& registered = Registered();
    std::lock_guard guard(registered.lock);
    const std::uintptr_t handle = registered.nextHandle;
    registered.nextHandle += kNotificationHandleStep;
    registered.windows.emplace(handle, registration);
    return reinterpret_cast<HDEVNOTIFY>(handle);
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY notification)
{
    static CallSite& call = CallSite::Named("UnregisterDeviceNotification");
    if (call.Fails())
        return FALSE;
    Registrations& registered = Registered();
    std::lock_guard guard(registered.lock);
    if (registered.windows.erase(reinterpret_cast<std::uintptr_t>(notification)) == 0) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
