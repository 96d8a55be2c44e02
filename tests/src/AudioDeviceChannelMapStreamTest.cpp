#include <algorithm>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "AudioDeviceChannelMapStream.h"
#include "Resampler/AudioDeviceResamplerRegistry.h"

namespace zelaudiodevice {
namespace {

using StreamPtr = boost::intrusive_ptr<AudioDeviceChannelMapStream>;

constexpr bool kInput = true;
constexpr bool kOutput = false;
constexpr long kDeviceBitDepth = 24;
constexpr std::uint32_t kCountingResamplerID = MakeResamplerID("tst ");
constexpr std::uint32_t kMissingResamplerID = MakeResamplerID("none");

// Passes samples through unchanged; remembers whether it was primed.
class CountingResampler : public AudioDeviceResamplerBase {
public:
    CountingResampler(unsigned long maxInputFrames, float inputRate, float outputRate)
        : AudioDeviceResamplerBase(maxInputFrames, inputRate, outputRate)
    {
    }
    long GetLatency() override { return 7; }
    void Reset() override {}
    void Prime() override { primed = true; }
    long Process(const float* in, float* out, long inFrames) override
    {
        const std::lock_guard<boost::mutex> lock(GetMutex());
        std::copy(in, in + inFrames, out);
        return inFrames;
    }

    bool primed = false;
};

class CountingCreator : public AudioDeviceResamplerCreatorBase {
public:
    CountingCreator() : AudioDeviceResamplerCreatorBase(false, kCountingResamplerID, "$$$/test/Counting=Counting") {}
    AudioDeviceResamplerBase* Create(unsigned long maxInputFrames, float inputRate, float outputRate) override
    {
        ++created;
        return new CountingResampler(maxInputFrames, inputRate, outputRate);
    }

    int created = 0;
};

// Registered once with the library's registry; the fixture selects it for each test.
CountingCreator& TheCountingCreator()
{
    static CountingCreator* const creator = [] {
        auto* made = new CountingCreator();
        AudioDeviceResamplerRegistry::GetInstance()->Register(made);
        return made;
    }();
    return *creator;
}

class ChannelMapStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TheCountingCreator().created = 0;
        AudioDeviceResamplerRegistry::GetInstance()->SetSelectedResamplerID(kCountingResamplerID);
    }
    void TearDown() override { AudioDeviceResamplerRegistry::GetInstance()->SetSelectedResamplerID(0); }

    static int Created() { return TheCountingCreator().created; }

    // A stream attached to rings as a device attaches them: one new ring per channel.
    static StreamPtr AttachedStream(bool isInput, long channels, float hostRate, float deviceRate, long blockSize,
                                    long bufferSize = 2048)
    {
        StreamPtr stream(new AudioDeviceChannelMapStream(isInput, ChannelMap::CreateDefaultChannelMap(channels),
                                                         hostRate, deviceRate, blockSize, bufferSize));
        AudioDeviceChannelMapStream::PhysicalStreams rings;
        for (long channel = 0; channel < channels; ++channel) {
            AudioDevicePhysicalStreamPtr ring(new AudioDevicePhysicalStream());
            ring->Initialize(isInput, bufferSize, kDeviceBitDepth);
            ring->AddUser();
            rings.push_back(ring);
        }
        stream->SetPhysicalStreams(rings);
        return stream;
    }
};

// The window of a ring's meter, found by writing silence until it reports.
long MeterWindowOf(AudioDevicePhysicalStream& ring)
{
    ring.Reset();
    ring.EnableMetering(true);
    const float silence = 0.0f;
    for (long frames = 1; frames <= 4096; ++frames) {
        ring.Write(&silence, 1, 1);
        ring.AdvanceRead(1);
        if (ring.GetMeter(nullptr, nullptr))
            return frames;
    }
    return -1;
}

// ---- Channel counts and routing to the rings ---------------------------------------------------

TEST_F(ChannelMapStreamTest, ACallWithTheWrongChannelCountTouchesNothing)
{
    const StreamPtr stream = AttachedStream(kInput, 2, 0.0f, 48000.0f, 512);
    const float frames[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    for (const AudioDevicePhysicalStreamPtr& ring : stream->GetPhysicalStreams())
        ring->Write(frames, 1, 4);

    std::vector<float> left(4, 9.0f);
    float* one[] = {left.data()};
    EXPECT_EQ(stream->ReadAudio(one, 1, 4, false), 0);
    EXPECT_EQ(left, std::vector<float>(4, 9.0f));
    EXPECT_EQ(stream->ReadAudio(nullptr, 0, 4, false), 0);

    StreamRegion regions[1] = {{left.data(), 99, nullptr, 0}};
    stream->GetReadRegions(regions, 1, 4);
    EXPECT_EQ(regions[0].frames1, 99);
    stream->WriteAudio(one, 1, 4);
    EXPECT_EQ(stream->GetReadableFrames(), 4);
}

TEST_F(ChannelMapStreamTest, EachHostChannelMovesThroughItsOwnRing)
{
    const StreamPtr output = AttachedStream(kOutput, 2, 0.0f, 48000.0f, 512);
    std::vector<float> left = {0.125f, 0.25f, 0.375f};
    std::vector<float> right = {-0.125f, -0.25f, -0.375f};
    float* buffers[] = {left.data(), right.data()};
    EXPECT_EQ(output->GetWritableFrames(), 2047);
    output->WriteAudio(buffers, 2, 3);
    EXPECT_EQ(output->GetWritableFrames(), 2044);

    StreamRegion regions[2];
    output->GetReadRegions(regions, 2, 10);
    ASSERT_EQ(regions[0].frames1, 3);
    EXPECT_EQ(regions[0].data1[2], 0.375f);
    EXPECT_EQ(regions[1].data1[2], -0.375f);

    float peeked[3];
    EXPECT_EQ(output->ReadChannel(peeked, 1, 3, false), 3);
    EXPECT_EQ(peeked[0], -0.125f);
    EXPECT_EQ(output->ReadChannel(peeked, 2, 3, true), 0);
    EXPECT_EQ(output->ReadChannel(peeked, -1, 3, true), 0);
    output->AdvanceRead(2);
    EXPECT_EQ(output->GetReadableFrames(), 1);

    std::vector<float> outLeft(4, 0.5f);
    std::vector<float> outRight(4, 0.5f);
    float* outs[] = {outLeft.data(), outRight.data()};
    EXPECT_EQ(output->ReadAudio(outs, 2, 4, true), 1);
    EXPECT_EQ(outLeft, (std::vector<float>{0.875f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(outRight, (std::vector<float>{0.125f, 0.5f, 0.5f, 0.5f}));

    output->GetWriteRegions(regions, 2, 2);
    regions[0].data1[0] = 7.0f;
    regions[1].data1[0] = 8.0f;
    output->AdvanceWrite(1);
    EXPECT_EQ(output->GetReadableFrames(), 1);
    output->Reset();
    EXPECT_EQ(output->GetReadableFrames(), 0);
}

// ---- Device format: resamplers and meter windows --------------------------------------------------

TEST_F(ChannelMapStreamTest, AStreamThatFollowsTheDeviceGetsNoResamplers)
{
    const StreamPtr stream = AttachedStream(kInput, 2, 0.0f, 48000.0f, 512);
    EXPECT_TRUE(stream->IsResampling()) << "not configured yet";
    EXPECT_EQ(stream->SetDeviceFormat(48000.0f, 512), kNoError);
    EXPECT_FALSE(stream->IsResampling());
    EXPECT_EQ(stream->GetLatency(), 0);
    EXPECT_EQ(Created(), 0);
    for (const AudioDevicePhysicalStreamPtr& ring : stream->GetPhysicalStreams()) {
        EXPECT_FALSE(ring->GetResampler());
        EXPECT_EQ(MeterWindowOf(*ring), 720);
    }
}

TEST_F(ChannelMapStreamTest, AnOutputStreamAtAnotherRateGetsOneResamplerPerRing)
{
    const StreamPtr stream = AttachedStream(kOutput, 2, 44100.0f, 48000.0f, 512);
    EXPECT_EQ(stream->SetDeviceFormat(48000.0f, 512), kNoError);
    EXPECT_TRUE(stream->IsResampling());
    EXPECT_EQ(Created(), 2);
    const AudioDeviceChannelMapStream::PhysicalStreams rings = stream->GetPhysicalStreams();
    for (const AudioDevicePhysicalStreamPtr& ring : rings) {
        const AudioDeviceResamplerPtr resampler = ring->GetResampler();
        ASSERT_TRUE(resampler);
        EXPECT_EQ(resampler->GetInputRate(), 44100.0f);
        EXPECT_EQ(resampler->GetOutputRate(), 48000.0f);
        EXPECT_EQ(resampler->GetMaxInputFrames(), 512);
        EXPECT_TRUE(static_cast<CountingResampler*>(resampler.get())->primed);
        EXPECT_EQ(MeterWindowOf(*ring), 661);
    }
    EXPECT_NE(rings[0]->GetResampler(), rings[1]->GetResampler());
    EXPECT_EQ(stream->GetLatency(), 7);
}

TEST_F(ChannelMapStreamTest, AnInputStreamConvertsFromTheDeviceRateToTheHostRate)
{
    const StreamPtr stream = AttachedStream(kInput, 1, 96000.0f, 48000.0f, 256);
    stream->SetDeviceFormat(48000.0f, 256);
    const AudioDeviceResamplerPtr resampler = stream->GetPhysicalStreams()[0]->GetResampler();
    ASSERT_TRUE(resampler);
    EXPECT_EQ(resampler->GetInputRate(), 48000.0f);
    EXPECT_EQ(resampler->GetOutputRate(), 96000.0f);
    EXPECT_EQ(resampler->GetMaxInputFrames(), 256);
}

TEST_F(ChannelMapStreamTest, ResamplersAreRebuiltOnlyWhenTheDeviceFormatChanges)
{
    const StreamPtr stream = AttachedStream(kOutput, 2, 44100.0f, 48000.0f, 512);
    stream->SetDeviceFormat(48000.0f, 512);
    const AudioDeviceResamplerPtr first = stream->GetPhysicalStreams()[0]->GetResampler();
    stream->SetDeviceFormat(48000.0f, 512);
    EXPECT_EQ(Created(), 2);
    EXPECT_EQ(stream->GetPhysicalStreams()[0]->GetResampler(), first);

    stream->SetDeviceFormat(48000.0f, 256);
    EXPECT_EQ(Created(), 4);
    EXPECT_EQ(stream->GetPhysicalStreams()[0]->GetResampler()->GetMaxInputFrames(), 256);
    stream->SetDeviceFormat(96000.0f, 256);
    EXPECT_EQ(Created(), 6);
    EXPECT_EQ(stream->GetPhysicalStreams()[0]->GetResampler()->GetOutputRate(), 96000.0f);

    // A ring that lost its resampler gets one again, though nothing changed.
    stream->GetPhysicalStreams()[1]->SetResampler(nullptr);
    stream->SetDeviceFormat(96000.0f, 256);
    EXPECT_EQ(Created(), 8);
    EXPECT_TRUE(stream->GetPhysicalStreams()[1]->GetResampler());

    stream->SetDeviceFormat(44100.0f, 256);
    EXPECT_FALSE(stream->IsResampling());
    for (const AudioDevicePhysicalStreamPtr& ring : stream->GetPhysicalStreams()) {
        EXPECT_FALSE(ring->GetResampler());
        EXPECT_EQ(MeterWindowOf(*ring), 661);
    }
}

TEST_F(ChannelMapStreamTest, ARegistryThatMakesNoResamplerLeavesTheRingsUnconverted)
{
    AudioDeviceResamplerRegistry::GetInstance()->SetSelectedResamplerID(kMissingResamplerID);
    const StreamPtr stream = AttachedStream(kOutput, 2, 44100.0f, 48000.0f, 512);
    EXPECT_EQ(stream->SetDeviceFormat(48000.0f, 512), kNoError);
    EXPECT_TRUE(stream->IsResampling());
    for (const AudioDevicePhysicalStreamPtr& ring : stream->GetPhysicalStreams())
        EXPECT_FALSE(ring->GetResampler());
    float samples[3] = {0.1f, 0.2f, 0.3f};
    float* buffers[] = {samples, samples};
    stream->WriteAudio(buffers, 2, 3);
    EXPECT_EQ(stream->GetReadableFrames(), 3);
}

TEST_F(ChannelMapStreamTest, HostWritesReachTheDeviceRingAtTheDeviceRate)
{
    AudioDeviceResamplerRegistry::GetInstance()->SetSelectedResamplerID(kLinearResamplerID);
    const StreamPtr stream = AttachedStream(kOutput, 1, 44100.0f, 48000.0f, 512, 8192);
    stream->SetDeviceFormat(48000.0f, 512);
    std::vector<float> block(441, 0.25f);
    float* buffers[] = {block.data()};
    for (int k = 0; k < 10; ++k)
        stream->WriteAudio(buffers, 1, 441);
    // 4410 frames at 44100 Hz are 4800 at 48000 Hz, give or take the edges of the calls.
    EXPECT_NEAR(stream->GetReadableFrames(), 4800, 10);
    EXPECT_EQ(stream->GetLatency(), 1);
}

// A host at a lower rate than the device's that writes what the stream says fits must never
// overfill the ring: each of its frames arrives, converted, and none is dropped.
TEST_F(ChannelMapStreamTest, WritableFramesAreTheHostsFramesThatFitOnceConverted)
{
    AudioDeviceResamplerRegistry::GetInstance()->SetSelectedResamplerID(kLinearResamplerID);
    for (const float hostRate : {32000.0f, 44100.0f, 96000.0f}) {
        SCOPED_TRACE(hostRate);
        const StreamPtr stream = AttachedStream(kOutput, 1, hostRate, 48000.0f, 512, 4096);
        stream->SetDeviceFormat(48000.0f, 512);
        const AudioDevicePhysicalStreamPtr ring = stream->GetPhysicalStreams()[0];
        std::vector<float> block(4096, 0.25f);
        float* buffers[] = {block.data()};
        long written = 0;
        for (long writable = stream->GetWritableFrames(); writable > 0; writable = stream->GetWritableFrames()) {
            stream->WriteAudio(buffers, 1, std::min<long>(writable, 512));
            written += std::min<long>(writable, 512);
        }
        const double expected = written * 48000.0 / hostRate;
        EXPECT_NEAR(ring->GetReadAvailable(), expected, 4.0);
        EXPECT_LE(ring->GetReadAvailable(), ring->GetCapacity() - 1);
        EXPECT_GT(ring->GetReadAvailable(), ring->GetCapacity() - 520) << "the host was told too little";
    }
}

// ---- Peak levels, metering and marks -------------------------------------------------------------

TEST_F(ChannelMapStreamTest, PeakLevelsOfAChannelNamedTwiceComeFromOneReport)
{
    const StreamPtr stream = AttachedStream(kInput, 2, 0.0f, 48000.0f, 512);
    stream->SetDeviceFormat(48000.0f, 512);
    stream->EnableMetering(true);
    const std::vector<float> loud(720, 0.5f);
    stream->GetPhysicalStreams()[0]->Write(loud.data(), 1, 720);

    const long twice[] = {0, 0};
    float peaks[2] = {-1.0f, -1.0f};
    unsigned long overs[2] = {77, 77};
    EXPECT_TRUE(stream->GetPeakLevels(peaks, overs, 2, twice));
    EXPECT_EQ(peaks[0], 0.5f);
    EXPECT_EQ(peaks[1], 0.5f);
    EXPECT_EQ(overs[0], 0u);
    EXPECT_EQ(overs[1], 77u);

    const long outside[] = {-1, 2};
    EXPECT_TRUE(stream->GetPeakLevels(peaks, overs, 2, outside));
    EXPECT_EQ(peaks[0], 0.0f);
    EXPECT_EQ(overs[0], 0u);
    EXPECT_EQ(peaks[1], 0.0f);
    EXPECT_EQ(overs[1], 0u);

    // Channel 1 has completed no window.
    const long both[] = {0, 1};
    EXPECT_FALSE(stream->GetPeakLevels(peaks, nullptr, 2, both));
    EXPECT_TRUE(stream->GetPeakLevels(peaks, nullptr, 0, both));
}

TEST_F(ChannelMapStreamTest, MeteringIsOnOnlyWhereEveryRingMeters)
{
    const StreamPtr stream = AttachedStream(kInput, 2, 0.0f, 48000.0f, 512);
    EXPECT_FALSE(stream->IsMeteringEnabled());
    stream->EnableMetering(true);
    EXPECT_TRUE(stream->IsMeteringEnabled());
    stream->GetPhysicalStreams()[1]->EnableMetering(false);
    EXPECT_FALSE(stream->IsMeteringEnabled());
}

TEST_F(ChannelMapStreamTest, MarksStayInsideTheStream)
{
    const StreamPtr stream = AttachedStream(kOutput, 2, 0.0f, 48000.0f, 512);
    stream->MarkChannel(1);
    stream->MarkChannel(2);
    stream->MarkChannel(-1);
    stream->MarkChannel(1000000);
    EXPECT_FALSE(stream->IsChannelMarked(0));
    EXPECT_TRUE(stream->IsChannelMarked(1));
    EXPECT_FALSE(stream->IsChannelMarked(2));
    EXPECT_FALSE(stream->IsChannelMarked(-1));
    stream->ClearChannelMarks();
    EXPECT_FALSE(stream->IsChannelMarked(1));
}

// ---- Release and the stand-alone factory ----------------------------------------------------------

TEST_F(ChannelMapStreamTest, AReleasedStreamKeepsItsChannelCountButHasNoRings)
{
    const StreamPtr stream = AttachedStream(kInput, 2, 44100.0f, 48000.0f, 512, 1000);
    stream->SetDeviceFormat(48000.0f, 512);
    const float frames[3] = {1.0f, 2.0f, 3.0f};
    stream->GetPhysicalStreams()[0]->Write(frames, 1, 3);

    const AudioDeviceChannelMapStream::PhysicalStreams released = stream->ReleasePhysicalStreams();
    ASSERT_EQ(released.size(), 2u);
    EXPECT_TRUE(released[0]);
    EXPECT_FALSE(stream->GetPhysicalStreams()[0]);
    EXPECT_EQ(stream->GetNumChannels(), 2);
    EXPECT_EQ(stream->GetReadableFrames(), 0);
    EXPECT_EQ(stream->GetWritableFrames(), 0);
    EXPECT_EQ(stream->GetLatency(), 0);
    EXPECT_EQ(stream->GetBufferSize(), 1000);

    std::vector<float> left(3, 9.0f);
    std::vector<float> right(3, 9.0f);
    float* buffers[] = {left.data(), right.data()};
    EXPECT_EQ(stream->ReadAudio(buffers, 2, 3, false), 0);
    EXPECT_EQ(left, std::vector<float>(3, 9.0f));
    StreamRegion regions[2] = {{left.data(), 5, nullptr, 0}, {left.data(), 5, nullptr, 0}};
    stream->GetReadRegions(regions, 2, 3);
    EXPECT_EQ(regions[0].frames1, 0);
    stream->AdvanceRead(1);
    stream->EnableMetering(true);
    EXPECT_TRUE(stream->IsMeteringEnabled());
    EXPECT_EQ(released[0]->GetReadAvailable(), 3);
}

TEST_F(ChannelMapStreamTest, CreateMakesUnclampedRingsOfItsOwn)
{
    const boost::intrusive_ptr<AudioDeviceStream> made =
        AudioDeviceChannelMapStream::Create(kOutput, ChannelMap::CreateDefaultChannelMap(2), 24576);
    auto* stream = static_cast<AudioDeviceChannelMapStream*>(made.get());
    EXPECT_EQ(stream->GetNumChannels(), 2);
    EXPECT_EQ(stream->GetSampleRate(), 0.0f);
    EXPECT_FALSE(stream->IsResampling());
    EXPECT_FALSE(stream->IsInput());
    EXPECT_EQ(stream->GetBufferSize(), 24576);
    EXPECT_EQ(stream->GetRequestedBufferSize(), 24576);
    EXPECT_EQ(stream->GetChannelMap(), ChannelMap::CreateDefaultChannelMap(2));
    const AudioDeviceChannelMapStream::PhysicalStreams rings = stream->GetPhysicalStreams();
    ASSERT_EQ(rings.size(), 2u);
    for (const AudioDevicePhysicalStreamPtr& ring : rings) {
        EXPECT_EQ(ring->GetCapacity(), 32768);
        EXPECT_EQ(ring->GetWriteAvailable(), 32767);
        EXPECT_EQ(ring->GetUserCount(), 1);
        EXPECT_EQ(MeterWindowOf(*ring), 512);
    }
    EXPECT_NE(rings[0], rings[1]);

    float loud[2] = {2.0f, -3.0f};
    float* buffers[] = {loud, loud};
    stream->WriteAudio(buffers, 2, 2);
    float back[2];
    EXPECT_EQ(stream->ReadChannel(back, 1, 2, true), 2);
    EXPECT_EQ(back[0], 2.0f);
    EXPECT_EQ(back[1], -3.0f);

    const boost::intrusive_ptr<AudioDeviceStream> input =
        AudioDeviceChannelMapStream::Create(kInput, ChannelMap::CreateDefaultChannelMap(1), 8);
    EXPECT_TRUE(input->IsInput());
    std::vector<float> many = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    float* manyBuffers[] = {many.data()};
    input->WriteAudio(manyBuffers, 1, 10);
    float newest[7];
    EXPECT_EQ(input->ReadChannel(newest, 0, 7, true), 7);
    EXPECT_EQ(newest[0], 4.0f) << "an input ring overwrites its oldest frames";
}

}  // namespace
}  // namespace zelaudiodevice
