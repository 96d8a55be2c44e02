// AudioFileWriterReadBack WAV RAW CHANNELS RATE: reads a WAVE file with libsndfile and compares
// it sample for sample with RAW, interleaved 32-bit little-endian floats. Built and run on the
// build machine by AudioFileWriterReadBack.sh, for the files that the Windows test program wrote.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sndfile.h>

namespace {

int Fail(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return Fail("usage: AudioFileWriterReadBack WAV RAW CHANNELS RATE");
    const char* wavPath = argv[1];
    const int channels = std::atoi(argv[3]);
    const int rate = std::atoi(argv[4]);

    std::ifstream rawFile(argv[2], std::ios::binary);
    const std::vector<char> raw((std::istreambuf_iterator<char>(rawFile)), std::istreambuf_iterator<char>());
    if (!rawFile.good() && !rawFile.eof())
        return Fail("cannot read the expected samples");
    std::vector<float> expected(raw.size() / sizeof(float));
    std::memcpy(expected.data(), raw.data(), expected.size() * sizeof(float));

    SF_INFO info{};
    SNDFILE* sound = sf_open(wavPath, SFM_READ, &info);
    if (sound == nullptr)
        return Fail(std::string("libsndfile cannot open it: ") + sf_strerror(nullptr));
    std::vector<float> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(sound, samples.data(), info.frames);
    sf_close(sound);

    if (info.channels != channels)
        return Fail("channels: " + std::to_string(info.channels));
    if (info.samplerate != rate)
        return Fail("rate: " + std::to_string(info.samplerate));
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT)
        return Fail("not 32-bit float samples");
    if (read != info.frames || samples.size() != expected.size())
        return Fail("frames: " + std::to_string(read) + " instead of " +
                    std::to_string(expected.size() / static_cast<std::size_t>(channels)));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != expected[i])
            return Fail("sample " + std::to_string(i) + " differs");
    }
    return 0;
}
