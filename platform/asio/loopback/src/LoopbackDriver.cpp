// The loopback driver object: the slots of IAsioDriver, its buffers and its clock thread.
#include "LoopbackDriver.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <utility>

namespace zelasio::loopback::detail {

namespace {

constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr std::int32_t kDriverVersion = 1;
constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
// A stepped clock thread looks again this often even when nobody woke it.
constexpr DWORD kIdleWaitMs = 1000;
// How long a driver waits before it waits again for its clock thread after a failed wait.
constexpr DWORD kJoinRetryMs = 1;
// A real-time clock that has fallen this many periods behind starts again from now instead of
// making up for the lost switches in a burst.
constexpr std::int64_t kMaxLagPeriods = 4;
// What fills a name that is made to lack its terminator.
constexpr char kNameFiller = '~';
constexpr std::uint32_t kTimeInfoFlags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;

// Raw performance counter value; it means a time only together with TicksPerSecond.
std::int64_t Ticks()
{
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}

std::int64_t TicksPerSecond()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // Never zero or negative, because callers divide by it.
    return frequency.QuadPart > 0 ? frequency.QuadPart : 1;
}

std::uint64_t NowNanoseconds()
{
    const auto ticks = static_cast<std::uint64_t>(Ticks());
    const auto frequency = static_cast<std::uint64_t>(TicksPerSecond());
    // Whole seconds and the remainder are scaled apart, because ticks times a billion would
    // overflow 64 bits after about half an hour at 10 MHz. At that frequency 25,000,003 ticks give
    // 2 seconds plus 5,000,003 ticks, which is 2,500,000,300 ns.
    return ticks / frequency * kNanosecondsPerSecond + ticks % frequency * kNanosecondsPerSecond / frequency;
}

// Puts the high 32 bits first, then the low ones: 0x100000002 becomes {1, 2}. Sample positions and
// nanosecond times both go out in this form.
ASIOSamples Split(std::uint64_t value)
{
    return {static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value & 0xFFFFFFFFu)};
}

/// Writes a name into a field of `room` bytes: cut and terminated, or, when told to misbehave,
/// filling every byte with no terminator.
void CopyName(char* target, std::size_t room, const std::string& text, bool unterminated)
{
    if (unterminated) {
        for (std::size_t i = 0; i < room; ++i)
            target[i] = i < text.size() ? text[i] : kNameFiller;
        return;
    }
    // One byte is kept for the terminator, so 40 characters in a field of 32 bytes are cut to 31.
    // `room` must be at least 1, or the subtraction wraps.
    const std::size_t length = std::min(text.size(), room - 1);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

bool BlockSizeAllowed(const Config& config, std::int32_t size)
{
    // The test against 1 stands apart from the configured minimum, because zero would pass the
    // power-of-two test below.
    if (size < 1 || size < config.minBlockSize || size > config.maxBlockSize)
        return false;
    // Granularity -1 stands for powers of two: 256 & 255 is 0 and passes, 384 & 383 is 256 and
    // does not.
    if (config.granularity == -1)
        return (size & (size - 1)) == 0;
    // Steps count from the minimum, not from zero: with a minimum of 64 and a granularity of 32,
    // 96 is allowed and 100 is not.
    if (config.granularity > 0)
        return (size - config.minBlockSize) % config.granularity == 0;
    // With granularity 0, each size within the range will do.
    return true;
}

// Compares the doubles exactly, so a rate must be given just as it is listed.
bool RateAccepted(const Config& config, double rate)
{
    return std::find(config.acceptedRates.begin(), config.acceptedRates.end(), rate) != config.acceptedRates.end();
}

std::string ClockName(std::int32_t index)
{
    return index == 0 ? std::string("Internal") : "External " + std::to_string(index);
}

// Thread entry. RunClock may destroy the driver before it returns, so nothing here may touch the
// pointer afterwards.
DWORD WINAPI ClockMain(LPVOID driver)
{
    static_cast<LoopbackDriver*>(driver)->RunClock();
    return 0;
}

}  // namespace

// Enters the driver in the hardware's list under the lock, so a thread that holds the lock can
// find it from then on. The reference count starts at 1, which belongs to whoever made the driver.
LoopbackDriver::LoopbackDriver(std::shared_ptr<Hardware> hardware, const CLSID& clsid)
    : mHardware(std::move(hardware)), mClsid(clsid)
{
    {
        std::lock_guard guard(mHardware->lock);
        mId = mHardware->nextDriverId++;
        mHardware->drivers.push_back(this);
        mHardware->changed.notify_all();
    }
    DriverObjectMade();
}

// Reached from Release or from the end of RunClock, never directly, as it is private. The stop
// request must be set by then, or JoinClock would wait forever. The clock has to end before the
// buffers go, since its thread reads and writes them.
LoopbackDriver::~LoopbackDriver()
{
    {
        Lock lock(mHardware->lock);
        JoinClock(lock);
        FreeBuffers();
        // Taken after FreeBuffers, so the kept record shows no buffers and no channels, while the
        // buffer size and the switch count survive.
        FillStats(mHardware->lastReleased);
        mHardware->lastReleased.running = false;
        // The list holds plain pointers; the entry must go before the lock is let go, or others
        // could reach a dead driver.
        std::erase(mHardware->drivers, this);
        mHardware->changed.notify_all();
    }
    DriverObjectDestroyed();
}

HRESULT STDMETHODCALLTYPE LoopbackDriver::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    // ASIO has no interface id of its own: hosts pass the driver's class id as the interface id as
    // well.
    if (iid == kIidUnknown || iid == mClsid) {
        AddRef();
        *object = static_cast<IAsioDriver*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE LoopbackDriver::AddRef()
{
    return mRefs.fetch_add(1) + 1;
}

// The last release asks the clock to stop and then destroys the driver, either here or, when
// called from within a switch on the clock thread, at the end of RunClock.
ULONG STDMETHODCALLTYPE LoopbackDriver::Release()
{
    const ULONG left = mRefs.fetch_sub(1) - 1;
    if (left != 0)
        return left;
    {
        Lock lock(mHardware->lock);
        mRunning = false;
        // Set before the delete, because the destructor waits for the clock thread and that thread
        // ends only on this flag.
        mStopRequested = true;
        if (mWake != nullptr)
            SetEvent(mWake);
        // The clock thread cannot wait for itself, and Switch still needs the object after the
        // host's callback returns.
        if (OnClockThread()) {
            // Released from inside its own switch: the clock thread finishes the switch and then
            // destroys the driver.
            mDeleteOnClockExit = true;
            return 0;
        }
    }
    // Outside the scope above on purpose: the destructor takes the same lock, which is not
    // recursive.
    delete this;
    return 0;
}

// Shared failure check of the slots. A bit set in the configuration decides at once; the build's
// hook is asked only when the bit is clear. The text stays for getErrorMessage until another error
// replaces it, and a successful call does not reset it.
bool LoopbackDriver::Fails(Operation operation, const char* what)
{
    if ((mHardware->config.failing & operation) == 0 && !PlantedFaultFires(operation, what))
        return false;
    mError = std::string("The loopback driver was told to fail in ") + what + ".";
    return true;
}

// Decides whether a caller may wait for the clock thread. An id of 0 means that no thread exists,
// as Windows gives no thread that id.
bool LoopbackDriver::OnClockThread() const
{
    return mThreadId != 0 && GetCurrentThreadId() == mThreadId;
}

// Ignores the system handle and may be called again. Slots that check Ready answer ASE_NotPresent
// until this has succeeded.
ASIOBool LoopbackDriver::init(void*)
{
    Lock lock(mHardware->lock);
    if (Fails(kInit, "init"))
        return ASIOFalse;
    mInitialized = true;
    mHardware->changed.notify_all();
    return ASIOTrue;
}

void LoopbackDriver::getDriverName(char* name)
{
    Lock lock(mHardware->lock);
    if (name != nullptr)
        CopyName(name, kAsioNameBytes, mHardware->name, mHardware->config.unterminatedNames);
}

std::int32_t LoopbackDriver::getDriverVersion()
{
    return kDriverVersion;
}

void LoopbackDriver::getErrorMessage(char* text)
{
    Lock lock(mHardware->lock);
    // Always terminated, even when the configuration asks for unterminated names.
    if (text != nullptr)
        CopyName(text, kAsioErrorMessageBytes, mError, false);
}

// Starts a fresh clock thread, but keeps it on hold while this thread makes the optional first
// switch and the configured reports. Starting a running driver succeeds and changes nothing.
ASIOError LoopbackDriver::start()
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kStart, "start"))
        return ASE_HWMalfunction;
    if (mChannels.empty())
        return ASE_InvalidMode;
    if (mRunning)
        return ASE_OK;
    if (OnClockThread())
        return ASE_InvalidMode;  // stopped from its own switch, which has not returned yet
    // A stop made inside a switch leaves its thread and handles behind; they must be collected
    // before mThread and mWake are overwritten.
    JoinClock(lock);

    // Auto-reset and at first unsignalled. A signal set while the clock thread is not waiting is
    // kept for its next wait, so no wake is lost.
    mWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (mWake == nullptr) {
        mError = "The loopback driver could not make its clock's event.";
        return ASE_HWMalfunction;
    }
    mRunning = true;
    mStopRequested = false;
    // The calls to the host below let go of the lock; without this hold the clock thread could
    // make switches between them.
    mHoldClock = true;
    mPendingSteps = 0;
    mNextHalf = 0;
    // Positions start again at zero with each start, while mSwitches goes on counting over the
    // driver's whole life.
    mFrames = 0;
    // The new thread first needs the lock held here, so it finds the fields above and its own id
    // already set.
    mThread = CreateThread(nullptr, 0, &ClockMain, this, 0, &mThreadId);
    if (mThread == nullptr) {
        CloseHandle(mWake);
        mWake = nullptr;
        mRunning = false;
        mError = "The loopback driver could not start its clock thread.";
        return ASE_HWMalfunction;
    }
    mHardware->changed.notify_all();

    // This switch calls the host on the thread that called start, before start has returned.
    if (mHardware->config.firstSwitchInStart)
        Switch(lock);
    // The conditions are tested anew each round, because the host may stop the driver or dispose
    // of its buffers inside the callback.
    for (std::int32_t i = 0; i < mHardware->config.resetReportsInStart && mRunning && mCallbacks != nullptr; ++i) {
        ASIOCallbacks* callbacks = mCallbacks;
        lock.unlock();
        callbacks->asioMessage(kAsioLatenciesChanged, 0, nullptr, nullptr);
        lock.lock();
    }
    mHoldClock = false;
    // The clock thread may be in its idle wait and would otherwise notice the end of the hold only
    // when that times out. The event is gone if the host stopped the driver during a callback
    // above.
    if (mWake != nullptr)
        SetEvent(mWake);
    return ASE_OK;
}

// Stopping a driver that does not run succeeds. Called from another thread, it returns only after
// the clock thread has ended, so a switch in progress is completed first.
ASIOError LoopbackDriver::stop()
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kStop, "stop"))
        return ASE_HWMalfunction;
    mRunning = false;
    mStopRequested = true;
    if (mWake != nullptr)
        SetEvent(mWake);
    mHardware->changed.notify_all();
    // From inside a switch on the clock thread the thread ends once that switch returns.
    if (!OnClockThread())
        JoinClock(lock);
    return ASE_OK;
}

ASIOError LoopbackDriver::getChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels)
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kGetChannels, "getChannels"))
        return ASE_HWMalfunction;
    // Both pointers are checked before either is written, so a refused call leaves the host's
    // values alone.
    if (numInputChannels == nullptr || numOutputChannels == nullptr)
        return ASE_InvalidParameter;
    *numInputChannels = mHardware->config.inputs;
    *numOutputChannels = mHardware->config.outputs;
    return ASE_OK;
}

ASIOError LoopbackDriver::getLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency)
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kGetLatencies, "getLatencies"))
        return ASE_HWMalfunction;
    if (inputLatency == nullptr || outputLatency == nullptr)
        return ASE_InvalidParameter;
    *inputLatency = mHardware->config.inputLatency;
    *outputLatency = mHardware->config.outputLatency;
    return ASE_OK;
}

ASIOError LoopbackDriver::getBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                                        std::int32_t* granularity)
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kGetBufferSize, "getBufferSize"))
        return ASE_HWMalfunction;
    // All four pointers are required, and none is written when one is null. BlockSizeAllowed
    // applies the same four-part description when buffers are made, apart from the preferred size.
    if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr)
        return ASE_InvalidParameter;
    const Config& config = mHardware->config;
    *minSize = config.minBlockSize;
    *maxSize = config.maxBlockSize;
    *preferredSize = config.preferredBlockSize;
    *granularity = config.granularity;
    return ASE_OK;
}

ASIOError LoopbackDriver::canSampleRate(ASIOSampleRate rate)
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kCanSampleRate, "canSampleRate"))
        return ASE_HWMalfunction;
    return RateAccepted(mHardware->config, rate) ? ASE_OK : ASE_NoClock;
}

ASIOError LoopbackDriver::getSampleRate(ASIOSampleRate* rate)
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kGetSampleRate, "getSampleRate"))
        return ASE_HWMalfunction;
    if (rate == nullptr)
        return ASE_InvalidParameter;
    *rate = mHardware->config.sampleRate;
    return ASE_OK;
}

// Changes the shared configuration, running or not. In real time a switch already due keeps its
// time; the new period counts from that switch on.
ASIOError LoopbackDriver::setSampleRate(ASIOSampleRate rate)
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kSetSampleRate, "setSampleRate"))
        return ASE_HWMalfunction;
    if (!RateAccepted(mHardware->config, rate))
        return ASE_NoClock;
    mHardware->config.sampleRate = rate;
    if (mWake != nullptr)
        SetEvent(mWake);  // a running clock takes the new pace
    return ASE_OK;
}

// `numSources` is the room in the array on entry and the number of sources on return. A configured
// reportedClockSources of 0 or more replaces that number, whatever was really written.
ASIOError LoopbackDriver::getClockSources(ASIOClockSource* clocks, std::int32_t* numSources)
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kGetClockSources, "getClockSources"))
        return ASE_HWMalfunction;
    if (clocks == nullptr || numSources == nullptr)
        return ASE_InvalidParameter;
    const Config& config = mHardware->config;
    // Never more than the host has room for: room for 4 with 2 sources writes 2, and a negative
    // room writes none.
    const std::int32_t written = std::max(0, std::min(*numSources, config.clockSources));
    for (std::int32_t i = 0; i < written; ++i) {
        ASIOClockSource& clock = clocks[i];
        clock.index = i;
        // -1 ties the source to no channel, and likewise to no group below.
        clock.associatedChannel = -1;
        clock.associatedGroup = -1;
        clock.isCurrentSource = i == mClockSource ? ASIOTrue : ASIOFalse;
        CopyName(clock.name, kAsioNameBytes, ClockName(i), config.unterminatedNames);
    }
    *numSources = config.reportedClockSources >= 0 ? config.reportedClockSources : written;
    return ASE_OK;
}

// Changes which source getClockSources marks as current; the pace of the clock does not depend on
// it.
ASIOError LoopbackDriver::setClockSource(std::int32_t reference)
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (reference < 0 || reference >= mHardware->config.clockSources)
        return ASE_InvalidParameter;
    mClockSource = reference;
    return ASE_OK;
}

// Gives the position and time of the latest switch, not a value worked out for now. Both are
// stored under the lock, so they belong together.
ASIOError LoopbackDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp)
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kGetSamplePosition, "getSamplePosition"))
        return ASE_HWMalfunction;
    if (position == nullptr || timeStamp == nullptr)
        return ASE_InvalidParameter;
    if (!mRunning)
        return ASE_SPNotAdvancing;
    *position = Split(mLastPosition);
    *timeStamp = Split(mLastTimeNs);
    return ASE_OK;
}

// The host fills in `channel` and `isInput` to say which channel it means; the other fields are
// answers.
ASIOError LoopbackDriver::getChannelInfo(ASIOChannelInfo* info)
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kGetChannelInfo, "getChannelInfo"))
        return ASE_HWMalfunction;
    if (info == nullptr)
        return ASE_InvalidParameter;
    const Config& config = mHardware->config;
    const bool input = info->isInput != ASIOFalse;
    if (info->channel < 0 || info->channel >= (input ? config.inputs : config.outputs))
        return ASE_InvalidParameter;
    // Active means that the current buffers include this channel in this direction.
    info->isActive = ASIOFalse;
    for (const Channel& channel : mChannels)
        if ((channel.info.isInput != ASIOFalse) == input && channel.info.channelNum == info->channel)
            info->isActive = ASIOTrue;
    info->channelGroup = 0;
    info->type = config.sampleType;
    // Names count from 1: input channel 0 is "Loopback In 1".
    CopyName(info->name, kAsioNameBytes, (input ? "Loopback In " : "Loopback Out ") + std::to_string(info->channel + 1),
             config.unterminatedNames);
    return ASE_OK;
}

// Checks the whole request, builds the channels aside, publishes them, and only then questions the
// host with the lock released. A refused request or a failed allocation of the channel memory
// leaves the driver's buffers and the host's array as they were.
ASIOError LoopbackDriver::createBuffers(ASIOBufferInfo* bufferInfos, std::int32_t numChannels, std::int32_t bufferSize,
                                        ASIOCallbacks* callbacks)
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kCreateBuffers, "createBuffers"))
        return ASE_HWMalfunction;
    if (mRunning || !mChannels.empty())
        return ASE_InvalidMode;
    const Config& config = mHardware->config;
    if (bufferInfos == nullptr || callbacks == nullptr || numChannels < 1 || !BlockSizeAllowed(config, bufferSize))
        return ASE_InvalidParameter;
    // Direction and number together make a channel: input 0 and output 0 may both be asked for,
    // input 0 twice is refused.
    std::set<std::pair<bool, std::int32_t>> seen;
    for (std::int32_t i = 0; i < numChannels; ++i) {
        const bool input = bufferInfos[i].isInput != ASIOFalse;
        const std::int32_t channel = bufferInfos[i].channelNum;
        if (channel < 0 || channel >= (input ? config.inputs : config.outputs) || !seen.emplace(input, channel).second)
            return ASE_InvalidParameter;
    }

    const std::int32_t sampleBytes = SampleBytes(config.sampleType);
    // Bytes of one half of one channel: 256 frames of 4 bytes make 1024, so the channel's storage
    // takes 2048.
    const auto halfBytes = static_cast<std::size_t>(bufferSize) * static_cast<std::size_t>(sampleBytes);
    std::vector<Channel> channels;
    try {
        channels.resize(static_cast<std::size_t>(numChannels));
        for (std::int32_t i = 0; i < numChannels; ++i) {
            Channel& channel = channels[static_cast<std::size_t>(i)];
            // Zeroed, so the host never sees leftover memory in a half it has not written yet.
            channel.halves.assign(2 * halfBytes, 0);
            channel.info = bufferInfos[i];
            channel.info.buffers[0] = channel.halves.data();
            channel.info.buffers[1] = channel.halves.data() + halfBytes;
        }
    } catch (const std::bad_alloc&) {
        return ASE_NoMemory;
    }
    // Handed out only once each allocation has succeeded, so the host never holds pointers into a
    // set that was given up.
    for (std::int32_t i = 0; i < numChannels; ++i) {
        bufferInfos[i].buffers[0] = channels[static_cast<std::size_t>(i)].info.buffers[0];
        bufferInfos[i].buffers[1] = channels[static_cast<std::size_t>(i)].info.buffers[1];
    }
    // Moving the outer vector leaves each channel's storage in place, so the addresses just given
    // to the host stay valid. Copying would break them.
    mChannels = std::move(channels);
    mCallbacks = callbacks;
    mBufferSize = bufferSize;
    mSampleBytes = sampleBytes;
    mTimeInfo = false;
    mHostSupportsTimeInfo = false;
    mHostEngineVersion = 0;
    // Remembered in a local, like the flag below, for use after the lock has been released and
    // taken again.
    const std::uint64_t generation = ++mGeneration;
    const bool askTimeInfo = config.useTimeInfo;
    // Drops what earlier buffers played; inputs without supplied data start silent.
    mHardware->played.clear();
    mHardware->changed.notify_all();

    // The questions a driver asks its host, while it makes its buffers.
    lock.unlock();
    std::int32_t engineVersion = 0;
    // The version is asked only of a host that says it knows the selector; otherwise it stays 0.
    if (callbacks->asioMessage(kAsioSelectorSupported, kAsioEngineVersion, nullptr, nullptr) == 1)
        engineVersion = callbacks->asioMessage(kAsioEngineVersion, 0, nullptr, nullptr);
    bool timeInfo = false;
    if (askTimeInfo)
        timeInfo = callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    lock.lock();
    // The host may have disposed of these buffers during the questions, or even made new ones. Its
    // answers then belong to a set that is gone and are dropped.
    if (generation == mGeneration) {
        mHostEngineVersion = engineVersion;
        mHostSupportsTimeInfo = timeInfo;
        // A host that says yes but gives no function still gets the plain bufferSwitch.
        mTimeInfo = timeInfo && callbacks->bufferSwitchTimeInfo != nullptr;
    }
    return ASE_OK;
}

// Also stops a running driver. Within a switch on the clock thread it cannot wait, so it frees at
// once; the raised generation then keeps Switch from reading the outputs.
ASIOError LoopbackDriver::disposeBuffers()
{
    Lock lock(mHardware->lock);
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kDisposeBuffers, "disposeBuffers"))
        return ASE_HWMalfunction;
    if (mChannels.empty())
        return ASE_InvalidMode;
    // Buffers are never freed under a running clock.
    mRunning = false;
    mStopRequested = true;
    if (mWake != nullptr)
        SetEvent(mWake);
    if (!OnClockThread())
        JoinClock(lock);
    FreeBuffers();
    mHardware->changed.notify_all();
    return ASE_OK;
}

ASIOError LoopbackDriver::controlPanel()
{
    Lock lock(mHardware->lock);
    // Counted before the checks, so refused calls count too.
    ++mHardware->controlPanelCalls;
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kControlPanel, "controlPanel"))
        return ASE_HWMalfunction;
    return ASE_OK;
}

// Each selector is refused, without needing init or touching the hardware.
ASIOError LoopbackDriver::future(std::int32_t, void*)
{
    return ASE_NotPresent;
}

// Counts the call even when it is refused; the answer tells the host whether the driver makes use
// of the notice.
ASIOError LoopbackDriver::outputReady()
{
    Lock lock(mHardware->lock);
    ++mHardware->outputReadyCalls;
    if (!Ready())
        return ASE_NotPresent;
    if (Fails(kOutputReady, "outputReady"))
        return ASE_HWMalfunction;
    return mHardware->config.outputReadySupported ? ASE_OK : ASE_NotPresent;
}

// The caller holds the lock. Steps are added up in a counter because the event keeps just one
// signal: three calls before the clock thread looks leave one signal but three pending steps. Zero
// only wakes the thread.
void LoopbackDriver::Wake(std::int32_t switches)
{
    if (switches > 0)
        mPendingSteps += switches;
    if (mWake != nullptr)
        SetEvent(mWake);
}

void LoopbackDriver::FillStats(Stats& stats) const
{
    stats.buffersCreated = !mChannels.empty();
    stats.running = mRunning;
    stats.bufferSize = mBufferSize;
    stats.createdChannels = static_cast<std::int32_t>(mChannels.size());
    stats.switches = mSwitches;
    stats.hostSupportsTimeInfo = mHostSupportsTimeInfo;
    stats.hostEngineVersion = mHostEngineVersion;
}

// The lock is held throughout, except while waiting and during calls to the host. Each pass reads
// the state afresh, so a stop, a new rate or a change between stepped and real time takes effect
// at the next look.
void LoopbackDriver::RunClock()
{
    Lock lock(mHardware->lock);
    const std::int64_t frequency = TicksPerSecond();
    bool paced = false;  // `due` holds the time of the next real-time switch
    std::int64_t due = 0;
    const auto waitForWake = [&](DWORD milliseconds) {
        // Copied under the lock for use without it. The handle stays open meanwhile, because
        // JoinClock closes it only after this thread has ended.
        HANDLE wake = mWake;
        lock.unlock();
        WaitForSingleObject(wake, milliseconds);
        lock.lock();
    };
    while (!mStopRequested) {
        if (mHoldClock) {
            waitForWake(kIdleWaitMs);
            continue;
        }
        if (mHardware->config.steppedClock) {
            // Going back to real time then starts with a full period from that moment, not with
            // switches missed while stepping.
            paced = false;
            // One step per pass, so a stop request is seen between steps and drops those still
            // pending.
            if (mPendingSteps > 0) {
                --mPendingSteps;
                Switch(lock);
            } else {
                waitForWake(kIdleWaitMs);
            }
            continue;
        }
        // Keeps the division below from meeting a zero or negative rate.
        const double rate = mHardware->config.sampleRate > 0.0 ? mHardware->config.sampleRate : 1.0;
        // Length of one block in counter ticks, at least 1: 480 frames at 48000 Hz with 10,000,000
        // ticks per second give 100,000 ticks, or 10 ms.
        const auto period =
            std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(mBufferSize) * frequency / rate));
        const std::int64_t now = Ticks();
        if (!paced) {
            due = now + period;
            paced = true;
        }
        if (now >= due) {
            Switch(lock);
            // Counted from the due time, not from now, so a late switch does not delay the ones
            // after it and the average pace holds.
            due += period;
            // With a period of 100,000 ticks, being up to 400,000 ticks past the next due time is
            // still caught up; beyond that the schedule restarts one period from now.
            if (Ticks() - due > kMaxLagPeriods * period)
                due = Ticks() + period;
            continue;
        }
        // Rounded up, so that the wait never ends before the switch is due: no spinning.
        const std::int64_t milliseconds = ((due - now) * 1000 + frequency - 1) / frequency;
        // Waking early for a signal does no harm: the next pass compares the time again and waits
        // for the rest.
        waitForWake(static_cast<DWORD>(std::max<std::int64_t>(1, milliseconds)));
    }
    // In the ordinary case whoever joins this thread closes the handles.
    if (!mDeleteOnClockExit)
        return;
    // Released from inside its own switch: nobody else will wait for this thread.
    CloseHandle(mThread);
    // With the handles closed and cleared here, JoinClock in the destructor finds no thread and
    // returns instead of waiting for this very one.
    CloseHandle(mWake);
    mThread = nullptr;
    mWake = nullptr;
    mThreadId = 0;
    // The destructor takes this lock itself, so it must be free before the delete.
    lock.unlock();
    delete this;
}

void LoopbackDriver::Switch(Lock& lock)
{
    // The host is not called after a stop; the attempt is only counted, in the hardware, where the
    // count outlives the driver.
    if (!mRunning) {
        ++mHardware->switchesWhileStopped;
        return;
    }
    ReportResets(lock);
    // Looked at again because ReportResets releases the lock, and the host may have stopped or
    // disposed in answer.
    if (!mRunning || mChannels.empty() || mCallbacks == nullptr)
        return;
    const Config& config = mHardware->config;
    // `half` is the one filled and read, `passed` the index told to the host. They alternate 0, 1,
    // 0 unless switchIndex is set: 1 uses half 1 each time, while 5 tells the host 5 and goes on
    // alternating underneath.
    std::int32_t half = mNextHalf;
    mNextHalf ^= 1;
    std::int32_t passed = half;
    if (config.switchIndex >= 0) {
        passed = config.switchIndex;
        if (passed == 0 || passed == 1)
            half = passed;
    }
    FillInputs(half);

    // Position of this block's first frame: with 256 frames, the first switch after a start
    // reports 0 and the second 256.
    mLastPosition = mFrames;
    mLastTimeNs = NowNanoseconds();
    ASIOTime time{};
    time.timeInfo.speed = 1.0;
    time.timeInfo.systemTime = Split(mLastTimeNs);
    time.timeInfo.samplePosition = Split(mLastPosition);
    time.timeInfo.sampleRate = config.sampleRate;
    time.timeInfo.flags = kTimeInfoFlags;
    // Copied while the lock is held, because the host may call back into the driver during the
    // switch and change the members.
    ASIOCallbacks* callbacks = mCallbacks;
    const bool timeInfo = mTimeInfo;
    const std::uint64_t generation = mGeneration;

    // The host may call slots such as getSamplePosition, stop or disposeBuffers from its callback;
    // they take this lock and would block forever if it were held.
    lock.unlock();
    if (timeInfo)
        callbacks->bufferSwitchTimeInfo(&time, passed, ASIOTrue);
    else
        callbacks->bufferSwitch(passed, ASIOTrue);
    lock.lock();

    // A changed generation means the buffers were freed, and perhaps replaced, during the
    // callback, so the half just played is gone.
    if (generation == mGeneration)
        KeepOutputs(half);
    // Counted after the outputs are kept, so a thread woken by the notice below finds the count
    // and the played data in step.
    ++mSwitches;
    mFrames += static_cast<std::uint64_t>(mBufferSize);
    mHardware->changed.notify_all();
}

// Applies the queued resets to the configuration first and tells the host afterwards, so a host
// that asks for sizes or the rate inside the callback already gets the new values.
void LoopbackDriver::ReportResets(Lock& lock)
{
    if (mHardware->resets.empty())
        return;
    std::vector<Reset> due;
    // Empties the shared list in one step; a reset queued during the callbacks waits for the next
    // switch.
    due.swap(mHardware->resets);
    Config& config = mHardware->config;
    for (const Reset& reset : due) {
        if (reset.sampleRate > 0.0) {
            config.sampleRate = reset.sampleRate;
            // A rate the reset imposes is accepted from then on, so the host can set it itself.
            if (!RateAccepted(config, reset.sampleRate))
                config.acceptedRates.push_back(reset.sampleRate);
        }
        if (reset.preferredBlockSize > 0) {
            config.preferredBlockSize = reset.preferredBlockSize;
            // The range is widened where needed to hold the new preferred size: a range of 64 to
            // 512 with a preferred 1024 becomes 64 to 1024.
            config.minBlockSize = std::min(config.minBlockSize, reset.preferredBlockSize);
            config.maxBlockSize = std::max(config.maxBlockSize, reset.preferredBlockSize);
        }
    }
    // Read after the loop: with several rate resets, each notice carries the last rate.
    const double rate = config.sampleRate;
    ASIOCallbacks* callbacks = mCallbacks;
    lock.unlock();
    for (const Reset& reset : due) {
        // With a repeat of 0 the configuration changes without the host being told.
        for (std::int32_t i = 0; i < reset.repeat; ++i) {
            // Selector 0 stands for the rate callback, which is a function of its own; other
            // values go out through asioMessage.
            if (reset.selector == 0)
                callbacks->sampleRateDidChange(rate);
            else
                callbacks->asioMessage(reset.selector, 0, nullptr, nullptr);
        }
    }
    lock.lock();
}

// For each input, supplied bytes come first, then what the output of the same number played at the
// last switch, then silence. Looped sound therefore arrives one switch after it was played.
void LoopbackDriver::FillInputs(std::int32_t half)
{
    const auto halfBytes = static_cast<std::size_t>(mBufferSize) * static_cast<std::size_t>(mSampleBytes);
    for (Channel& channel : mChannels) {
        if (channel.info.isInput == ASIOFalse)
            continue;
        // The second half begins `halfBytes` into the storage: with 1024 bytes per half, half 1
        // starts at byte 1024.
        std::uint8_t* target = channel.halves.data() + static_cast<std::size_t>(half) * halfBytes;
        const std::int32_t number = channel.info.channelNum;
        if (const auto supplied = mHardware->supplied.find(number);
            supplied != mHardware->supplied.end() && !supplied->second.empty()) {
            const std::vector<std::uint8_t>& bytes = supplied->second;
            // Repeats the supplied bytes to fill the half, from their first byte at each switch:
            // three bytes give 0 1 2 0 1 2. The test for empty data above keeps the remainder from
            // dividing by zero.
            for (std::size_t i = 0; i < halfBytes; ++i)
                target[i] = bytes[i % bytes.size()];
        } else if (const auto played = mHardware->played.find(number); played != mHardware->played.end()) {
            // The played data belongs to the hardware, which several drivers may share, so its
            // length may differ from this half; too much is cut and a shortfall becomes zeros.
            const std::size_t copied = std::min(halfBytes, played->second.size());
            std::memcpy(target, played->second.data(), copied);
            std::memset(target + copied, 0, halfBytes - copied);
        } else {
            std::memset(target, 0, halfBytes);
        }
    }
}

// Runs after the host's callback, once the outputs are written. The raw bytes go to the shared
// hardware unconverted and replace the channel's earlier block.
void LoopbackDriver::KeepOutputs(std::int32_t half)
{
    const auto halfBytes = static_cast<std::size_t>(mBufferSize) * static_cast<std::size_t>(mSampleBytes);
    for (const Channel& channel : mChannels) {
        if (channel.info.isInput != ASIOFalse)
            continue;
        const std::uint8_t* source = channel.halves.data() + static_cast<std::size_t>(half) * halfBytes;
        mHardware->played[channel.info.channelNum].assign(source, source + halfBytes);
    }
}

// The stop request must already be set or the thread already ending, since nothing here asks it
// to. Does nothing when there is no thread.
void LoopbackDriver::JoinClock(Lock& lock)
{
    // Only one caller waits and closes the handles; a second one stays here until that is done and
    // then finds mThread null.
    mHardware->changed.wait(lock, [this] { return !mJoining; });
    if (mThread == nullptr)
        return;
    mJoining = true;
    HANDLE thread = mThread;
    // The clock thread needs the lock to finish its switch and see the stop request; holding it
    // here would block both threads.
    lock.unlock();
    // The driver must not go while its clock thread runs: a wait that failed is made again.
    while (WaitForSingleObject(thread, INFINITE) == WAIT_FAILED)
        Sleep(kJoinRetryMs);
    lock.lock();
    CloseHandle(mThread);
    CloseHandle(mWake);
    mThread = nullptr;
    mWake = nullptr;
    // Windows may give the id of an ended thread to a new one, which OnClockThread would then take
    // for the clock.
    mThreadId = 0;
    mJoining = false;
    mHardware->changed.notify_all();
}

// The clock thread must have ended or be the caller. mBufferSize stays, so a switch still under
// way can add its frames; the raised generation tells it that its buffers are gone.
void LoopbackDriver::FreeBuffers()
{
    mChannels.clear();
    mCallbacks = nullptr;
    mTimeInfo = false;
    ++mGeneration;
}

}  // namespace zelasio::loopback::detail
