#pragma once

#include <memory>

#include "zelaudiodevice/Export.h"
#include "zelcore/RefCountedObject.h"
#include "zelcore/String.h"

namespace zelaudiodevice {

/// Records audio to a 32-bit float WAVE file without blocking the thread that produces it.
///
/// The producer hands over blocks of de-interleaved channel data with PutAudio; the writer keeps
/// them in a ring in memory, and a thread of its own writes the ring to the file in blocks of
/// 65536 frames. The file's header is written at construction with both sizes 0; the sizes are
/// right once the writer is destroyed, which writes what is still buffered and completes them.
///
/// Hold it with boost::intrusive_ptr (or own it directly). Construct it, feed it from one
/// producer thread, and destroy it on any thread once the producer has stopped calling PutAudio.
///
/// Nothing is reported to the caller. A writer that cannot start a file does nothing at all:
/// - when the path's folder does not exist, no file is made;
/// - when the channel count is below 1, the rate below 1 Hz or not a number, or the format too
///   large for the file's header (a frame of 64 KiB or more, 4 GiB or more per second), no file
///   is made and a file that exists at the path is left as it is.
/// Otherwise a file at the path is replaced.
///
/// What is handed over but cannot be kept is dropped in whole frames, and all that was accepted
/// reaches the file in order:
/// - PutAudio never waits for the writer: frames that do not fit in the ring (about 2 MiB, and at
///   least two blocks) are dropped, whether the producer runs ahead of the disk or hands over more
///   in one call than the ring holds;
/// - the data stays below 4 GiB, the limit of the file's size fields: frames past it are dropped;
/// - on a full disk the data ends on the last whole frame that reached the disk.
/// Both size fields always describe the frames that the file holds. The number of frames lost is
/// traced (category "zelaudiodevice") when the file is finished.
class ZELAUDIODEVICE_API AudioFileWriter : public zelcore::utility::RefCountedObject {
public:
    /// Starts a file of `numChannels` channels at `sampleRate` frames per second (written as its
    /// integer part) at `path`, and the writer's thread. Any thread.
    AudioFileWriter(long numChannels, float sampleRate, const zelcore::utility::String& path);
    /// Finishes the file: writes what is buffered, completes the sizes, ends the writer's thread
    /// and closes the file. Waits for the writer's current block to reach the disk.
    virtual ~AudioFileWriter();

    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    /// Hands over `numFrames` frames: `channelData[c][i]` is sample i of channel c, for each of
    /// the writer's channels. Producer thread; never blocks, allocates nothing and never touches
    /// the disk. Does nothing for a writer without a file, a null `channelData` or a count below
    /// 1. The second argument is not used.
    void PutAudio(float** channelData, long ignored, long numFrames);

    /// The file and its writer thread; null when no file was started.
    class Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

}  // namespace zelaudiodevice
