// The loopback driver's inside, as its two builds share it: the state of one installed name (the
// "hardware" that the drivers of that name share), the name table, the driver's creation, and
// the few hooks that each build supplies for its COM class.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zelwin32/Win32.h"
// The toolchain's IUnknown has a public non-virtual destructor; a driver ends by its Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include "zelasio/AsioInterface.h"
#pragma GCC diagnostic pop
#include "zelasioloop/Loopback.h"

namespace zelasio::loopback::detail {

class LoopbackDriver;

/// What the drivers of one installed name share, as one piece of hardware would: its
/// configuration (the rate set last stays for the next driver), the control functions' inputs
/// and the counts that outlive a driver. Everything but the constants is guarded by `lock`,
/// which is never held while a driver calls the host.
struct Hardware {
    Hardware(std::string driverName, const CLSID& driverClass) : name(std::move(driverName)), clsid(driverClass) {}

    const std::string name;
    const CLSID clsid;

    std::mutex lock;
    std::condition_variable changed;  // notified at every switch, start, stop and release
    Config config;
    std::vector<Reset> resets;                                   // for the next switch of a running driver
    std::map<std::int32_t, std::vector<std::uint8_t>> supplied;  // SupplyInput, by input channel
    std::map<std::int32_t, std::vector<std::uint8_t>> played;    // the output halves of the last switch
    std::vector<LoopbackDriver*> drivers;                        // alive, in the order made
    std::uint64_t nextDriverId = 1;
    Stats lastReleased;  // the per-driver fields of the last driver released
    std::uint64_t switchesWhileStopped = 0;
    std::uint64_t outputReadyCalls = 0;
    std::uint64_t controlPanelCalls = 0;
};

/// One driver object: the slots of IAsioDriver over one Hardware. Its state is guarded by the
/// hardware's lock; the members below that the control functions use are called with it held.
class LoopbackDriver final : private IAsioDriver {
public:
    LoopbackDriver(std::shared_ptr<Hardware> hardware, const CLSID& clsid);
    LoopbackDriver(const LoopbackDriver&) = delete;
    LoopbackDriver& operator=(const LoopbackDriver&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    std::int32_t getDriverVersion() override;
    void getErrorMessage(char* text) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels) override;
    ASIOError getLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency) override;
    ASIOError getBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                            std::int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate rate) override;
    ASIOError getSampleRate(ASIOSampleRate* rate) override;
    ASIOError setSampleRate(ASIOSampleRate rate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, std::int32_t* numSources) override;
    ASIOError setClockSource(std::int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, std::int32_t numChannels, std::int32_t bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(std::int32_t selector, void* opt) override;
    ASIOError outputReady() override;

    // For the control functions; the hardware's lock held.
    std::uint64_t Id() const { return mId; }
    bool Running() const { return mRunning; }
    bool Initialized() const { return mInitialized; }
    bool BuffersCreated() const { return !mChannels.empty(); }
    std::uint64_t Switches() const { return mSwitches; }
    /// Asks the clock thread for `switches` more switches (a stepped clock), or just wakes it.
    void Wake(std::int32_t switches = 0);
    /// Fills the per-driver fields of `stats`.
    void FillStats(Stats& stats) const;

    /// The clock thread's body.
    void RunClock();

private:
    using Lock = std::unique_lock<std::mutex>;

    struct Channel {
        ASIOBufferInfo info{};
        std::vector<std::uint8_t> halves;  // both halves, one after the other
    };

    ~LoopbackDriver();

    /// Counts a call and answers whether `operation` is made to fail; sets the error text then.
    bool Fails(Operation operation, const char* what);
    bool Ready() const { return mInitialized; }
    /// Makes one buffer switch: reports the resets due, fills the inputs, calls the host and keeps
    /// what the outputs played. Entered and left with `lock` held.
    void Switch(Lock& lock);
    void ReportResets(Lock& lock);
    void FillInputs(std::int32_t half);
    void KeepOutputs(std::int32_t half);
    /// Ends the clock thread and closes its handles; the caller is not the clock thread.
    void JoinClock(Lock& lock);
    void FreeBuffers();
    bool OnClockThread() const;

    const std::shared_ptr<Hardware> mHardware;
    const CLSID mClsid;
    std::uint64_t mId = 0;
    std::atomic<ULONG> mRefs{1};

    bool mInitialized = false;
    std::string mError = "No error";

    // Buffers and the host's callbacks, between createBuffers and disposeBuffers.
    std::vector<Channel> mChannels;
    ASIOCallbacks* mCallbacks = nullptr;
    std::int32_t mBufferSize = 0;
    std::int32_t mSampleBytes = 0;
    std::uint64_t mGeneration = 0;  // changes whenever buffers are made or freed
    bool mTimeInfo = false;         // the host asked for bufferSwitchTimeInfo
    bool mHostSupportsTimeInfo = false;
    std::int32_t mHostEngineVersion = 0;

    // Running.
    bool mRunning = false;
    bool mStopRequested = false;      // the clock thread ends at its next look
    bool mHoldClock = false;          // start() is still making its own switch and reports
    bool mDeleteOnClockExit = false;  // released from its own clock thread
    bool mJoining = false;            // some thread is waiting for the clock thread to end
    HANDLE mThread = nullptr;
    DWORD mThreadId = 0;
    HANDLE mWake = nullptr;  // auto-reset: a step, a stop, a new configuration
    std::int32_t mPendingSteps = 0;
    std::int32_t mNextHalf = 0;
    std::uint64_t mSwitches = 0;
    std::uint64_t mFrames = 0;  // frames switched since start
    std::uint64_t mLastPosition = 0;
    std::uint64_t mLastTimeNs = 0;
    std::int32_t mClockSource = 0;
};

/// A registry key handle that closes itself.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey()
    {
        if (mKey != nullptr)
            RegCloseKey(mKey);
    }
    HKEY Get() const { return mKey; }
    HKEY* Receive() { return &mKey; }

private:
    HKEY mKey = nullptr;
};

/// The installed name of that class; null when there is none (the default class always has one).
std::shared_ptr<Hardware> FindHardwareOfClass(const CLSID& clsid);

/// What the class does for CoCreateInstance: makes a driver of the class and hands it out by
/// `iid` (IUnknown or the class id). Any thread.
HRESULT CreateDriver(const CLSID& clsid, REFIID iid, void** object);

/// The text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a class id.
std::string ClsidText(const CLSID& clsid);

// Supplied by each build: makes the class known to CoCreateInstance, or forgets it. False when
// the system refused.
bool RegisterDriverClass(const std::string& name, const CLSID& clsid);
void UnregisterDriverClass(const CLSID& clsid);
// Supplied by each build: a driver object was made or destroyed.
void DriverObjectMade();
void DriverObjectDestroyed();
// Supplied by each build: counts a call of the driver that can fail (`call` names the slot, as
// "createBuffers") and answers whether a fault that the system planted for it fires. The
// machine counts and fails the driver's calls as its own; a real system plants none.
bool PlantedFaultFires(Operation operation, const char* call);

}  // namespace zelasio::loopback::detail
