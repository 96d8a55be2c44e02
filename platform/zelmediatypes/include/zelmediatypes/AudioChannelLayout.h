#pragma once

#include <cstdint>
#include <vector>

#include "zelmediatypes/Export.h"

namespace zelmediatypes {

/// Speaker positions. The values from 100 on name the channels of the common layouts; -1 is a
/// channel with no position.
enum AudioChannelLabel : std::int32_t {
    kAudioChannelLabel_Unknown = -1,
    kAudioChannelLabel_Left = 100,
    kAudioChannelLabel_Right = 101,
    kAudioChannelLabel_Center = 102,
    kAudioChannelLabel_LFE = 103,
    kAudioChannelLabel_LeftSurround = 104,
    kAudioChannelLabel_RightSurround = 105,
    kAudioChannelLabel_CenterSurround = 106,
    kAudioChannelLabel_LeftCenter = 107,
    kAudioChannelLabel_RightCenter = 108,
    kAudioChannelLabel_LeftSurroundDirect = 109,
    kAudioChannelLabel_RightSurroundDirect = 110,
    kAudioChannelLabel_TopCenterSurround = 111,
    kAudioChannelLabel_VerticalHeightLeft = 112,
    kAudioChannelLabel_VerticalHeightCenter = 113,
    kAudioChannelLabel_VerticalHeightRight = 114,
    kAudioChannelLabel_TopBackLeft = 115,
    kAudioChannelLabel_TopBackCenter = 116,
    kAudioChannelLabel_TopBackRight = 117,
    kAudioChannelLabel_RearSurroundLeft = 118,
    kAudioChannelLabel_RearSurroundRight = 119,
    kAudioChannelLabel_Discrete_0 = 127,  // 127 to 137: channels without a speaker position
    kAudioChannelLabel_Discrete_10 = 137,
};

/// One channel of a layout: a 32-bit record holding its label, compared by the label's value.
class AudioChannelDescription {
public:
    constexpr AudioChannelDescription() noexcept = default;
    constexpr explicit AudioChannelDescription(AudioChannelLabel label) noexcept : mLabel(label) {}
    constexpr AudioChannelLabel GetLabel() const noexcept { return mLabel; }
    constexpr void SetLabel(AudioChannelLabel label) noexcept { mLabel = label; }
    constexpr bool operator==(const AudioChannelDescription& other) const noexcept { return mLabel == other.mLabel; }

private:
    AudioChannelLabel mLabel = kAudioChannelLabel_Unknown;
};
static_assert(sizeof(AudioChannelDescription) == 4);

using AudioChannelLayout = std::vector<AudioChannelDescription>;

/// Left.
ZELMEDIATYPES_API AudioChannelLayout CreateMonoChannelLayout();
/// Left, right.
ZELMEDIATYPES_API AudioChannelLayout CreateStereoChannelLayout();
/// Left, right, centre, LFE, left surround, right surround.
ZELMEDIATYPES_API AudioChannelLayout CreateBroadcast51ChannelLayout();

}  // namespace zelmediatypes
