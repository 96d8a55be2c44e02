/*
 * Checks how the resampler registry picks a creator and when it refuses to make a resampler. Some
 * tests use the library's shared registry, whose selection outlives a test and is therefore put
 * back by a guard; others fill a local registry with counting creators or leave it empty. An
 * unknown selection or an impossible conversion gives a null pointer, while a registry without
 * creators throws.
 */
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Resampler/AudioDeviceLinearResampler.h"
#include "Resampler/AudioDeviceResamplerRegistry.h"
#include "Resampler/AudioDeviceSincResampler.h"
#include "zelcore/Config.h"

namespace zelaudiodevice {
namespace {

constexpr unsigned long kBlock = 512;
constexpr unsigned long kUnknownID = MakeResamplerID("none");

// Puts the library registry's selection back when a test ends.
class SelectionGuard {
public:
    // The destructor also runs when a failed assertion returns early. A selection of 0 means none,
    // which brings back the default creator for later tests in the same process.
    ~SelectionGuard() { AudioDeviceResamplerRegistry::GetInstance()->SetSelectedResamplerID(0); }
};

// The filter length of a sinc resampler, 0 for a linear one, -1 for none.
long KindOf(const AudioDeviceResamplerPtr& resampler)
{
    if (!resampler)
        return -1;
    if (auto* sinc = dynamic_cast<AudioDeviceSincResampler*>(resampler.get()))
        return sinc->GetEngine().GetFilterLength();
    // A resampler of neither type gives -2, which no case expects, so a new kind cannot pass for a
    // known one.
    return dynamic_cast<AudioDeviceLinearResampler*>(resampler.get()) != nullptr ? 0 : -2;
}

TEST(ResamplerRegistry, HoldsTheFourCreatorsInRegistrationOrder)
{
    struct Expected {
        unsigned long id;
        bool isDefault;
        const char* name;
    };
    const Expected expected[] = {
        {0x6C696E20, false, "Linear Interpolator"},
        {0x73696E31, true, "Sinc Interpolator Good"},
        {0x73696E32, false, "Sinc Interpolator Better"},
        {0x73696E33, false, "Sinc Interpolator Best"},
    };
    const AudioDeviceResamplerRegistry* registry = AudioDeviceResamplerRegistry::GetInstance();
    // Must stop the test on a mismatch: the loop below advances the iterator once per expected
    // entry and does not look at End().
    ASSERT_EQ(registry->End() - registry->Begin(), 4);
    auto creator = registry->Begin();
    for (const Expected& entry : expected) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ((*creator)->GetID(), entry.id);
        EXPECT_EQ((*creator)->IsDefault(), entry.isDefault);
        EXPECT_EQ(zelcore::utility::UTF16to8((*creator)->GetDisplayName()), entry.name);
        // The name key is searched for an equals sign followed by the English name, so other text
        // may surround that pair.
        EXPECT_NE(std::string((*creator)->GetNameKey()).find(std::string("=") + entry.name), std::string::npos);
        ++creator;
    }
}

TEST(ResamplerRegistry, MakesTheSelectedKindAndNothingForAnUnknownSelection)
{
    SelectionGuard guard;
    AudioDeviceResamplerRegistry* registry = AudioDeviceResamplerRegistry::GetInstance();
    struct Case {
        unsigned long selected;
        long kind;  // as KindOf
    };
    // The cases run in order on one registry, and each selection replaces the one before. The
    // closing 0 shows that a selection can be cleared again after others were made.
    const Case cases[] = {
        {0, 29},                  // nothing selected: the default, 'sin1'
        {kLinearResamplerID, 0},  //
        {kUnknownID, -1},         // no fall-back to the default
        {kSincResamplerBestID, 1029},
        {kSincResamplerBetterID, 529},
        {0, 29},  // back to the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        registry->SetSelectedResamplerID(c.selected);
        const AudioDeviceResamplerPtr resampler = registry->CreateResampler(kBlock, 44100.0f, 48000.0f);
        EXPECT_EQ(KindOf(resampler), c.kind);
        if (resampler) {
            EXPECT_EQ(resampler->GetInputRate(), 44100.0f);
            EXPECT_EQ(resampler->GetOutputRate(), 48000.0f);
            EXPECT_EQ(resampler->GetMaxInputFrames(), 512);
            // The returned pointer is the only owner: the registry keeps no reference, and the
            // creator's raw pointer is not counted twice.
            EXPECT_EQ(resampler->GetRefCount(), 1);
        }
    }
}

// Counts what it makes; the registry's rule is about which creator it asks.
class CountingCreator : public AudioDeviceResamplerCreatorBase {
public:
    CountingCreator(bool isDefault, unsigned long id) : AudioDeviceResamplerCreatorBase(isDefault, id, "Counting") {}
    AudioDeviceResamplerBase* Create(unsigned long maxInputFrames, float inputRate, float outputRate) override
    {
        ++created;
        // Ownership goes to the caller through the raw pointer; the registry's smart pointer takes
        // it over and frees the resampler when the test's temporary goes away.
        return new AudioDeviceLinearResampler(maxInputFrames, inputRate, outputRate);
    }
    int created = 0;
};

TEST(ResamplerRegistry, AsksTheFirstMatchingCreatorInRegistrationOrder)
{
    // The creators are declared before the registry, so they are destroyed after it. The
    // identifiers overlap on purpose: plain and secondDefault share one, and two of the three are
    // defaults. With nothing selected the search must pass over plain and stop at firstDefault;
    // with the shared identifier it must stop at plain.
    CountingCreator plain(false, MakeResamplerID("aaaa"));
    CountingCreator firstDefault(true, MakeResamplerID("bbbb"));
    CountingCreator secondDefault(true, MakeResamplerID("aaaa"));
    AudioDeviceResamplerRegistry registry;
    for (CountingCreator* creator : {&plain, &firstDefault, &secondDefault})
        registry.Register(creator);

    EXPECT_TRUE(registry.CreateResampler(kBlock, 48000.0f, 44100.0f));
    EXPECT_EQ(firstDefault.created, 1) << "the first default";
    registry.SetSelectedResamplerID(MakeResamplerID("aaaa"));
    EXPECT_TRUE(registry.CreateResampler(kBlock, 48000.0f, 44100.0f));
    EXPECT_EQ(plain.created, 1) << "the first with the identifier, default or not";
    EXPECT_EQ(secondDefault.created, 0);
}

TEST(ResamplerRegistry, MakesNothingWhoseOutputForOneBlockWouldPassTheLargestRing)
{
    struct Case {
        unsigned long block;
        float inputRate, outputRate;
        bool convertible;
    };
    // NaN makes every ordered comparison false, so a check that only rejects rates at or below
    // zero would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The accepted extremes produce about 8192 x 32 = 262144 frames for a block. The 0.5 Hz case
    // would produce 512 x 96000 = 49152000 frames, at four bytes each about 197 MB, although the
    // count itself fits an integer.
    const Case cases[] = {
        {512, 48000.0f, 44100.0f, true},
        {8192, 6000.0f, 192000.0f, true},  // the widest standard ratios at the largest standard block
        {8192, 192000.0f, 6000.0f, true},
        {512, 0.01f, 48000.0f, false},  // one block would convert into more than 32 bits count
        {512, 0.5f, 48000.0f, false},   // within 32 bits, but 200 MB for one channel
        {512, 48000.0f, 1e12f, false},  // an input stream's host far above its device
        {512, 1e19f, 96000.0f, false},  // an output stream's host beyond the whole hertz of 64 bits
        {512, 4e9f, 192000.0f, false},  // beyond 32 bits
        {512, 0.0f, 48000.0f, false},
        {512, nan, 48000.0f, false},
        {1UL << 25, 48000.0f, 48000.0f, false},  // a block beyond the largest ring
    };
    const SelectionGuard guard;
    AudioDeviceResamplerRegistry* const registry = AudioDeviceResamplerRegistry::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.block << " frames from " << c.inputRate << " to " << c.outputRate);
        EXPECT_EQ(AudioDeviceResamplerBase::CanConvert(c.block, c.inputRate, c.outputRate), c.convertible);
        // Both paths are asked, the default sinc creator (0) and the linear one, since each has to
        // respect the same limit.
        for (const std::uint32_t id : {std::uint32_t{0}, kLinearResamplerID}) {
            registry->SetSelectedResamplerID(id);
            EXPECT_EQ(static_cast<bool>(registry->CreateResampler(c.block, c.inputRate, c.outputRate)), c.convertible);
        }
        // The registry answers an impossible conversion with null, but a constructor has no such
        // way out and throws.
        if (!c.convertible) {
            EXPECT_THROW(AudioDeviceLinearResampler(c.block, c.inputRate, c.outputRate), zelcore::config::Error);
        }
    }
}

TEST(ResamplerRegistry, ARegistryWithoutCreatorsIsAContractFailure)
{
    AudioDeviceResamplerRegistry registry;
    // Having nobody to ask is a setup error and throws, unlike an unknown identifier among
    // registered creators, which gives null.
    EXPECT_THROW(registry.CreateResampler(kBlock, 48000.0f, 44100.0f), zelcore::config::Error);
}

}  // namespace
}  // namespace zelaudiodevice
