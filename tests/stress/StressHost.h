#pragma once

// The host of the whole-system tests: COM on the main thread, the library initialized, a tally
// of every message heard, and a tone on the current device that is made again after every device
// change, as a host does. The tone plays on two outputs and the first input is recorded, both
// from the device's I/O callback, which neither allocates nor locks.
//
//     StressHost host;                                   // the default machine, library initialized
//     host.RestoreSettings(kMMEDeviceClassIdentifier, {});
//     host.Play(500);                                    // turns the event loop, follows changes
//     ExpectCleanTone(host.TakePlayed(), 440.0);
//
// Main thread only, unless a member says otherwise.

#include <cstdint>
#include <map>
#include <vector>

#include <boost/function.hpp>

#include "ToneStreams.h"
#include "zelaudiodevice/zelaudiodevice.h"
#include "zelwin32/sim/Control.h"

namespace zelaudiodevice::stress {

namespace sim = zelwin32::sim;
using zelcore::utility::String;

using test::ToneStreams;
inline constexpr double kToneFrequency = ToneStreams::kFrequency;
inline constexpr double kToneAmplitude = ToneStreams::kAmplitude;
/// The ASIO class, which the public headers do not name.
inline constexpr unsigned long kAsioDeviceClassIdentifier = 0x6173696F;  // 'asio'

using AudioDeviceStreamPtr = boost::intrusive_ptr<AudioDeviceStream>;

/// Every message heard, counted by type and kind, with the depth of open scopes.
class MessageTally : public AudioDeviceMessageReceiver {
public:
    struct Counts {
        long begins = 0;
        long changes = 0;
        long ends = 0;
        long failedEnds = 0;  // ends whose scope did not signal success
    };

    Counts Of(MessageType type) const;
    /// Scopes begun and not yet ended, over every type.
    long OpenScopes() const { return mOpen; }
    /// Every type's begins and ends are equal, and no end came before its begin.
    bool Balanced() const { return mOpen == 0 && !mEndWithoutBegin; }
    /// A message ended after which a host makes its streams and callback again; clears the mark.
    bool TakeDeviceChange();
    /// Whether that mark is set, without clearing it.
    bool DeviceChangePending() const { return mDeviceChanged; }
    /// A group change has begun and not yet ended: the current device is a stand-in.
    bool InGroupChange() const;

protected:
    void OnAudioIOBeginMessage(bool outermost, MessageType type, long data, String text) override;
    void OnAudioIOEndMessage(bool outermost, MessageType type, long data, String text) override;
    void OnAudioIOProcessChange(MessageType type, long data, String text) override;

private:
    std::map<MessageType, Counts> mCounts;
    long mOpen = 0;
    bool mEndWithoutBegin = false;
    bool mDeviceChanged = false;
};

/// One host's life on the simulated machine.
class StressHost {
public:
    /// The default machine (`output`/`input` name its devices, whose endpoint GUIDs are the same
    /// in every host's life), the ASIO loopback driver as installed, COM, and the library
    /// initialized, also when COM did not start (ComInitialized tells).
    explicit StressHost(float streamRate = 0.0f);
    /// The tone detached, the library shut down, COM uninitialized.
    ~StressHost();
    StressHost(const StressHost&) = delete;
    StressHost& operator=(const StressHost&) = delete;

    /// SetIOSettings, then the tone attached to what it opened.
    ErrorCode RestoreSettings(const unsigned long& classID, const String& settings);
    /// Turns the event loop for `milliseconds`, making the tone again after every device change.
    void Play(std::uint32_t milliseconds);
    /// Turns the event loop until `done` or the deadline, following device changes; false at the deadline.
    bool PlayUntil(const boost::function<bool()>& done, std::uint32_t timeoutMs);

    /// What the default machine's output played since the last call (its first channel).
    std::vector<float> TakePlayed();
    /// The rate of what TakePlayed gave last (the output's latest open); 0 before.
    double PlayedRate() const { return mPlayedRate; }

    MessageTally& Messages() { return mTally; }
    ToneStreams& Tone() { return mTone; }
    sim::SoundDeviceId Output() const { return mOutput; }
    sim::SoundDeviceId Input() const { return mInput; }
    bool ComInitialized() const { return mComInitialized; }

private:
    void FollowDeviceChanges();

    sim::SoundDeviceId mOutput = 0;
    sim::SoundDeviceId mInput = 0;
    bool mComInitialized = false;  // set, with the library initialized, before the receiver is made
    double mPlayedRate = 0.0;
    MessageTally mTally;
    ToneStreams mTone;
};

}  // namespace zelaudiodevice::stress
