/*
 * Builds the mono, stereo and 5.1 layouts as new vectors returned by value, each from a list of
 * labels whose order becomes the order of the channels.
 */
#include "zelmediatypes/AudioChannelLayout.h"

#include <initializer_list>

namespace zelmediatypes {
namespace {

AudioChannelLayout MakeLayout(std::initializer_list<AudioChannelLabel> labels)
{
    AudioChannelLayout layout;
    layout.reserve(labels.size());
    for (const AudioChannelLabel label : labels)
        layout.emplace_back(label);
    return layout;
}

}  // namespace

AudioChannelLayout CreateMonoChannelLayout()
{
    return MakeLayout({kAudioChannelLabel_Left});
}

AudioChannelLayout CreateStereoChannelLayout()
{
    return MakeLayout({kAudioChannelLabel_Left, kAudioChannelLabel_Right});
}

AudioChannelLayout CreateBroadcast51ChannelLayout()
{
    // The position in this list is the channel's index: LFE is at 3, the surrounds at 4 and 5.
    return MakeLayout({kAudioChannelLabel_Left, kAudioChannelLabel_Right, kAudioChannelLabel_Center,
                       kAudioChannelLabel_LFE, kAudioChannelLabel_LeftSurround, kAudioChannelLabel_RightSurround});
}

}  // namespace zelmediatypes
