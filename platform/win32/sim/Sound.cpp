// The sound hardware of the simulated machine: its devices, their control interface and the
// clock that runs them.
//
// The clock's engine is a thread of the machine's own. It advances every open device, gives back
// the buffers whose time has come and delivers every callback (events set, messages posted), so
// that buffers never come back on a caller's thread. Control changes are announced to the COM
// side after the sound lock has been let go, one change at a time and in order.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "SoundModel.h"
#include "zelwin32/sim/Control.h"

namespace zelwin32::sim {

namespace {

constexpr double kNanosecondsPerMillisecond = 1e6;
// The free-running clock advances this often; buffers come back within that much of their time.
constexpr auto kFreeRunningTick = std::chrono::milliseconds(2);
// What the machine keeps of the played sound, and at most of what a loopback input has still to
// hear (an input that falls further behind moves on to the present).
constexpr std::size_t kPlayedSeconds = 60;
constexpr std::size_t kLoopbackMilliseconds = 50;
constexpr std::size_t kCapsNameUnits = MAXPNAMELEN - 1;

constexpr char16_t kRenderInterfaceClass[] = u"{e6327cad-dcec-4949-ae8a-991e976a79d2}";
constexpr char16_t kCaptureInterfaceClass[] = u"{2eef81be-33fa-4800-9670-1cd474972c3f}";

using Announcements = std::vector<std::pair<SoundEvent, SoundDeviceView>>;

// Serialises control changes, so that their announcements keep their order. Taken before the
// sound lock, and held while the announcements are made.
std::mutex& ControlLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::u16string Ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::u16string Lower(std::u16string text)
{
    for (char16_t& unit : text)
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit - u'A' + u'a');
    return text;
}

std::u16string MadeUpGuid(SoundDeviceId id)
{
    char text[48];
    std::snprintf(text, sizeof text, "{5E1D%04X-0000-4000-8000-%012X}", static_cast<unsigned>(id & 0xFFFF),
                  static_cast<unsigned>(id));
    return Ascii(text);
}

std::u16string FunctionInstanceId(SoundDirection direction, const std::u16string& guid)
{
    const std::u16string flow = direction == SoundDirection::Output ? u"{0.0.0.00000000}." : u"{0.0.1.00000000}.";
    return flow + Lower(guid);
}

std::u16string MadeUpInterfacePath(SoundDirection direction, const std::u16string& guid)
{
    return u"\\\\?\\SWD#MMDEVAPI#" + FunctionInstanceId(direction, guid) + u"#" +
           (direction == SoundDirection::Output ? kRenderInterfaceClass : kCaptureInterfaceClass);
}

std::u16string CutToCapsName(const std::u16string& name)
{
    return name.substr(0, kCapsNameUnits);
}

void AnnounceAll(const Announcements& announcements)
{
    for (const auto& [event, view] : announcements)
        AnnounceSoundEvent(event, view);
}

/// Kills the open handles of a device that has gone: they answer MMSYSERR_NODRIVER from now on,
/// and their queued buffers stay where they are. Sound lock held.
void KillHandles(SoundDevice& device)
{
    for (const std::shared_ptr<WaveHandle>& handle : device.handles) {
        handle->dead = true;
        handle->playing = false;
        handle->started = false;
    }
}

SoundDeviceDescription DefaultOutput()
{
    SoundDeviceDescription output;
    output.direction = SoundDirection::Output;
    output.name = u"Speakers (Simulated Sound Device)";
    return output;
}

SoundDeviceDescription DefaultInput()
{
    SoundDeviceDescription input;
    input.direction = SoundDirection::Input;
    input.name = u"Microphone (Simulated Sound Device)";
    return input;
}

// ---- Running the devices -------------------------------------------------------------------

/// Appends frames to the played lanes, keeping them of one length and within their limit.
void Record(SoundDevice& device, const std::vector<float>& interleaved, WORD channels, DWORD rate)
{
    if (channels == 0)
        return;
    const std::size_t frames = interleaved.size() / channels;
    const std::size_t length = device.played.empty() ? 0 : device.played.front().size();
    if (device.played.size() < channels)
        device.played.resize(channels, std::deque<float>(length, 0.0f));
    for (std::size_t lane = 0; lane < device.played.size(); ++lane)
        for (std::size_t frame = 0; frame < frames; ++frame)
            device.played[lane].push_back(lane < channels ? interleaved[frame * channels + lane] : 0.0f);
    device.playedRate = rate;
    const std::size_t limit = kPlayedSeconds * std::max<DWORD>(rate, 1);
    for (std::deque<float>& lane : device.played)
        while (lane.size() > limit)
            lane.pop_front();

    if (device.loopbackChannels != channels || device.loopbackRate != rate) {
        // A new layout starts a new stream; its frames are still counted on.
        device.loopbackStart = device.LoopbackEnd();
        device.loopback.clear();
        device.loopbackChannels = channels;
        device.loopbackRate = rate;
    }
    device.loopback.insert(device.loopback.end(), interleaved.begin(), interleaved.end());
}

/// Keeps of an output's sound only what a recording loopback input has still to hear, and never
/// more than a short while. Sound lock held.
void TrimLoopback(SoundModel& model, SoundDevice& output)
{
    if (output.loopbackChannels == 0)
        return;
    // A little is always kept, so that an input that starts can listen a few frames behind.
    constexpr std::uint64_t kHistoryFrames = 64;
    std::uint64_t keepFrom = output.LoopbackEnd() > kHistoryFrames ? output.LoopbackEnd() - kHistoryFrames : 0;
    for (const auto& device : model.devices) {
        if (device->view.direction != SoundDirection::Input || device->source.kind != CaptureSource::Kind::Loopback ||
            device->source.output != output.view.id)
            continue;
        for (const auto& handle : device->handles)
            if (!handle->dead && handle->started && handle->loopbackPosition >= 0)
                keepFrom = std::min(keepFrom, static_cast<std::uint64_t>(handle->loopbackPosition));
    }
    const std::uint64_t limit = kLoopbackMilliseconds * std::max<DWORD>(output.loopbackRate, 1) / 1000;
    keepFrom =
        std::max({keepFrom, output.loopbackStart, output.LoopbackEnd() > limit ? output.LoopbackEnd() - limit : 0});
    const auto drop = static_cast<std::size_t>(keepFrom - output.loopbackStart) * output.loopbackChannels;
    output.loopback.erase(output.loopback.begin(), output.loopback.begin() + static_cast<std::ptrdiff_t>(drop));
    output.loopbackStart = keepFrom;
}

/// Plays `frames` frames of one output handle: its queued buffers, then silence while it plays.
/// Gives back the buffers that end. Sound lock held.
void RunOutput(SoundModel& model, SoundDevice& device, WaveHandle& handle, std::uint64_t frames,
               std::vector<float>& mix)
{
    const SampleFormat& format = handle.format;
    const DWORD block = format.BlockAlign();
    mix.assign(static_cast<std::size_t>(frames) * format.channels, 0.0f);
    std::uint64_t frame = 0;
    while (frame < frames) {
        if (handle.queue.empty()) {
            device.underrunFrames += frames - frame;
            break;
        }
        WAVEHDR* header = handle.queue.front();
        const DWORD length = header->dwBufferLength - header->dwBufferLength % block;
        while (frame < frames && handle.headBytes < length) {
            const auto* data = reinterpret_cast<const unsigned char*>(header->lpData) + handle.headBytes;
            for (WORD channel = 0; channel < format.channels; ++channel)
                mix[static_cast<std::size_t>(frame) * format.channels + channel] =
                    DecodeSample(data + channel * format.bytes, format);
            handle.headBytes += block;
            ++frame;
        }
        if (handle.headBytes >= length)
            model.GiveBack(handle, header, 0);
    }
}

/// The frame of an input's source at the handle's own time. Sound lock held.
void ReadSource(SoundModel& model, SoundDevice& device, WaveHandle& handle, float* out)
{
    CaptureSource& source = device.source;
    const WORD channels = handle.format.channels;
    std::fill(out, out + channels, 0.0f);
    switch (source.kind) {
    case CaptureSource::Kind::Silence:
        break;
    case CaptureSource::Kind::Function: {
        const double seconds = static_cast<double>(handle.framesSinceOpen) / handle.format.rate;
        for (WORD channel = 0; channel < channels; ++channel)
            out[channel] = source.function(seconds, channel);
        break;
    }
    case CaptureSource::Kind::Samples:
        if (source.channels > 0 && source.samples.size() >= source.channels) {
            for (WORD channel = 0; channel < channels && channel < source.channels; ++channel)
                out[channel] = source.samples[channel];
            source.samples.erase(source.samples.begin(), source.samples.begin() + source.channels);
        }
        break;
    case CaptureSource::Kind::Loopback: {
        const SoundDevice* output = model.Find(source.output);
        if (output == nullptr || output->loopbackChannels == 0 || handle.loopbackPosition < 0)
            break;
        // The frame of the output's sound at this moment; once heard, the input moves on at the
        // ratio of the two rates. What has not been played yet is silence.
        const auto frame = static_cast<std::uint64_t>(handle.loopbackPosition);
        const WORD from = output->loopbackChannels;
        handle.lastHeard.resize(from, 0.0f);
        // Between two frames (the rates differ), the line between them: both must have been played.
        const auto fraction = static_cast<float>(handle.loopbackPosition - static_cast<double>(frame));
        const std::uint64_t needed = frame + (fraction > 0.0f ? 1 : 0);
        if (frame >= output->loopbackStart && needed < output->LoopbackEnd()) {
            const std::size_t at = static_cast<std::size_t>(frame - output->loopbackStart) * from;
            for (WORD channel = 0; channel < from; ++channel) {
                const float here = output->loopback[at + channel];
                const float there = needed > frame ? output->loopback[at + from + channel] : here;
                handle.lastHeard[channel] = here + (there - here) * fraction;
            }
            handle.loopbackPosition += static_cast<double>(output->loopbackRate) / handle.format.rate;
        } else if (!output->playedThisStep) {
            std::fill(handle.lastHeard.begin(), handle.lastHeard.end(), 0.0f);
        }
        // A frame the output plays a moment later (the two rates do not step alike) is heard as
        // the one before it.
        for (WORD channel = 0; channel < channels && channel < from; ++channel)
            out[channel] = handle.lastHeard[channel];
        break;
    }
    }
}

/// Places a loopback input that has just started, or fallen behind what the output holds, at
/// the output's sound of the current step. Sound lock held.
void FindLoopbackPosition(SoundModel& model, const SoundDevice& device, WaveHandle& handle, std::uint64_t frames)
{
    const SoundDevice* output = model.Find(device.source.output);
    if (output == nullptr || output->loopbackChannels == 0)
        return;
    const double ratio = static_cast<double>(output->loopbackRate) / handle.format.rate;
    const auto start = static_cast<double>(output->loopbackStart);
    const auto end = static_cast<double>(output->LoopbackEnd());
    if (handle.loopbackPosition >= start && handle.loopbackPosition <= end)
        return;
    // Two rates do not step alike: in a step the input may ask for up to a frame or two more than
    // the output has played, so it listens that far behind.
    const double lag = handle.format.rate == output->loopbackRate ? 0.0 : 2.0 * std::ceil(ratio) + 2.0;
    handle.loopbackPosition = std::max(start, end - static_cast<double>(frames) * ratio - lag);
}

/// Records `frames` frames into one input handle's queued buffers; frames with no buffer to go
/// to are lost. Gives back the buffers that fill. Sound lock held.
void RunInput(SoundModel& model, SoundDevice& device, WaveHandle& handle, std::uint64_t frames)
{
    const SampleFormat& format = handle.format;
    const DWORD block = format.BlockAlign();
    if (device.source.kind == CaptureSource::Kind::Loopback)
        FindLoopbackPosition(model, device, handle, frames);
    std::vector<float> frame(format.channels);
    for (std::uint64_t done = 0; done < frames; ++done) {
        ReadSource(model, device, handle, frame.data());
        ++handle.framesSinceOpen;
        // A buffer too small for another frame is full.
        while (!handle.queue.empty() && handle.queue.front()->dwBufferLength - handle.headBytes < block)
            model.GiveBack(handle, handle.queue.front(), handle.headBytes);
        if (handle.queue.empty()) {
            ++device.overrunFrames;
            continue;
        }
        WAVEHDR* header = handle.queue.front();
        auto* data = reinterpret_cast<unsigned char*>(header->lpData) + handle.headBytes;
        for (WORD channel = 0; channel < format.channels; ++channel)
            EncodeSample(frame[channel], data + channel * format.bytes, format);
        handle.headBytes += block;
        ++device.framesSinceTake;
        if (header->dwBufferLength - handle.headBytes < block)
            model.GiveBack(handle, header, handle.headBytes);
    }
}

/// The frames a handle runs now that the clock has reached `nanoseconds`. Sound lock held.
std::uint64_t TakeFrames(WaveHandle& handle, std::uint64_t nanoseconds)
{
    const std::uint64_t due = FramesAt(nanoseconds, handle.format.rate);
    const std::uint64_t frames = due > handle.framesDue ? due - handle.framesDue : 0;
    handle.framesDue = due;
    return frames;
}

/// Reads every buffer the handle holds, as hardware may at any time, so that memory freed while
/// the driver still owns it is found at once (by the address sanitizer) rather than never, as it
/// would be on a paused or dead device. Sound lock held.
void TouchQueued(const WaveHandle& handle)
{
    for (WAVEHDR* header : handle.queue) {
        unsigned char seen = static_cast<unsigned char>(LoadFlags(*header));
        if (header->dwBufferLength > 0) {
            const auto* data = reinterpret_cast<const volatile unsigned char*>(header->lpData);
            seen = static_cast<unsigned char>(seen ^ data[0] ^ data[header->dwBufferLength - 1]);
        }
        static_cast<void>(seen);
    }
}

/// Advances every running device. A step is given either in nanoseconds or in frames of one
/// device. Sound lock held.
void Step(SoundModel& model, std::uint64_t nanoseconds, SoundDeviceId exact, std::uint64_t exactFrames)
{
    if (exact != 0) {
        // Exactly that many frames of the device's rate: to the moment its count reaches them.
        const SoundDevice* device = model.Find(exact);
        if (device == nullptr)
            return;
        DWORD rate = device->view.engineRate;
        for (const auto& handle : device->handles)
            rate = handle->format.rate;
        if (rate == 0)
            return;
        const std::uint64_t target = FramesAt(model.clockNanoseconds, rate) + exactFrames;
        // The first moment whose frame count reaches the target.
        std::uint64_t at =
            target / rate * kNanosecondsPerSecond + (target % rate * kNanosecondsPerSecond + rate - 1) / rate;
        while (at > model.clockNanoseconds && FramesAt(at - 1, rate) >= target)
            --at;
        nanoseconds = at > model.clockNanoseconds ? at - model.clockNanoseconds : 0;
    }
    model.clockNanoseconds += nanoseconds;
    const std::uint64_t now = model.clockNanoseconds;
    std::vector<float> mix;
    std::vector<float> sum;
    // Outputs first, so that a loopback hears this step's sound.
    for (const auto& device : model.devices) {
        if (device->view.direction != SoundDirection::Output)
            continue;
        sum.clear();
        WORD channels = 0;
        DWORD rate = 0;
        for (const auto& handle : device->handles) {
            TouchQueued(*handle);
            const bool runs = !handle->dead && handle->playing && !handle->paused;
            const std::uint64_t frames = TakeFrames(*handle, now);
            if (!runs || frames == 0)
                continue;
            RunOutput(model, *device, *handle, frames, mix);
            // Handles played at once are mixed; the first running one sets the layout.
            if (channels == 0) {
                channels = handle->format.channels;
                rate = handle->format.rate;
                sum = mix;
            } else if (handle->format.channels == channels) {
                for (std::size_t i = 0; i < sum.size() && i < mix.size(); ++i)
                    sum[i] += mix[i];
            }
        }
        device->playedThisStep = channels != 0;
        if (channels != 0) {
            Record(*device, sum, channels, rate);
            device->framesSinceTake += sum.size() / channels;
        }
    }
    for (const auto& device : model.devices) {
        if (device->view.direction != SoundDirection::Input)
            continue;
        for (const auto& handle : device->handles) {
            TouchQueued(*handle);
            const std::uint64_t frames = TakeFrames(*handle, now);
            if (!handle->dead && handle->started && frames > 0)
                RunInput(model, *device, *handle, frames);
        }
    }
    for (const auto& device : model.devices)
        if (device->view.direction == SoundDirection::Output)
            TrimLoopback(model, *device);
    model.changed.notify_all();
}

/// Hands the queued callbacks to their owners. Neither lock held.
void DeliverAll(std::deque<Delivery>& deliveries)
{
    if (deliveries.empty())
        return;
    Machine& machine = Machine::Get();
    Lock lock(machine.lock);
    for (const Delivery& delivery : deliveries) {
        if (delivery.kind == CallbackKind::Event && delivery.event != nullptr) {
            delivery.event->signalled = true;
            NotifyWaiters(*delivery.event);
        } else if (delivery.kind == CallbackKind::Thread) {
            // As PostThreadMessageW: lost when the thread has no queue (or a full one).
            const auto found = machine.queues.find(delivery.thread);
            if (found == machine.queues.end() || found->second->queue == nullptr)
                continue;
            ThreadState& thread = *found->second;
            MSG message{};
            message.message = delivery.message;
            message.wParam = delivery.wParam;
            message.lParam = delivery.lParam;
            message.time = TickCount();
            constexpr std::size_t kPostedMessageLimit = 10000;
            if (thread.queue->posted.size() >= kPostedMessageLimit)
                continue;
            thread.queue->posted.push_back(message);
            thread.queue->changedBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
            thread.wake.notify_all();
        }
    }
    deliveries.clear();
}

// ---- The engine ----------------------------------------------------------------------------

struct StepRequest {
    std::uint64_t nanoseconds = 0;
    SoundDeviceId device = 0;
    std::uint64_t frames = 0;
    std::uint64_t number = 0;
};

struct Engine {
    std::deque<StepRequest> requests;  // sound lock
    std::uint64_t requested = 0;       // sound lock
    std::uint64_t finished = 0;        // sound lock
    std::condition_variable stepDone;
};

Engine& TheEngine()
{
    static Engine* engine = new Engine;
    return *engine;
}

void RunEngine()
{
    SoundModel& model = SoundModel::Get();
    Engine& engine = TheEngine();
    auto last = Clock::now();
    std::unique_lock lock(model.lock);
    for (;;) {
        // Idle when nothing is open before the wait: no time passes for the hardware then.
        const bool idle = model.handles.empty();
        if (model.stepped)
            model.engineWake.wait(
                lock, [&] { return !model.deliveries.empty() || !engine.requests.empty() || !model.stepped; });
        else if (idle && model.deliveries.empty() && engine.requests.empty())
            model.engineWake.wait(lock);  // nothing to run: the clock waits for an open
        else
            model.engineWake.wait_for(lock, kFreeRunningTick);
        std::uint64_t done = engine.finished;
        if (model.stepped) {
            while (!engine.requests.empty()) {
                const StepRequest request = engine.requests.front();
                engine.requests.pop_front();
                Step(model, request.nanoseconds, request.device, request.frames);
                done = request.number;
            }
            last = Clock::now();
        } else {
            const auto now = Clock::now();
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
            last = now;
            if (elapsed > 0 && !idle)
                Step(model, static_cast<std::uint64_t>(elapsed), 0, 0);
            // Steps asked for while the clock runs freely are done at once.
            while (!engine.requests.empty()) {
                done = engine.requests.front().number;
                engine.requests.pop_front();
            }
        }
        std::deque<Delivery> deliveries;
        deliveries.swap(model.deliveries);
        lock.unlock();
        DeliverAll(deliveries);
        lock.lock();
        if (done != engine.finished) {
            engine.finished = done;
            engine.stepDone.notify_all();
        }
    }
}

void StartEngine()
{
    std::thread(RunEngine).detach();
}

/// Asks the engine for a step and waits until it has been run and its buffers delivered.
void RequestStep(std::uint64_t nanoseconds, SoundDeviceId device, std::uint64_t frames)
{
    SoundModel& model = SoundModel::Get();
    Engine& engine = TheEngine();
    std::unique_lock lock(model.lock);
    const std::uint64_t number = ++engine.requested;
    engine.requests.push_back({nanoseconds, device, frames, number});
    model.engineWake.notify_all();
    engine.stepDone.wait(lock, [&] { return engine.finished >= number; });
}

// ---- Devices -------------------------------------------------------------------------------

/// Keeps a present preferred device in each direction when there is one. Sound lock held.
void KeepPreferred(SoundModel& model, SoundDirection direction, Announcements& announcements)
{
    SoundDeviceId& preferred = model.preferred[DirectionIndex(direction)];
    const SoundDevice* current = model.Find(preferred);
    if (current != nullptr && current->view.present)
        return;
    for (const auto& device : model.devices) {
        if (device->view.direction == direction && device->view.present) {
            preferred = device->view.id;
            announcements.emplace_back(SoundEvent::DefaultDevice, model.ViewOf(*device));
            return;
        }
    }
    preferred = 0;
}

SoundDevice& AddLocked(SoundModel& model, const SoundDeviceDescription& description, Announcements& announcements)
{
    auto device = std::make_unique<SoundDevice>();
    SoundDeviceView& view = device->view;
    view.id = model.nextId++;
    view.direction = description.direction;
    view.present = description.plugged;
    view.name = description.name;
    if (view.name.empty())
        view.name = Ascii((description.direction == SoundDirection::Output ? "Simulated Output " : "Simulated Input ") +
                          std::to_string(view.id));
    view.capsName = description.capsName.value_or(CutToCapsName(view.name));
    view.capsChannels = description.capsChannels;
    view.capsFormats = description.capsFormats;
    view.endpointGuid = description.endpointGuid.empty() ? MadeUpGuid(view.id) : description.endpointGuid;
    view.directSoundGuid = description.directSoundGuid.value_or(view.endpointGuid);
    view.functionInstanceId = FunctionInstanceId(view.direction, view.endpointGuid);
    view.interfacePath = description.interfacePath.empty() ? MadeUpInterfacePath(view.direction, view.endpointGuid)
                                                           : description.interfacePath;
    view.inDirectSound = description.inDirectSound;
    view.hasEndpoint = description.hasEndpoint;
    view.engineRate = description.engineRate;
    view.engineChannels = description.engineChannels;
    view.directSoundMinRate = description.directSoundMinRate;
    view.directSoundMaxRate = description.directSoundMaxRate;
    view.directSoundContinuousRate = description.directSoundContinuousRate;
    view.heldExclusively = description.heldExclusively;
    device->formats = description.formats;
    if (model.remoteSession && view.present) {
        // A remote session sees only its own device; this one shows when the session ends.
        view.present = false;
        device->hiddenBySession = true;
    }
    const SoundDirection direction = view.direction;
    const bool present = view.present;
    model.devices.push_back(std::move(device));
    if (present) {
        announcements.emplace_back(SoundEvent::Arrival, model.ViewOf(*model.devices.back()));
        KeepPreferred(model, direction, announcements);
    }
    return *model.devices.back();
}

void RemoveAllLocked(SoundModel& model, Announcements& announcements)
{
    for (const auto& device : model.devices) {
        KillHandles(*device);
        if (device->view.present) {
            SoundDeviceView view = model.ViewOf(*device);
            view.present = false;
            announcements.emplace_back(SoundEvent::Removal, view);
        }
        // Handles outlive their device: the model keeps them until they are closed.
        for (const auto& handle : device->handles)
            handle->device = 0;
    }
    model.devices.clear();
    model.preferred[0] = model.preferred[1] = 0;
    model.remoteDevice = 0;
    model.preferredBeforeRemote[0] = model.preferredBeforeRemote[1] = 0;
}

bool SetPresentLocked(SoundModel& model, SoundDevice& device, bool present, Announcements& announcements,
                      bool keepPreferred = true)
{
    if (model.remoteSession && device.view.id != model.remoteDevice && !device.view.present) {
        // Hidden by a remote session: what changes is whether it shows when the session ends.
        device.hiddenBySession = present;
        return true;
    }
    if (device.view.present == present)
        return true;
    if (!present) {
        const SoundDeviceView before = model.ViewOf(device);
        device.view.present = false;
        KillHandles(device);
        SoundDeviceView gone = before;
        gone.present = false;
        announcements.emplace_back(SoundEvent::Removal, gone);
    } else {
        device.view.present = true;
        announcements.emplace_back(SoundEvent::Arrival, model.ViewOf(device));
    }
    if (keepPreferred)
        KeepPreferred(model, device.view.direction, announcements);
    model.changed.notify_all();
    return true;
}

/// Runs a change of the devices under both locks, then announces it. `change` answers whether
/// the device was known.
template <class Change>
bool ChangeDevice(SoundDeviceId id, Change&& change)
{
    std::lock_guard control(ControlLock());
    SoundModel& model = SoundModel::Get();
    Announcements announcements;
    bool known = false;
    {
        std::lock_guard guard(model.lock);
        SoundDevice* device = model.Find(id);
        if (device != nullptr)
            known = change(model, *device, announcements);
    }
    AnnounceAll(announcements);
    return known;
}

template <class Change>
void ChangeMachine(Change&& change)
{
    std::lock_guard control(ControlLock());
    SoundModel& model = SoundModel::Get();
    Announcements announcements;
    {
        std::lock_guard guard(model.lock);
        change(model, announcements);
        model.changed.notify_all();
    }
    AnnounceAll(announcements);
}

template <class Change>
bool ChangeSource(SoundDeviceId input, Change&& change)
{
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    SoundDevice* device = model.Find(input);
    if (device == nullptr || device->view.direction != SoundDirection::Input)
        return false;
    return change(model, *device);
}

}  // namespace

// ---- The model -----------------------------------------------------------------------------

SoundModel& SoundModel::Get()
{
    // Never destroyed: the engine and callers' threads may run at exit. The default machine is
    // there from the start.
    static SoundModel* model = [] {
        auto* made = new SoundModel;
        Announcements unheard;  // nobody listens yet
        const SoundDeviceId output = AddLocked(*made, DefaultOutput(), unheard).view.id;
        CaptureSource& source = AddLocked(*made, DefaultInput(), unheard).source;
        source.kind = CaptureSource::Kind::Loopback;
        source.output = output;
        StartEngine();
        return made;
    }();
    return *model;
}

SoundDevice* SoundModel::Find(SoundDeviceId id)
{
    for (const auto& device : devices)
        if (device->view.id == id)
            return device.get();
    return nullptr;
}

SoundDevice* SoundModel::FindByNumber(SoundDirection direction, UINT number)
{
    if (number == WAVE_MAPPER) {
        SoundDevice* device = Find(preferred[DirectionIndex(direction)]);
        return device != nullptr && device->view.present ? device : nullptr;
    }
    UINT index = 0;
    for (const auto& device : devices) {
        if (device->view.direction != direction || !device->view.present)
            continue;
        if (index == number)
            return device.get();
        ++index;
    }
    return nullptr;
}

UINT SoundModel::CountPresent(SoundDirection direction) const
{
    UINT count = 0;
    for (const auto& device : devices)
        if (device->view.direction == direction && device->view.present)
            ++count;
    return count;
}

SoundDeviceView SoundModel::ViewOf(const SoundDevice& device) const
{
    SoundDeviceView view = device.view;
    view.waveNumber = 0;
    if (view.present) {
        for (const auto& other : devices) {
            if (other.get() == &device)
                break;
            if (other->view.direction == view.direction && other->view.present)
                ++view.waveNumber;
        }
    }
    view.preferred = preferred[DirectionIndex(view.direction)] == view.id;
    view.remoteDesktop = remoteDevice == view.id;
    return view;
}

std::shared_ptr<WaveHandle> SoundModel::FindHandle(std::uintptr_t value, SoundDirection direction)
{
    const auto found = handles.find(value);
    if (found == handles.end() || found->second->direction != direction)
        return nullptr;
    return found->second;
}

void SoundModel::Deliver(const WaveHandle& handle, UINT message, LPARAM header)
{
    if (handle.callback == CallbackKind::None)
        return;
    Delivery delivery;
    delivery.kind = handle.callback;
    delivery.event = handle.event;
    delivery.thread = handle.thread;
    delivery.message = message;
    delivery.wParam = static_cast<WPARAM>(handle.value);
    delivery.lParam = header;
    deliveries.push_back(std::move(delivery));
    engineWake.notify_all();
}

void SoundModel::GiveBack(WaveHandle& handle, WAVEHDR* header, DWORD bytesRecorded)
{
    const auto queued = std::find(handle.queue.begin(), handle.queue.end(), header);
    if (queued == handle.queue.end()) {
        // The header is no longer the driver's: writing it could hit freed memory.
        if (SoundDevice* device = Find(handle.device))
            ++device->lateWrites;
        return;
    }
    if (queued == handle.queue.begin())
        handle.headBytes = 0;
    handle.queue.erase(queued);
    if (handle.direction == SoundDirection::Input)
        std::atomic_ref<DWORD>(header->dwBytesRecorded).store(bytesRecorded, std::memory_order_relaxed);
    StoreFlags(*header, (LoadFlags(*header) & ~WHDR_INQUEUE) | WHDR_DONE);
    Deliver(handle, handle.direction == SoundDirection::Output ? MM_WOM_DONE : MM_WIM_DATA,
            reinterpret_cast<LPARAM>(header));
    changed.notify_all();
}

void CountOpenSound(OpenCounts& counts)
{
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    counts.waves += model.handles.size();
}

SoundMachineView SoundSnapshot()
{
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    SoundMachineView machine;
    for (const auto& device : model.devices)
        machine.devices.push_back(model.ViewOf(*device));
    machine.preferredOutput = model.preferred[0];
    machine.preferredInput = model.preferred[1];
    machine.remoteSession = model.remoteSession;
    machine.directSoundInstalled = model.directSoundInstalled;
    machine.coreAudioPresent = model.coreAudioPresent;
    return machine;
}

std::optional<SoundDeviceView> FindSoundDeviceByWaveNumber(SoundDirection direction, UINT waveNumber)
{
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    const SoundDevice* device = model.FindByNumber(direction, waveNumber);
    if (device == nullptr)
        return std::nullopt;
    return model.ViewOf(*device);
}

std::optional<SoundDeviceView> FindSoundDeviceByEndpoint(const std::u16string& text)
{
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    const std::u16string wanted = Lower(text);
    for (const auto& device : model.devices)
        if (Lower(device->view.functionInstanceId) == wanted || Lower(device->view.endpointGuid) == wanted)
            return model.ViewOf(*device);
    return std::nullopt;
}

// ---- The control interface -----------------------------------------------------------------

SoundDeviceId AddSoundDevice(const SoundDeviceDescription& description)
{
    SoundDeviceId id = 0;
    ChangeMachine([&](SoundModel& model, Announcements& announcements) {
        id = AddLocked(model, description, announcements).view.id;
    });
    return id;
}

void RemoveAllSoundDevices()
{
    ChangeMachine([](SoundModel& model, Announcements& announcements) {
        RemoveAllLocked(model, announcements);
        model.remoteSession = false;
    });
}

SoundDeviceId UseDefaultSoundMachine(SoundDeviceId* input)
{
    SoundDeviceId output = 0;
    SoundDeviceId microphone = 0;
    ChangeMachine([&](SoundModel& model, Announcements& announcements) {
        RemoveAllLocked(model, announcements);
        model.remoteSession = false;
        model.directSoundInstalled = true;
        model.coreAudioPresent = true;
        model.stepped = false;
        model.engineWake.notify_all();
        output = AddLocked(model, DefaultOutput(), announcements).view.id;
        SoundDevice& added = AddLocked(model, DefaultInput(), announcements);
        microphone = added.view.id;
        CaptureSource& source = added.source;
        source.kind = CaptureSource::Kind::Loopback;
        source.output = output;
    });
    if (input != nullptr)
        *input = microphone;
    return output;
}

bool PlugSoundDevice(SoundDeviceId device)
{
    return ChangeDevice(device, [](SoundModel& model, SoundDevice& found, Announcements& announcements) {
        return SetPresentLocked(model, found, true, announcements);
    });
}

bool UnplugSoundDevice(SoundDeviceId device)
{
    return ChangeDevice(device, [](SoundModel& model, SoundDevice& found, Announcements& announcements) {
        return SetPresentLocked(model, found, false, announcements);
    });
}

bool RenameSoundDevice(SoundDeviceId device, const std::u16string& name)
{
    return ChangeDevice(device, [&](SoundModel& model, SoundDevice& found, Announcements& announcements) {
        if (found.view.name == name)
            return true;
        found.view.name = name;
        found.view.capsName = CutToCapsName(name);
        announcements.emplace_back(SoundEvent::Rename, model.ViewOf(found));
        return true;
    });
}

bool SetSoundEngineFormat(SoundDeviceId device, DWORD rate, WORD channels)
{
    return ChangeDevice(device, [&](SoundModel& model, SoundDevice& found, Announcements& announcements) {
        if (found.view.engineRate == rate && found.view.engineChannels == channels)
            return true;
        found.view.engineRate = rate;
        found.view.engineChannels = channels;
        announcements.emplace_back(SoundEvent::EngineFormat, model.ViewOf(found));
        return true;
    });
}

bool SetPreferredSoundDevice(SoundDeviceId device)
{
    return ChangeDevice(device, [](SoundModel& model, SoundDevice& found, Announcements& announcements) {
        if (found.hiddenBySession) {
            model.preferredBeforeRemote[DirectionIndex(found.view.direction)] = found.view.id;
            return true;
        }
        SoundDeviceId& preferred = model.preferred[DirectionIndex(found.view.direction)];
        if (preferred == found.view.id)
            return true;
        preferred = found.view.id;
        announcements.emplace_back(SoundEvent::DefaultDevice, model.ViewOf(found));
        return true;
    });
}

bool SetSoundDeviceHeld(SoundDeviceId device, bool held)
{
    return ChangeDevice(device, [&](SoundModel&, SoundDevice& found, Announcements&) {
        found.view.heldExclusively = held;
        return true;
    });
}

void EnterRemoteSession()
{
    ChangeMachine([](SoundModel& model, Announcements& announcements) {
        if (model.remoteSession)
            return;
        // The session sees only its own render device: the local ones go as if unplugged.
        for (const auto& device : model.devices) {
            if (!device->view.present)
                continue;
            SetPresentLocked(model, *device, false, announcements, false);
            device->hiddenBySession = true;
        }
        model.preferredBeforeRemote[0] = model.preferred[0];
        model.preferredBeforeRemote[1] = model.preferred[1];
        model.preferred[0] = model.preferred[1] = 0;
        SoundDeviceDescription remote;
        remote.direction = SoundDirection::Output;
        remote.name = u"Remote Audio";
        remote.interfacePath = std::u16string(kRemoteDesktopPathPrefix) + u"0000#" + kRenderInterfaceClass;
        const SoundDeviceId id = AddLocked(model, remote, announcements).view.id;
        model.remoteDevice = id;
        model.remoteSession = true;
        model.changed.notify_all();
    });
}

void LeaveRemoteSession()
{
    ChangeMachine([](SoundModel& model, Announcements& announcements) {
        if (!model.remoteSession)
            return;
        model.remoteSession = false;
        if (SoundDevice* remote = model.Find(model.remoteDevice)) {
            SetPresentLocked(model, *remote, false, announcements, false);
            // Forgotten, so that the next session brings a new one.
            for (const auto& handle : remote->handles)
                handle->device = 0;
            const SoundDeviceId gone = remote->view.id;
            std::erase_if(model.devices, [&](const auto& device) { return device->view.id == gone; });
        }
        model.remoteDevice = 0;
        model.preferred[0] = model.preferred[1] = 0;
        for (const auto& device : model.devices) {
            if (!device->hiddenBySession)
                continue;
            device->hiddenBySession = false;
            SetPresentLocked(model, *device, true, announcements, false);
        }
        for (const SoundDirection direction : {SoundDirection::Output, SoundDirection::Input}) {
            const std::size_t index = DirectionIndex(direction);
            SoundDevice* before = model.Find(model.preferredBeforeRemote[index]);
            model.preferredBeforeRemote[index] = 0;
            if (before != nullptr && before->view.present) {
                model.preferred[index] = before->view.id;
                announcements.emplace_back(SoundEvent::DefaultDevice, model.ViewOf(*before));
            } else {
                KeepPreferred(model, direction, announcements);
            }
        }
        model.changed.notify_all();
    });
}

void SetDirectSoundInstalled(bool installed)
{
    ChangeMachine([&](SoundModel& model, Announcements&) { model.directSoundInstalled = installed; });
}

void SetCoreAudioPresent(bool present)
{
    ChangeMachine([&](SoundModel& model, Announcements&) { model.coreAudioPresent = present; });
}

SoundMachineView GetSoundMachine()
{
    return SoundSnapshot();
}

std::optional<SoundDeviceView> GetSoundDevice(SoundDeviceId device)
{
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    const SoundDevice* found = model.Find(device);
    if (found == nullptr)
        return std::nullopt;
    return model.ViewOf(*found);
}

void SetSoundClockStepped(bool stepped)
{
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    model.stepped = stepped;
    model.engineWake.notify_all();
}

void AdvanceSoundClock(double milliseconds)
{
    if (!(milliseconds > 0))
        return;
    RequestStep(static_cast<std::uint64_t>(std::llround(milliseconds * kNanosecondsPerMillisecond)), 0, 0);
}

void AdvanceSoundFrames(SoundDeviceId device, std::uint32_t frames)
{
    if (frames == 0)
        return;
    RequestStep(0, device, frames);
}

SoundDeviceState GetSoundDeviceState(SoundDeviceId device)
{
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    SoundDeviceState state;
    const SoundDevice* found = model.Find(device);
    if (found == nullptr)
        return state;
    state.openHandles = found->handles.size();
    for (const auto& handle : found->handles) {
        state.queued += handle->queue.size();
        state.paused = state.paused || handle->paused;
        state.started = state.started || handle->started;
        state.format = handle->openedFormat;
    }
    state.underrunFrames = found->underrunFrames;
    state.overrunFrames = found->overrunFrames;
    state.lateWrites = found->lateWrites;
    return state;
}

bool WaitForQueuedSound(SoundDeviceId device, std::size_t buffers, DWORD timeoutMs)
{
    SoundModel& model = SoundModel::Get();
    std::unique_lock lock(model.lock);
    return model.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const SoundDevice* found = model.Find(device);
        std::size_t queued = 0;
        if (found != nullptr)
            for (const auto& handle : found->handles)
                queued += handle->queue.size();
        return queued >= buffers;
    });
}

bool WaitForSoundFrames(SoundDeviceId device, std::uint64_t frames, DWORD timeoutMs)
{
    SoundModel& model = SoundModel::Get();
    std::unique_lock lock(model.lock);
    return model.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const SoundDevice* found = model.Find(device);
        return found != nullptr && found->framesSinceTake >= frames;
    });
}

PlayedSound TakePlayedSound(SoundDeviceId output)
{
    SoundModel& model = SoundModel::Get();
    std::lock_guard guard(model.lock);
    PlayedSound sound;
    SoundDevice* found = model.Find(output);
    if (found == nullptr)
        return sound;
    sound.rate = found->playedRate;
    for (std::deque<float>& lane : found->played) {
        sound.channels.emplace_back(lane.begin(), lane.end());
        lane.clear();
    }
    found->framesSinceTake = 0;
    return sound;
}

bool SetCaptureLoopback(SoundDeviceId input, SoundDeviceId output)
{
    return ChangeSource(input, [&](SoundModel& model, SoundDevice& device) {
        const SoundDevice* from = model.Find(output);
        if (from == nullptr || from->view.direction != SoundDirection::Output)
            return false;
        device.source = CaptureSource{};
        device.source.kind = CaptureSource::Kind::Loopback;
        device.source.output = output;
        return true;
    });
}

bool SetCaptureFunction(SoundDeviceId input, std::function<float(double seconds, unsigned channel)> source)
{
    if (!source)
        return false;
    return ChangeSource(input, [&](SoundModel&, SoundDevice& device) {
        device.source = CaptureSource{};
        device.source.kind = CaptureSource::Kind::Function;
        device.source.function = std::move(source);
        return true;
    });
}

bool SupplyCaptureSamples(SoundDeviceId input, const std::vector<float>& interleaved, WORD channels)
{
    if (channels == 0)
        return false;
    return ChangeSource(input, [&](SoundModel&, SoundDevice& device) {
        CaptureSource& source = device.source;
        if (source.kind != CaptureSource::Kind::Samples || source.channels != channels) {
            source = CaptureSource{};
            source.kind = CaptureSource::Kind::Samples;
            source.channels = channels;
        }
        source.samples.insert(source.samples.end(), interleaved.begin(),
                              interleaved.end() - static_cast<std::ptrdiff_t>(interleaved.size() % channels));
        return true;
    });
}

bool SetCaptureSilent(SoundDeviceId input)
{
    return ChangeSource(input, [](SoundModel&, SoundDevice& device) {
        device.source = CaptureSource{};
        return true;
    });
}

}  // namespace zelwin32::sim
