#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <boost/noncopyable.hpp>

#include "Resampler/AudioDeviceResamplerBase.h"
#include "zelcore/String.h"

namespace zelaudiodevice {

/// A resampler identifier from its four characters, the first in the most significant byte.
constexpr std::uint32_t MakeResamplerID(const char (&code)[5])
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr std::uint32_t kLinearResamplerID = MakeResamplerID("lin ");
inline constexpr std::uint32_t kSincResamplerGoodID = MakeResamplerID("sin1");
inline constexpr std::uint32_t kSincResamplerBetterID = MakeResamplerID("sin2");
inline constexpr std::uint32_t kSincResamplerBestID = MakeResamplerID("sin3");

/// Makes resamplers of one kind. Creators are made during static initialisation and live until
/// the process ends; after that they are only read, from any thread.
class AudioDeviceResamplerCreatorBase : private boost::noncopyable {
public:
    /// `nameKey` is a localization key that outlives the creator (a literal).
    AudioDeviceResamplerCreatorBase(bool isDefault, unsigned long id, const char* nameKey);
    virtual ~AudioDeviceResamplerCreatorBase();

    /// Whether the registry picks this creator while no resampler is selected.
    virtual bool IsDefault() const;
    /// The four-character code.
    virtual unsigned long GetID() const;
    /// The name key resolved by the localizer.
    virtual zelcore::utility::String GetDisplayName() const;
    /// A new resampler, not yet primed, that nobody holds yet.
    virtual AudioDeviceResamplerBase* Create(unsigned long maxInputFrames, float inputRate, float outputRate) = 0;
    virtual const char* GetNameKey() const;

private:
    bool mIsDefault;
    std::uint32_t mID;
    const char* mNameKey;
};

/// Creates `Resampler`(maxInputFrames, inputRate, outputRate).
template <class Resampler, bool IsDefaultCreator>
class AudioDeviceResamplerCreator : public AudioDeviceResamplerCreatorBase {
public:
    AudioDeviceResamplerCreator(unsigned long id, const char* nameKey)
        : AudioDeviceResamplerCreatorBase(IsDefaultCreator, id, nameKey)
    {
    }

    AudioDeviceResamplerBase* Create(unsigned long maxInputFrames, float inputRate, float outputRate) override
    {
        return new Resampler(maxInputFrames, inputRate, outputRate);
    }
};

/// Creates `Resampler`(maxInputFrames, inputRate, outputRate) and gives its engine the filter
/// length that `Resampler::FilterLengthForQuality` assigns to `Quality`.
template <class Resampler, bool IsDefaultCreator, long Quality>
class AudioDeviceResamplerCreatorWithQuality : public AudioDeviceResamplerCreatorBase {
public:
    AudioDeviceResamplerCreatorWithQuality(unsigned long id, const char* nameKey)
        : AudioDeviceResamplerCreatorBase(IsDefaultCreator, id, nameKey)
    {
    }

    AudioDeviceResamplerBase* Create(unsigned long maxInputFrames, float inputRate, float outputRate) override
    {
        auto* resampler = new Resampler(maxInputFrames, inputRate, outputRate);
        resampler->GetEngine().SetFilterLength(Resampler::FilterLengthForQuality(Quality));
        return resampler;
    }
};

/// The creators in registration order and the user's choice among them. Registration happens
/// during static initialisation, before any thread of the library exists; CreateResampler and
/// SetSelectedResamplerID run on the host's threads without a lock (the selection is changed from
/// the console, on the main thread).
class AudioDeviceResamplerRegistry : private boost::noncopyable {
public:
    using Entries = std::vector<AudioDeviceResamplerCreatorBase*>;
    using Iterator = Entries::const_iterator;

    /// The library's registry, made on first use and destroyed at process exit.
    static AudioDeviceResamplerRegistry* GetInstance();

    /// A registry of its own, empty; the library's is GetInstance.
    AudioDeviceResamplerRegistry() = default;

    /// Appends a creator, which must outlive the registry. The registry never deletes it.
    void Register(AudioDeviceResamplerCreatorBase* creator);

    /// A new resampler from the selected creator, or while nothing is selected from the first
    /// default one. Null when no creator matches (an unknown selection does not fall back to the
    /// default), and for figures that no resampler can serve (AudioDeviceResamplerBase::CanConvert).
    /// An empty registry is a contract failure.
    AudioDeviceResamplerPtr CreateResampler(unsigned long maxInputFrames, float inputRate, float outputRate);

    /// Chooses the creator by its identifier for resamplers made from now on; 0 returns to the default.
    void SetSelectedResamplerID(unsigned long id);

    /// The creators in registration order.
    Iterator Begin() const { return mRegistryEntries.begin(); }
    Iterator End() const { return mRegistryEntries.end(); }

private:
    Entries mRegistryEntries;
    std::atomic<std::uint32_t> mSelectedID{0};  // 0: the default; written by the console, read by stream set-up
};

/// Registers a creator with the library's registry when constructed: one static object per
/// creator, defined in the file that fixes the order of the library's registrations.
class AudioDeviceResamplerRegistrar : private boost::noncopyable {
public:
    explicit AudioDeviceResamplerRegistrar(AudioDeviceResamplerCreatorBase* creator);
};

}  // namespace zelaudiodevice
