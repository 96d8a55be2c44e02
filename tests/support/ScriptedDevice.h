#pragma once

// A device class of the tests, 'test', over a machine that the test describes and clocks:
//
//     ScriptedMachine machine;
//     machine.AddDevice(u"A", 2, 2);
//     Initialize();
//     SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A");
//     machine.Step(u"A");  // one hardware block: capture, the host's callback, render
//
// The class is registered once per test program, at the end of the class registry, and each
// class made by Initialize describes the newest ScriptedMachine. Its devices take their channels,
// lists and failures from the machine when they open; audio moves only when the test steps a
// device (Step) or lets a thread of the machine step it (Run).

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/function.hpp>
#include <gtest/gtest.h>

#include "AudioDevice.h"
#include "AudioDeviceClass.h"
#include "zelcore/String.h"

namespace zelaudiodevice::test {

using zelcore::utility::String;

/// The four-character code of the test class: 'test'.
inline constexpr unsigned long kScriptedClassID = 0x74657374;

/// What a device captures: the sample of `channel` at hardware frame `frame`.
using InputSignal = boost::function<float(std::int64_t frame, long channel)>;

/// The numbered ramp that devices capture unless told otherwise: a distinct non-zero sample for
/// every frame of up to eight channels (it repeats after 2^20 frames), exactly representable and
/// inside every ring's range, so that a test can tell which frame it is looking at.
float RampSample(std::int64_t frame, long channel);

/// Passes when `played` is silence followed by an unbroken stretch of `channel`'s ramp that runs
/// to its end and holds at least `minFrames` frames: no frame lost, repeated or out of order.
::testing::AssertionResult IsUnbrokenRamp(const std::vector<float>& played, long channel, std::int64_t minFrames);

/// The hardware of the test class. Its list and its devices belong to the test's thread, except
/// what Run's threads do; every member may be called while they run.
class ScriptedMachine {
public:
    /// Makes this the machine of the classes that later Initialize calls create; `isDefault`
    /// marks those classes as the default class. On the simulated machine it also removes the
    /// wave devices and the ASIO drivers, so that the scripted devices are the only hardware.
    explicit ScriptedMachine(bool isDefault = false);
    /// Stops the threads of Run, and gives the simulated machine its default hardware back.
    /// Classes and devices still alive then keep the machine's state.
    ~ScriptedMachine();
    ScriptedMachine(const ScriptedMachine&) = delete;
    ScriptedMachine& operator=(const ScriptedMachine&) = delete;

    // ---- The device list, as the class lists it -------------------------------------------------
    // A new device is named after its UID, offers the block sizes 64 to 2048 and the rates 44100,
    // 48000 and 96000 at a nominal 48000 Hz, and opens and starts without fault. Changes reach a
    // device when it next opens; HandleDeviceListChange reports that the list changed.

    void AddDevice(const String& uid, long inputs, long outputs);
    void RemoveDevice(const String& uid);
    void RenameDevice(const String& uid, const String& name);
    void SetChannels(const String& uid, long inputs, long outputs);
    void SetBlockSizes(const String& uid, const std::vector<long>& sizes);
    void SetSampleRates(const String& uid, const std::vector<float>& rates);
    void SetNominalSampleRate(const String& uid, float rate);
    /// Channel names that the device gives in place of the base's "name n"; they may be fewer
    /// than its channels.
    void SetChannelNames(const String& uid, bool isInput, const std::vector<String>& names);
    void SetLatency(const String& uid, bool isInput, long frames);
    /// Open or Start answers `code` (kNoError: works again).
    void FailOpen(const String& uid, ErrorCode code);
    void FailStart(const String& uid, ErrorCode code);
    /// What the device captures from its next block on; an empty signal restores the ramp.
    void SetInputSignal(const String& uid, const InputSignal& signal);
    /// What the class's LoadDefaultDevice selects (the first input and output devices when unset).
    void SetPreferredDevices(const String& inputUID, const String& outputUID, bool inputIsMaster);
    /// What the class's GetIOSettings answers, and the last string it was handed.
    void SetClassSettings(const String& settings);
    String GetReceivedSettings() const;
    /// Sends a class message from the live class, on the calling thread.
    void SendClassMessage(AudioDeviceClass::MessageType type = AudioDeviceClass::kDeviceListChanged, long value = 0,
                          const String& text = String());

    // ---- The open devices -------------------------------------------------------------------------

    /// The newest open device of `uid`, null when none. Test thread.
    AudioDevicePtr GetDevice(const String& uid) const;
    bool IsOpen(const String& uid) const;
    /// How many times a device of `uid` opened successfully.
    long GetOpenCount(const String& uid) const;
    /// Marks the open device dead: it stops running blocks and answers IsWorking false.
    void MarkDead(const String& uid);
    /// The open device sends a message, on the calling thread.
    void Notify(const String& uid, AudioDevice::MessageWhat what, AudioDevice::MessageType type, long value);
    /// The open device sends a message at the start of its next block, on the thread that runs it.
    void NotifyFromAudioThread(const String& uid, AudioDevice::MessageWhat what, AudioDevice::MessageType type,
                               long value);
    /// The open device changes its rate as hardware would: begin, the new rate, end.
    void ReportSampleRateChange(const String& uid, float rate);
    /// The open device changes its channel counts as hardware would: begin, the change, end.
    void ReportChannelChange(const String& uid, long inputs, long outputs);

    // ---- The clock --------------------------------------------------------------------------------
    // One block of a device: it captures a block of its signal into its input rings, services the
    // host's callback (ServiceIOCallback with its block size) and renders its output rings into
    // what it played. A block skipped for a busy device lock or a suspension still passes in the
    // hardware: its input frames are lost and it plays silence.

    /// One block of every open, running device, in the order of the list; answers how many ran.
    long Step();
    /// One block of the open device of `uid`, time-stamped now; false when it is not open and
    /// running, is dead, is being run on another thread, or skipped the block.
    bool Step(const String& uid);
    /// The same with the time stamp and priming flag given; a priming block runs on a device
    /// that is open but not started yet, as a wave output fills its buffers before it starts.
    bool Step(const String& uid, std::uint64_t tick, bool priming);
    /// Steps the open device of `uid` on a thread of the machine, one block per `period`, until
    /// StopRunning; it follows the device from instance to instance as it is reopened.
    void Run(const String& uid, std::chrono::microseconds period = std::chrono::milliseconds(1));
    /// Waits for the thread's block in progress and ends it.
    void StopRunning(const String& uid);

    // ---- What the devices did ---------------------------------------------------------------------

    /// What `uid` rendered on `channel` since the last ClearPlayed, over all its instances.
    std::vector<float> GetPlayed(const String& uid, long channel) const;
    void ClearPlayed(const String& uid);
    /// Whether rendered samples are kept (they are unless switched off: a benchmark switches
    /// them off so that a block allocates nothing).
    void KeepPlayed(const String& uid, bool keep);
    /// Frames of signal that `uid`'s hardware has produced, skipped blocks included.
    std::int64_t GetCapturedFrames(const String& uid) const;
    /// Blocks that ran and blocks that were skipped.
    long GetBlocksRun(const String& uid) const;
    long GetBlocksSkipped(const String& uid) const;

    struct State;

private:
    std::shared_ptr<State> mState;
};

/// A host that copies its input to its output: on the current device it makes an input and an
/// output stream over the first `channels` channels (identity maps, the device's rate) and a
/// callback that moves what both sides allow. Test thread; the callback runs on the audio thread.
/// It holds the device: end it before the device is replaced, or the manager waits for it.
class PassThroughHost {
public:
    explicit PassThroughHost(long channels = 2);
    /// Removes the callback and destroys the streams.
    ~PassThroughHost();
    PassThroughHost(const PassThroughHost&) = delete;
    PassThroughHost& operator=(const PassThroughHost&) = delete;

    /// Both streams were made.
    bool IsConnected() const;
    /// Callback calls with process true so far.
    long GetCalls() const;

private:
    struct Shared;
    std::shared_ptr<Shared> mShared;
};

}  // namespace zelaudiodevice::test
