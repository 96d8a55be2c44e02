// Message scopes and receivers: the host's side of the manager's message signal.
#include "zelaudiodevice/Messages.h"

#include <exception>

#include <boost/bind/bind.hpp>

#include "AudioDeviceMgrImpl.h"
#include "Trace.h"

namespace zelaudiodevice {
namespace {

using zelcore::utility::String;

constexpr std::uint32_t kChangedMaskBits = 32;

}  // namespace

// ---- ScSignalBeginEnd --------------------------------------------------------------------------

ScSignalBeginEnd::ScSignalBeginEnd(MessageType type) : mType(type)
{
    try {
        SendAudioDeviceMessage(kBeginMessage, type, 0, String());
    } catch (...) {
        // The begin may have been counted (and its hook may have closed the device) before a
        // receiver or the hook raised: the scope ends at once so that nothing stays open.
        if (sAudioDeviceMgr) {
            try {
                sAudioDeviceMgr->SendMessage(kEndMessage, type, 0, String());
            } catch (...) {
            }
        }
        throw;
    }
}

ScSignalBeginEnd::~ScSignalBeginEnd()
{
    // An error raised while the scope ends (a reopening that fails, a receiver that throws) must
    // not end the process: the counts are already right when it arrives here.
    try {
        SendAudioDeviceMessage(kEndMessage, mType, mSucceeded ? 1 : 0, mText);
    } catch (const std::exception& failure) {
        ZEL_TRACE(kTraceLibrary, "Error while a message scope ended: " << failure.what());
    } catch (...) {
        ZEL_TRACE(kTraceLibrary, "Error while a message scope ended");
    }
}

void ScSignalBeginEnd::SignalSuccess(long value, String text)
{
    mSucceeded = true;
    mValue = static_cast<std::int32_t>(value);
    mText = text;
    SendAudioDeviceMessage(kProcessChangeMessage, mType, value, std::move(text));
}

// ---- AudioDeviceMessageReceiver ----------------------------------------------------------------

AudioDeviceMessageReceiver::AudioDeviceMessageReceiver() : AudioDeviceMessageReceiver(true) {}

AudioDeviceMessageReceiver::AudioDeviceMessageReceiver(bool listen) : mListening(listen)
{
    using namespace boost::placeholders;
    mConnection = GetMessageSignal().connect(
        boost::bind(&AudioDeviceMessageReceiver::HandleAudioIOMessage, this, _1, _2, _3, _4), boost::signals2::at_back);
}

AudioDeviceMessageReceiver::~AudioDeviceMessageReceiver() = default;

void AudioDeviceMessageReceiver::OnAudioIOBeginMessage(bool /*outermost*/, MessageType /*type*/, long /*data*/,
                                                       String /*text*/)
{
}

void AudioDeviceMessageReceiver::OnAudioIOEndMessage(bool /*outermost*/, MessageType /*type*/, long /*data*/,
                                                     String /*text*/)
{
}

void AudioDeviceMessageReceiver::OnAudioIOProcessChange(MessageType /*type*/, long /*data*/, String /*text*/) {}

bool AudioDeviceMessageReceiver::HasChanged(MessageType type) const
{
    const std::uint32_t bit = static_cast<std::uint32_t>(type) % kChangedMaskBits;
    return (mChangedMask & (std::uint32_t{1} << bit)) != 0;
}

bool AudioDeviceMessageReceiver::IsListening() const
{
    return mListening;
}

void AudioDeviceMessageReceiver::StartListening()
{
    mListening = true;
}

void AudioDeviceMessageReceiver::StopListening()
{
    mListening = false;
}

void AudioDeviceMessageReceiver::HandleAudioIOMessage(MessageWhat what, MessageType type, long data, String text)
{
    if (!mListening)
        return;
    switch (what) {
    case kBeginMessage:
        if (++mNesting == 1) {
            mChangedMask = 0;
            mOutermostType = type;
            OnAudioIOBeginMessage(true, type, data, std::move(text));
        } else {
            OnAudioIOBeginMessage(false, type, data, std::move(text));
        }
        break;
    case kProcessChangeMessage:
        // Types outside the mask (negative ones included) are not recorded.
        if (static_cast<std::uint32_t>(type) < kChangedMaskBits) {
            mChangedMask |= std::uint32_t{1} << static_cast<std::uint32_t>(type);
            OnAudioIOProcessChange(type, data, std::move(text));
        }
        break;
    case kEndMessage:
        --mNesting;
        OnAudioIOEndMessage(mNesting == 0, type, data, std::move(text));
        break;
    default:
        break;
    }
}

}  // namespace zelaudiodevice
