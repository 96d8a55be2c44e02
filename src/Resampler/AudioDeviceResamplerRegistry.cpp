/*
 * Keeps the list of resampler creators and makes resamplers from the one that is selected.
 * Registrars add creators through the single instance; CreateResampler then walks the list in
 * registration order and uses the first match. The selection is atomic but the list has no lock,
 * so registration must be over before other threads create resamplers.
 */
#include "Resampler/AudioDeviceResamplerRegistry.h"

#include "Contract.h"
#include "zelcore/Config.h"

namespace zelaudiodevice {

AudioDeviceResamplerCreatorBase::AudioDeviceResamplerCreatorBase(bool isDefault, unsigned long id, const char* nameKey)
    : mIsDefault(isDefault), mID(static_cast<std::uint32_t>(id)), mNameKey(nameKey)
{
}

AudioDeviceResamplerCreatorBase::~AudioDeviceResamplerCreatorBase() = default;

bool AudioDeviceResamplerCreatorBase::IsDefault() const
{
    return mIsDefault;
}

unsigned long AudioDeviceResamplerCreatorBase::GetID() const
{
    return mID;
}

zelcore::utility::String AudioDeviceResamplerCreatorBase::GetDisplayName() const
{
    return zelcore::config::Localizer::Get().Localize(mNameKey);
}

const char* AudioDeviceResamplerCreatorBase::GetNameKey() const
{
    return mNameKey;
}

AudioDeviceResamplerRegistry* AudioDeviceResamplerRegistry::GetInstance()
{
    // Made by the first registration, whichever file it comes from.
    static AudioDeviceResamplerRegistry instance;
    return &instance;
}

void AudioDeviceResamplerRegistry::Register(AudioDeviceResamplerCreatorBase* creator)
{
    // Only the pointer is stored, so the creator must live as long as the registry is used.
    mRegistryEntries.push_back(creator);
}

AudioDeviceResamplerPtr AudioDeviceResamplerRegistry::CreateResampler(unsigned long maxInputFrames, float inputRate,
                                                                      float outputRate)
{
    ZEL_CONTRACT(mRegistryEntries.size() > 0);
    // Tested first because the resampler's constructor demands the same by contract; here unusable
    // figures give null instead.
    if (!AudioDeviceResamplerBase::CanConvert(maxInputFrames, inputRate, outputRate))
        return nullptr;
    const std::uint32_t selected = mSelectedID.load(std::memory_order_relaxed);
    for (AudioDeviceResamplerCreatorBase* creator : mRegistryEntries) {
        // A selection of 0 means none was made, and the first default creator is taken. A nonzero
        // id that no creator has gives null, not the default.
        const bool chosen = selected != 0 ? creator->GetID() == selected : creator->IsDefault();
        if (chosen)
            return AudioDeviceResamplerPtr(creator->Create(maxInputFrames, inputRate, outputRate));
    }
    return nullptr;
}

void AudioDeviceResamplerRegistry::SetSelectedResamplerID(unsigned long id)
{
    mSelectedID.store(static_cast<std::uint32_t>(id), std::memory_order_relaxed);
}

AudioDeviceResamplerRegistrar::AudioDeviceResamplerRegistrar(AudioDeviceResamplerCreatorBase* creator)
{
    AudioDeviceResamplerRegistry::GetInstance()->Register(creator);
}

}  // namespace zelaudiodevice
