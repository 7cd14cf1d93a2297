#pragma once

#include "platform/media/gst.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// A short sound, decoded once and fed to its output from memory: a cue then
// costs no file reading, parsing or decoding, only what the output needs.
struct DecodedSound
{
    GstAudioInfo info{};
    gst::BufferPtr samples; // read-only, shared by the chunks handed out

    gsize size() const { return gst_buffer_get_size(samples.get()); }
    GstClockTime timeOf(gsize byte) const;
    void rewind() { next = 0; }

    // The output's streaming thread asks for the next chunk; a chunk shares
    // the decoded memory rather than copying it.
    void feed(GstAppSrc* source);
    // A flushing seek (playing from the top again, or resuming) lands here,
    // on the seeking thread while the streaming thread waits.
    void seek(guint64 time);

private:
    // A few buffers per second: each buffer costs a pass through every
    // element and a wake-up of the streaming thread, so fewer is cheaper,
    // while a failing output still shows itself early in a cue.
    static constexpr int kChunksPerSecond = 4;
    std::atomic<gsize> next{0};
};

// What the decoding sink collects, on the decoder's streaming thread.
struct SoundCapture
{
    // Sounds that decode to more than this many bytes play from the file.
    static constexpr gsize kMaxDecodedBytes = gsize{8} << 20;

    GstFlowReturn add(GstAppSink* sink);
    // The sound decoded so far, or nothing when it was too long or empty.
    std::shared_ptr<DecodedSound> take();

    std::mutex mutex;
    GstAudioInfo info{};
    bool hasInfo = false;
    bool tooLong = false;
    std::vector<guint8> bytes;
};

// Takes every decoded buffer, as fast as the decoder makes them: in the
// output's own sample format, at the file's rate and channels.
gst::ElementPtr MakeCaptureSink(const std::shared_ptr<SoundCapture>& capture);
// An appsrc that plays `sound`, seekable like a file.
gst::ElementPtr MakeSoundSource(const std::shared_ptr<DecodedSound>& sound);

} // namespace platform
