// The stacked device: opening its sub-devices, the attributes it forwards to them, and the twin
// streams that make the sub-devices keep rings for the host's channels. The processing, the
// sub-devices' messages and the recovery of a dead sub-device are in MultiAudioDeviceProcessing.cpp.

#include "MultiAudioDevice.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include <boost/bind/bind.hpp>
#include <boost/thread/lock_guard.hpp>

#include "AudioDeviceError.h"
#include "MultiAudioDeviceClass.h"
#include "zelaudiodevice/ErrorCode.h"

namespace zelaudiodevice {

using zelcore::utility::String;
using namespace boost::placeholders;

namespace {

// What the stacked device takes when neither the request nor a sub-device gives a value.
constexpr float kFallbackSampleRate = 44100.0f;
constexpr long kFallbackIOBlockSize = 512;
constexpr char16_t kStackedDeviceUID[] = u"com.varrow.trelvo.audio";

// A stream's ring length in frames: the latency and two blocks, at least three blocks.
long StreamBufferFrames(long latency, long blockSize)
{
    // The sum is taken in 64 bits because long may be only 32 bits wide, where a large latency
    // would overflow.
    const std::int64_t block = blockSize;
    // The latency only matters once it exceeds one block. With a block of 512, a latency of 100
    // gives max(1124, 1536) = 1536 frames, and a latency of 1000 gives max(2024, 1536) = 2024.
    const std::int64_t frames = std::max<std::int64_t>(std::int64_t{latency} + 2 * block, 3 * block);
    return static_cast<long>(std::min<std::int64_t>(frames, std::numeric_limits<std::int32_t>::max()));
}

// Takes the first and last entries as the bounds, so the list must be in ascending order: {64,
// 128, 512} gives 64 to 512. An empty list gives the widest range.
void RangeOfList(const std::vector<long>& sizes, long& minFrames, long& maxFrames)
{
    minFrames = sizes.empty() ? MultiAudioDevice::kWidestMinIOBlockSize : sizes.front();
    maxFrames = sizes.empty() ? MultiAudioDevice::kWidestMaxIOBlockSize : sizes.back();
}

}  // namespace

// Opens nothing: the sub-device pointers stay null until Open. The master flag compares the
// members because the UID parameters have already been moved from, so both UIDs must stay declared
// before mInputIsMaster in the class. With equal UIDs the input is never master, since Open then
// creates the output device alone.
MultiAudioDevice::MultiAudioDevice(AudioDeviceClassPtr subClass, String inputUID, String outputUID, bool inputIsMaster,
                                   long ioBlockSize, float sampleRate, String inputName, String outputName)
    : AudioDevice(ioBlockSize, sampleRate), mSubDeviceClass(std::move(subClass)), mInputDeviceUID(std::move(inputUID)),
      mOutputDeviceUID(std::move(outputUID)), mInputDeviceName(std::move(inputName)),
      mOutputDeviceName(std::move(outputName)), mInputIsMaster(inputIsMaster && mInputDeviceUID != mOutputDeviceUID),
      mMessageLink(std::make_shared<MessageLink>())
{
    // The sub-devices' callbacks hold the link rather than this device, so the link may outlive
    // the device.
    mMessageLink->device = this;
}

// Shuts down in a fixed order: messages are cut off, then the I/O callbacks are removed, then the
// sub-devices' threads are stopped, and only then are the references dropped. Dropping a reference
// earlier could destroy a sub-device whose audio thread still runs.
MultiAudioDevice::~MultiAudioDevice()
{
    {
        // Waits for a sub-device's message in progress; later ones find no device.
        const std::unique_lock<std::shared_mutex> detach(mMessageLink->mutex);
        mMessageLink->device = nullptr;
    }
    // Local copies, because the members are cleared before the owners are searched for these two
    // devices.
    AudioDevice* const input = mInputDevice.load();
    AudioDevice* const output = mOutputDevice.load();
    {
        const boost::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
        // Nothing lifts this suspension again; the device is going.
        mIOSuspended.store(true);
        // Each of these waits for the block in progress on that sub-device: afterwards no audio
        // thread is inside this device.
        if (output != nullptr)
            output->SetIOCallback(IOCallback());
        if (input != nullptr)
            input->SetIOCallback(IOCallback());
        AudioDevice::SetIOCallback(IOCallback());
    }
    if (output != nullptr)
        output->StopIOThread();
    if (input != nullptr)
        input->StopIOThread();
    // Cleared only after both threads have stopped, while the owners still keep the objects alive.
    mInputDevice.store(nullptr);
    mOutputDevice.store(nullptr);
    // The current input goes first, then the current output; sub-devices replaced earlier follow
    // when the rest of the list is cleared. A missing direction finds no owner, hence the check
    // against the end.
    for (AudioDevice* const released : {input, output}) {
        const auto owner = std::find_if(mSubDeviceOwners.begin(), mSubDeviceOwners.end(),
                                        [released](const AudioDevicePtr& device) { return device.get() == released; });
        if (owner != mSubDeviceOwners.end())
            mSubDeviceOwners.erase(owner);
    }
    mSubDeviceOwners.clear();
    mTwinStreams.clear();
    mSubDeviceMessageCallback.clear();
}

// ---- Opening ----------------------------------------------------------------------------------

ErrorCode MultiAudioDevice::Open()
{
    // The output is opened before the input, so the block size and rate it settles on become the
    // request for the input. A device that can't be looked up is skipped without an error, but one
    // that can't be created makes Open throw.
    DeviceInfo inputInfo;
    DeviceInfo outputInfo;
    // The lookup comes first because it also covers a null class; IsInputEnabled is then not
    // reached.
    const bool inputCounts = LookUpDevice(mInputDeviceUID, inputInfo) && mSubDeviceClass->IsInputEnabled();
    const bool outputCounts = LookUpDevice(mOutputDeviceUID, outputInfo);

    // This range also stays in force when both devices count but one of them lists no block sizes.
    long minFrames = kWidestMinIOBlockSize;
    long maxFrames = kWidestMaxIOBlockSize;
    if (inputCounts && outputCounts) {
        if (!inputInfo.mIOBlockSizes.empty() && !outputInfo.mIOBlockSizes.empty()) {
            // The overlap of both ranges: 64 to 1024 and 128 to 2048 give 128 to 1024. Ranges that
            // don't meet, such as 16 to 64 and 128 to 512, give a minimum of 128 above a maximum
            // of 64, and a request of 256 then ends at 64.
            minFrames = std::max(inputInfo.mIOBlockSizes.front(), outputInfo.mIOBlockSizes.front());
            maxFrames = std::min(inputInfo.mIOBlockSizes.back(), outputInfo.mIOBlockSizes.back());
        }
    } else if (inputCounts) {
        RangeOfList(inputInfo.mIOBlockSizes, minFrames, maxFrames);
    } else if (outputCounts) {
        RangeOfList(outputInfo.mIOBlockSizes, minFrames, maxFrames);
    }
    // Clamped at the lower end first, so that the upper end wins when the range is empty.
    if (mIOBlockSize != 0)
        mIOBlockSize = std::min(std::max(mIOBlockSize.load(), minFrames), maxFrames);
    SetIOBlockSizeRange(minFrames, maxFrames);

    if (outputCounts)
        OpenOutputDevice(minFrames, maxFrames, outputInfo);
    // With equal UIDs mInputDevice stays null and the output device serves both directions;
    // InputSource makes that substitution.
    if (mInputDeviceUID != mOutputDeviceUID && inputCounts)
        OpenInputDevice(inputInfo);
    if (mSampleRate == 0.0f)
        mSampleRate = kFallbackSampleRate;
    // A block size of zero means that none was requested. It skips the clamping above, goes to the
    // sub-devices as it is, and is replaced here only if no sub-device supplied a size.
    if (mIOBlockSize == 0)
        mIOBlockSize = kFallbackIOBlockSize;
    // Must follow both openings, because the device opened last has left its own rate in
    // mSampleRate.
    FollowMasterAtOpen();
    MirrorSubDeviceChannels();
    UpdateLatencies();
    mDeviceName = GetAudioDeviceString(kMultiDeviceString);
    mDeviceUID = kStackedDeviceUID;
    // Comes last, so that no sub-device message arrives while the rate, channels and latencies are
    // still being set up.
    ListenToSubDevices();
    return kNoError;
}

// False for an unknown device as well as for a missing class, so callers need no check of their
// own for the class.
bool MultiAudioDevice::LookUpDevice(const String& uid, DeviceInfo& info)
{
    return mSubDeviceClass && mSubDeviceClass->GetDeviceInfo(uid, info);
}

void MultiAudioDevice::OpenOutputDevice(long& minFrames, long& maxFrames, DeviceInfo& info)
{
    // Kept for the comparison below, which tells whether the device came up at another rate than
    // the one asked for.
    const float requestedRate = mSampleRate;
    mOutputAutoStart = mSubDeviceClass->IsAutoStartOutput();
    const AudioDevicePtr output = CreateSubDevice(mOutputDeviceUID, mOutputAutoStart);
    AdoptSubDevice(output, mOutputDevice);

    // The output device may insist on a block size of its own: the range grows to hold it.
    const bool blockSizeChanged = output->GetIOBlockSize() != mIOBlockSize;
    // A device that insists on 480 frames turns a range of 512 to 1024 into 480 to 1024. The
    // branch is also taken when no size was requested, since the device's size then differs from
    // zero.
    if (blockSizeChanged) {
        minFrames = std::min(minFrames, output->GetIOBlockSize());
        maxFrames = std::max(maxFrames, output->GetIOBlockSize());
        SetIOBlockSizeRange(minFrames, maxFrames);
        mIOBlockSize = output->GetIOBlockSize();
    }
    // The information was read before the device was opened and may no longer fit if it chose its
    // own rate or block size. If the second lookup fails, the first result stays in use.
    if (output->GetSampleRate() != requestedRate || blockSizeChanged) {
        DeviceInfo reread;
        if (LookUpDevice(mOutputDeviceUID, reread))
            info = reread;
    }
    output->SetSupportedSampleRates(info.mSampleRates);
    {
        // The name is fetched before the lock is taken, so that no call into a sub-device is made
        // under the name lock.
        const String name = output->GetDeviceName(false);
        const std::lock_guard<std::mutex> lock(mNameLock);
        mOutputDeviceName = name;
    }
    // These values are what OpenInputDevice requests next.
    mIOBlockSize = output->GetIOBlockSize();
    mSampleRate = output->GetSampleRate();
}

void MultiAudioDevice::OpenInputDevice(const DeviceInfo& info)
{
    // A master input is always started: its clock drives the processing.
    const bool start = mSubDeviceClass->IsAutoStartInput() || mInputIsMaster;
    const AudioDevicePtr input = CreateSubDevice(mInputDeviceUID, start);
    // An input that is not started delivers nothing, so the output must not wait for its frames.
    // StartInput clears the flag later.
    mIgnoreInputFill = !start;
    AdoptSubDevice(input, mInputDevice);
    // The range is not widened for the input: its block size is taken as it is.
    input->SetSupportedSampleRates(info.mSampleRates);
    {
        const String name = input->GetDeviceName(false);
        const std::lock_guard<std::mutex> lock(mNameLock);
        mInputDeviceName = name;
    }
    mIOBlockSize = input->GetIOBlockSize();
    // Replaces the rate taken from the output; FollowMasterAtOpen puts the output's rate back when
    // the output is master.
    mSampleRate = input->GetSampleRate();
}

// Requests the current block size and rate, so the result depends on what was opened before. It
// never returns null. If the input fails here, the exception leaves Open with the output already
// adopted, and the destructor releases that one.
AudioDevicePtr MultiAudioDevice::CreateSubDevice(const String& uid, bool start)
{
    const AudioDeviceClass::CreateDeviceData request(uid, mIOBlockSize, mSampleRate, start);
    AudioDevicePtr device = mSubDeviceClass->CreateDevice(request);
    if (!device)
        throw AudioDeviceError(kDeviceFailedToOpen);
    return device;
}

void MultiAudioDevice::AdoptSubDevice(const AudioDevicePtr& device, std::atomic<AudioDevice*>& slot)
{
    // The owning reference is stored before the raw pointer is published, so that a failing
    // push_back can't leave a pointer without an owner in the slot.
    mSubDeviceOwners.push_back(device);
    slot.store(device.get());
    device->SetIsSubDevice();
    // Both sub-devices got the same forwarder of their class; it carries what they report once
    // this device has looked at it.
    mSubDeviceMessageCallback = device->GetMessageCallback();
    // Silences the sub-device until ListenToSubDevices installs this device's own handler.
    device->SetMessageCallback(DeviceMessageCallback());
}

void MultiAudioDevice::FollowMasterAtOpen()
{
    // With an output master at 48000 and an input opened at 44100, mSampleRate is 44100 on entry,
    // becomes 48000 here, and the input is then told 48000. Without a master the rate stays as it
    // is.
    if (AudioDevice* const master = MasterDevice())
        mSampleRate = master->GetSampleRate();
    if (AudioDevice* const slave = SlaveDevice())
        slave->SetSampleRate(mSampleRate);
}

void MultiAudioDevice::ListenToSubDevices()
{
    // Binds the link and not this, so that a callback still held by a sub-device finds a null
    // device after the destructor has begun instead of a dangling pointer.
    const DeviceMessageCallback handler =
        boost::bind(&MultiAudioDevice::ForwardSubDeviceMessage, mMessageLink, _1, _2, _3, _4);
    if (AudioDevice* const input = mInputDevice.load())
        input->SetMessageCallback(handler);
    if (AudioDevice* const output = mOutputDevice.load())
        output->SetMessageCallback(handler);
}

void MultiAudioDevice::MirrorSubDeviceChannels()
{
    // The stream lock is taken before the device lock; code that needs both has to keep this order
    // to avoid a deadlock.
    const boost::lock_guard<boost::recursive_mutex> streamLock(mStreamLock);
    const boost::lock_guard<boost::recursive_mutex> deviceLock(mDeviceLock);
    AudioDevice* const input = InputSource();
    AudioDevice* const output = mOutputDevice.load();
    // InputSource is used so that one device serving both directions reports its input channels
    // too, although mInputDevice is null then.
    mNumInputChannels = input != nullptr ? input->GetNumChannels(true) : 0;
    mNumOutputChannels = output != nullptr ? output->GetNumChannels(false) : 0;
    // A negative count is treated as zero; converted directly to size_t it would ask for an
    // enormous vector.
    mInputStreams.resize(static_cast<std::size_t>(std::max(mNumInputChannels.load(), 0L)));
    mOutputStreams.resize(static_cast<std::size_t>(std::max(mNumOutputChannels.load(), 0L)));
}

// ---- Lifecycle and format ---------------------------------------------------------------------

ErrorCode MultiAudioDevice::Start()
{
    // Only installs the processing callbacks and does not start the sub-devices. The callbacks
    // hold a plain this pointer, which is why the destructor removes them before anything else of
    // this device goes away.
    if (AudioDevice* const input = mInputDevice.load())
        input->SetIOCallback(boost::bind(&MultiAudioDevice::OnInputIO, this, _1, _2));
    if (AudioDevice* const output = mOutputDevice.load())
        output->SetIOCallback(boost::bind(&MultiAudioDevice::OnOutputIO, this, _1, _2));
    return kNoError;
}

ErrorCode MultiAudioDevice::Stop()
{
    const boost::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
    for (AudioDevice* const device : {mInputDevice.load(), mOutputDevice.load()}) {
        if (device != nullptr) {
            // The callback goes first, so that no further block enters this device while the
            // sub-device stops. Start has to install it again before processing can resume.
            device->SetIOCallback(IOCallback());
            device->Stop();
        }
    }
    return kNoError;
}

ErrorCode MultiAudioDevice::Close()
{
    // The sub-devices are closed but not released: their pointers and owners stay until the
    // destructor.
    const boost::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
    for (AudioDevice* const device : {mInputDevice.load(), mOutputDevice.load()}) {
        if (device != nullptr)
            device->Close();
    }
    return kNoError;
}

ErrorCode MultiAudioDevice::StartInput()
{
    AudioDevice* const input = mInputDevice.load();
    // Whether the input was started, not whether it says it runs: an input may count as running
    // before it is started.
    if (input == nullptr || input->AudioDevice::IsRunning())
        return kNoError;
    // Cleared before the start, so that the input's frames count from its first block on; a failed
    // start sets it again.
    mIgnoreInputFill = false;
    const ErrorCode code = input->Start();
    // An input that did not start brings no frames: waiting for them would stall the output.
    if (code != kNoError)
        mIgnoreInputFill = true;
    return code;
}

ErrorCode MultiAudioDevice::StartOutput()
{
    AudioDevice* const output = mOutputDevice.load();
    // A missing output is not an error, just as a missing input is not one in StartInput.
    if (output == nullptr || output->IsRunning())
        return kNoError;
    // The callbacks must be in place before the output runs, since the processing depends on them.
    // This also restores them after Stop removed them.
    Start();
    return output->Start();
}

ErrorCode MultiAudioDevice::SetIOBlockSize(long frames)
{
    // The limits are those set by Open, including any widening for the output device.
    if (frames < GetMinIOBlockSize() || frames > GetMaxIOBlockSize())
        return kParameterOutOfRange;
    if (frames == mIOBlockSize)
        return kNoError;
    const boost::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
    mIOBlockSize = frames;
    for (AudioDevice* const device : {mInputDevice.load(), mOutputDevice.load()}) {
        if (device != nullptr)
            device->SetIOBlockSize(frames);
    }
    // The latencies are read again because a sub-device may report others for the new block size.
    UpdateLatencies();
    return kNoError;
}

ErrorCode MultiAudioDevice::SetSampleRate(float rate)
{
    // The sub-devices are not told: a rate change of the current device reopens it.
    const boost::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
    mSampleRate = rate;
    return kNoError;
}

void MultiAudioDevice::UpdateLatencies()
{
    AudioDevice* const input = mInputDevice.load();
    AudioDevice* const output = mOutputDevice.load();
    // One device for both directions leaves mInputDevice null, so the general case below would
    // report an input latency of zero. The output device is asked for both values instead.
    if (IsSameDeviceForInputAndOutput()) {
        if (output != nullptr) {
            SetLatency(false, output->GetLatency(false));
            SetLatency(true, output->GetLatency(true));
        }
        return;
    }
    SetLatency(true, input != nullptr ? input->GetLatency(true) : 0);
    SetLatency(false, output != nullptr ? output->GetLatency(false) : 0);
}

// ---- Identity and forwarded attributes --------------------------------------------------------

unsigned long MultiAudioDevice::GetClassID()
{
    return MultiAudioDeviceClass::kClassID;
}

unsigned long MultiAudioDevice::GetClassIDForDirection(bool isInput)
{
    AudioDevice* const input = mInputDevice.load();
    if (isInput && input != nullptr)
        return input->GetClassID();
    // An input query arrives here when there is no separate input device, which covers one device
    // serving both directions. Zero means that there is no sub-device to ask.
    AudioDevice* const output = mOutputDevice.load();
    return output != nullptr ? output->GetClassID() : 0;
}

String MultiAudioDevice::GetDeviceName(bool isInput)
{
    // Tries three sources in turn: the direction's own sub-device, the last stored name if the
    // UIDs differ, and the other direction's device if they are equal. A name obtained from a
    // device is stored, so that it is still available once that device is missing.
    String& stored = isInput ? mInputDeviceName : mOutputDeviceName;
    if (AudioDevice* const device = DirectionDevice(isInput)) {
        const String name = device->GetDeviceName(false);
        const std::lock_guard<std::mutex> lock(mNameLock);
        stored = name;
        return stored;
    }
    if (mInputDeviceUID != mOutputDeviceUID) {
        const std::lock_guard<std::mutex> lock(mNameLock);
        return stored;
    }
    if (AudioDevice* const other = DirectionDevice(!isInput)) {
        const String name = other->GetDeviceName(false);
        const std::lock_guard<std::mutex> lock(mNameLock);
        stored = name;
        return stored;
    }
    return String();
}

String MultiAudioDevice::GetDeviceUID(bool isInput)
{
    // The copy that is returned is made while the lock is held.
    const std::lock_guard<std::mutex> lock(mNameLock);
    return isInput ? mInputDeviceUID : mOutputDeviceUID;
}

// The audio thread compares the UIDs under the device lock, the notification threads read them
// under the name lock: a change takes both.
void MultiAudioDevice::SetDeviceUID(const String& uid, bool isInput)
{
    AudioDevice* const device = DirectionDevice(isInput);
    {
        const boost::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
        const std::lock_guard<std::mutex> nameLock(mNameLock);
        (isInput ? mInputDeviceUID : mOutputDeviceUID) = uid;
    }
    // Called after both locks are released, so the sub-device is not entered with the name lock
    // held.
    if (device != nullptr)
        device->SetDeviceUID(uid, false);
}

void MultiAudioDevice::SetDeviceName(const String& name, bool isInput)
{
    {
        const std::lock_guard<std::mutex> lock(mNameLock);
        (isInput ? mInputDeviceName : mOutputDeviceName) = name;
    }
    if (AudioDevice* const device = DirectionDevice(isInput))
        device->SetDeviceName(name, false);
}

long MultiAudioDevice::GetNumChannels(bool isInput)
{
    return AudioDevice::GetNumChannels(isInput);
}

std::vector<String>& MultiAudioDevice::GetChannelNames(bool isInput, std::vector<String>& names)
{
    if (isInput) {
        if (AudioDevice* const input = mInputDevice.load())
            return input->GetChannelNames(true, names);
    }
    // Passes isInput on unchanged, so one device serving both directions gives its input names
    // here. Without any sub-device the caller's vector comes back untouched.
    if (AudioDevice* const output = mOutputDevice.load())
        return output->GetChannelNames(isInput, names);
    return names;
}

long MultiAudioDevice::GetBitDepth(bool isInput, long channel)
{
    AudioDevice* const device = DirectionDevice(isInput);
    return device != nullptr ? device->GetBitDepth(isInput, channel) : 0;
}

bool MultiAudioDevice::IsSampleRateConsistent()
{
    AudioDevice* const input = mInputDevice.load();
    AudioDevice* const output = mOutputDevice.load();
    if (input == nullptr || output == nullptr)
        return true;
    DeviceInfo inputInfo;
    DeviceInfo outputInfo;
    const bool inputKnown = LookUpDevice(input->GetDeviceUID(false), inputInfo);
    const bool outputKnown = LookUpDevice(output->GetDeviceUID(false), outputInfo);
    // Only two known, positive rates that differ count as inconsistent: 44100 against 48000 gives
    // false, while 0 against 48000 gives true because one rate is unknown.
    return !(inputKnown && outputKnown && inputInfo.mNominalSampleRate > 0.0f && outputInfo.mNominalSampleRate > 0.0f &&
             inputInfo.mNominalSampleRate != outputInfo.mNominalSampleRate);
}

bool MultiAudioDevice::IsWorking()
{
    AudioDevice* const input = mInputDevice.load();
    AudioDevice* const output = mOutputDevice.load();
    return (input != nullptr && input->IsWorking()) || (output != nullptr && output->IsWorking());
}

bool MultiAudioDevice::IsRunning()
{
    return IsOutputRunning();
}

bool MultiAudioDevice::IsOutputRunning()
{
    AudioDevice* const output = mOutputDevice.load();
    // A missing output counts as running, so IsRunning is true for a device that has only an
    // input.
    return output == nullptr || output->IsRunning();
}

std::vector<float> MultiAudioDevice::GetSupportedSampleRates()
{
    const std::vector<float> inputRates =
        mInputDeviceUID.empty() ? std::vector<float>() : mSubDeviceClass->GetSupportedSampleRates(mInputDeviceUID);
    const std::vector<float> outputRates =
        mOutputDeviceUID.empty() ? std::vector<float>() : mSubDeviceClass->GetSupportedSampleRates(mOutputDeviceUID);
    std::vector<float> rates;
    if (!inputRates.empty() && !outputRates.empty()) {
        // Keeps the input's order and compares the rates exactly: {44100, 48000, 96000} and
        // {48000, 96000, 192000} give {48000, 96000}.
        for (const float rate : inputRates) {
            if (std::find(outputRates.begin(), outputRates.end(), rate) != outputRates.end())
                rates.push_back(rate);
        }
    }
    // Without common rates the master's list stands.
    if (rates.empty()) {
        // If the master has no list either, the other device's list is used.
        if (IsInputMaster())
            rates = !inputRates.empty() ? inputRates : outputRates;
        else
            rates = !outputRates.empty() ? outputRates : inputRates;
    }
    // When neither device gives a rate, the list set earlier is kept and returned.
    if (!rates.empty())
        SetSupportedSampleRates(rates);
    return AudioDevice::GetSupportedSampleRates();
}

String MultiAudioDevice::GetMasterDeviceUID()
{
    return IsInputMaster() ? mInputDeviceUID : mOutputDeviceUID;
}

bool MultiAudioDevice::IsInputMaster()
{
    // The flag is only the wish given at construction; without an input device the output leads.
    // Master and slave are worked out from this on each call, so they follow a change of the input
    // pointer.
    return mInputIsMaster && mInputDevice.load() != nullptr;
}

long MultiAudioDevice::GetClockSource(bool isInput)
{
    AudioDevice* const device = DirectionDevice(isInput);
    return device != nullptr ? device->GetClockSource(false) : 0;
}

String MultiAudioDevice::GetClockSourceName(long index, bool isInput)
{
    AudioDevice* const device = DirectionDevice(isInput);
    return device != nullptr ? device->GetClockSourceName(index, false) : String();
}

bool MultiAudioDevice::HasClockSourceChoice(bool isInput)
{
    AudioDevice* const device = DirectionDevice(isInput);
    return device != nullptr && device->HasClockSourceChoice(false);
}

void MultiAudioDevice::UpdateClockSources(bool isInput)
{
    if (AudioDevice* const device = DirectionDevice(isInput))
        device->UpdateClockSources(false);
}

ErrorCode MultiAudioDevice::SetClockSource(long index, bool isInput)
{
    if (AudioDevice* const device = DirectionDevice(isInput))
        device->SetClockSource(index, false);
    return kNoError;
}

double MultiAudioDevice::GetElapsedSeconds(std::uint64_t& tick)
{
    // Without a master the result is 0.0 and tick is left unwritten.
    AudioDevice* const master = MasterDevice();
    return master != nullptr ? master->GetElapsedSeconds(tick) : 0.0;
}

bool MultiAudioDevice::HardwareSettingsChanged()
{
    AudioDevice* const input = mInputDevice.load();
    AudioDevice* const output = mOutputDevice.load();
    // The output is asked first; if it reports a change, the input is not asked in this call.
    return (output != nullptr && output->HardwareSettingsChanged()) ||
           (input != nullptr && input->HardwareSettingsChanged());
}

bool MultiAudioDevice::IsSameDeviceForInputAndOutput()
{
    // Two empty UIDs mean no devices, not one shared device. The UIDs are compared on each call,
    // so SetDeviceUID on one direction can change the answer.
    return !mInputDeviceUID.empty() && mInputDeviceUID == mOutputDeviceUID;
}

AudioDeviceClassPtr MultiAudioDevice::GetSubDeviceClass()
{
    return mSubDeviceClass;
}

AudioDevicePtr MultiAudioDevice::GetMasterDevice()
{
    return AudioDevicePtr(MasterDevice());
}

AudioDevicePtr MultiAudioDevice::GetInputDevice()
{
    return AudioDevicePtr(mInputDevice.load());
}

AudioDevicePtr MultiAudioDevice::GetOutputDevice()
{
    return AudioDevicePtr(mOutputDevice.load());
}

AudioDevice* MultiAudioDevice::InputSource()
{
    return IsSameDeviceForInputAndOutput() ? mOutputDevice.load() : mInputDevice.load();
}

AudioDevice* MultiAudioDevice::DirectionDevice(bool isInput) const
{
    return isInput ? mInputDevice.load() : mOutputDevice.load();
}

AudioDevice* MultiAudioDevice::MasterDevice()
{
    return IsInputMaster() ? mInputDevice.load() : mOutputDevice.load();
}

AudioDevice* MultiAudioDevice::SlaveDevice()
{
    return IsInputMaster() ? mOutputDevice.load() : mInputDevice.load();
}

// ---- Streams ----------------------------------------------------------------------------------

AudioDeviceStreamPtr MultiAudioDevice::CreateStream(bool isInput, const ChannelMap& map, float clientRate)
{
    // The stream and its twin get the same ring length. The stream takes the client's rate,
    // whereas the twin runs at this device's rate.
    const long frames = StreamBufferFrames(GetLatency(isInput), GetIOBlockSize());
    const AudioDeviceStreamPtr own = AudioDevice::CreateStreamWithBufferSize(isInput, map, frames, clientRate);
    if (!own)
        return AudioDeviceStreamPtr();
    // The twin makes the sub-device keep rings for exactly these channels, at this device's rate.
    AudioDevice* const sub = isInput ? InputSource() : mOutputDevice.load();
    const AudioDeviceStreamPtr twin =
        sub != nullptr ? sub->CreateStreamWithBufferSize(isInput, map, frames, mSampleRate) : AudioDeviceStreamPtr();
    if (!twin) {
        // Without a twin nothing would ever fill or drain the stream's rings.
        AudioDevice::DestroyStream(own);
        return AudioDeviceStreamPtr();
    }
    mTwinStreams.insert(twin);
    return own;
}

void MultiAudioDevice::DestroyStream(const AudioDeviceStreamPtr& stream)
{
    if (!stream)
        return;
    {
        // Only a stream of this device has a twin here; another device's stream with the same map
        // must not take one.
        const boost::lock_guard<boost::recursive_mutex> lock(mStreamLock);
        if (mStreams.find(stream) == mStreams.end())
            return;
    }
    const bool isInput = stream->IsInput();
    const ChannelMap map = stream->GetChannelMap();
    AudioDevice* const sub = isInput ? InputSource() : mOutputDevice.load();
    if (sub != nullptr) {
        // The twin is found by direction and channel map, not by identity. Two streams with the
        // same map have two twins, and each destruction removes one of them, so the numbers stay
        // matched.
        const auto twin = std::find_if(mTwinStreams.begin(), mTwinStreams.end(), [&](const AudioDeviceStreamPtr& t) {
            return t->IsInput() == isInput && t->GetChannelMap() == map;
        });
        if (twin != mTwinStreams.end()) {
            // Must come before the erase, which invalidates the iterator and drops the set's
            // reference to the twin.
            sub->DestroyStream(*twin);
            mTwinStreams.erase(twin);
        }
    }
    AudioDevice::DestroyStream(stream);
}

void MultiAudioDevice::ResetStream(AudioDeviceStreamPtr stream)
{
    const boost::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
    // The earlier state is remembered and put back at the end, so that a suspension already in
    // force, for example during a sub-device's rate change, is not lifted here.
    const bool wasSuspended = mIOSuspended.exchange(true);
    if (stream) {
        AudioDevice* const output = mOutputDevice.load();
        // The output is held still as well, so that it does not play from rings that are being
        // reset.
        if (output != nullptr)
            output->SetIOSuspended(true);
        AudioDevice::ResetStream(stream);
        const bool isInput = stream->IsInput();
        const ChannelMap map = stream->GetChannelMap();
        if (AudioDevice* const sub = isInput ? InputSource() : output) {
            // Every twin with this direction and map is reset, unlike in DestroyStream, which
            // takes only the first match.
            for (const AudioDeviceStreamPtr& twin : mTwinStreams) {
                if (twin->IsInput() == isInput && twin->GetChannelMap() == map)
                    sub->ResetStream(twin);
            }
        }
        if (output != nullptr)
            output->SetIOSuspended(false);
    }
    mIOSuspended.store(wasSuspended);
}

void MultiAudioDevice::ResetOutputStreams()
{
    const boost::lock_guard<boost::recursive_mutex> lock(mDeviceLock);
    const bool wasSuspended = mIOSuspended.exchange(true);
    // Without an output device neither this device's output streams nor any twins are reset.
    if (AudioDevice* const output = mOutputDevice.load()) {
        AudioDevice::ResetOutputStreams();
        output->ResetOutputStreams();
    }
    mIOSuspended.store(wasSuspended);
}

// ---- Access to the sub-devices' internals -----------------------------------------------------

PhysicalStreams& MultiAudioDevice::RingsOf(AudioDevice& device, bool isInput)
{
    // The member is named through this class, which gives access to it, but the pointer's type
    // belongs to AudioDevice and so applies to any device.
    PhysicalStreams AudioDevice::*const rings =
        isInput ? &MultiAudioDevice::mInputStreams : &MultiAudioDevice::mOutputStreams;
    return device.*rings;
}

boost::recursive_mutex& MultiAudioDevice::DeviceLockOf(AudioDevice& device)
{
    // Only hands out the mutex; the caller locks it, after this device's own lock if it needs
    // both.
    boost::recursive_mutex AudioDevice::*const lock = &MultiAudioDevice::mDeviceLock;
    return device.*lock;
}

}  // namespace zelaudiodevice
