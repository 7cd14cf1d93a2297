/*
 * Collects a decoded sound in memory, then plays it from there. The sink from MakeCaptureSink()
 * passes its buffers to SoundCapture::add(), which appends their bytes; take() turns them into one
 * read-only buffer, and the source from MakeSoundSource() hands that out in chunks through feed().
 * The offset `next` is the play position, moved by both feed() and seek(), so two sources running
 * on one DecodedSound would take chunks from each other.
 */
#include "platform/media/decodedsound.h"

#include <algorithm>

namespace platform {

GstClockTime DecodedSound::timeOf(gsize byte) const
{
    return gst_util_uint64_scale_int(byte / GST_AUDIO_INFO_BPF(&info), GST_SECOND,
                                     GST_AUDIO_INFO_RATE(&info));
}

void DecodedSound::feed(GstAppSrc* source)
{
    const gsize at = next;
    if (at >= size()) {
        gst_app_src_end_of_stream(source);
        return;
    }
    // A quarter of a second in whole frames: 44100 Hz 16-bit stereo gives 11025 frames of 4 bytes,
    // so 44100 bytes. One frame is the least, since a rate below 4 would divide to zero, and the
    // last chunk is whatever remains.
    const gsize chunkBytes = gsize(GST_AUDIO_INFO_RATE(&info) / kChunksPerSecond) * GST_AUDIO_INFO_BPF(&info);
    const gsize length = std::min(std::max(chunkBytes, gsize(GST_AUDIO_INFO_BPF(&info))), size() - at);
    GstBuffer* chunk = gst_buffer_copy_region(samples.get(), GST_BUFFER_COPY_MEMORY, at, length);
    GST_BUFFER_PTS(chunk) = timeOf(at);
    // The difference of two rounded times, so each chunk ends exactly where the next one starts.
    GST_BUFFER_DURATION(chunk) = timeOf(at + length) - timeOf(at);
    next = at + length;
    // The push takes over the chunk's reference, so it is not released here.
    gst_app_src_push_buffer(source, chunk);
}

void DecodedSound::seek(guint64 time)
{
    // Rounds down to a whole frame, which keeps the channels aligned: 0.5 s at 44100 Hz 16-bit
    // stereo is frame 22050, byte 88200. A time past the end is held at size(), where feed()
    // signals the end of the stream.
    const guint64 frame = gst_util_uint64_scale_int(time, GST_AUDIO_INFO_RATE(&info), GST_SECOND);
    next = std::min<guint64>(frame * GST_AUDIO_INFO_BPF(&info), size());
}

GstFlowReturn SoundCapture::add(GstAppSink* sink)
{
    gst::SamplePtr sample(gst_app_sink_pull_sample(sink));
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
    if (buffer == nullptr)
        return GST_FLOW_OK;
    // Taken only after the pull, which can block, so that take() need not wait for it.
    const std::lock_guard lock(mutex);
    if (tooLong)
        return GST_FLOW_EOS;
    if (!hasInfo)
        hasInfo = gst_audio_info_from_caps(&info, gst_sample_get_caps(sample.get())) != FALSE;
    GstMapInfo map{};
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        bytes.insert(bytes.end(), map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
    }
    // Exactly 8388608 bytes are still kept, about 47 s of 44100 Hz 16-bit stereo.
    if (bytes.size() <= kMaxDecodedBytes)
        return GST_FLOW_OK;
    // Too long to keep: the decoding stops, and the stream plays the file.
    tooLong = true;
    bytes = {};
    gst_element_post_message(GST_ELEMENT(sink), gst_message_new_application(
                                                    GST_OBJECT(sink), gst_structure_new_empty("too-long")));
    return GST_FLOW_EOS;
}

std::shared_ptr<DecodedSound> SoundCapture::take()
{
    const std::lock_guard lock(mutex);
    if (tooLong || !hasInfo || bytes.empty())
        return nullptr;
    auto sound = std::make_shared<DecodedSound>();
    sound->info = info;
    // The buffer wraps the vector's memory without copying it, so the vector must live on the heap
    // until the destroy notify deletes it. The move leaves `bytes` empty, so a second take()
    // returns nothing.
    auto* kept = new std::vector<guint8>(std::move(bytes));
    sound->samples.reset(gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, kept->data(), kept->size(), 0, kept->size(), kept,
        [](gpointer data) { delete static_cast<std::vector<guint8>*>(data); }));
    return sound;
}

gst::ElementPtr MakeCaptureSink(const std::shared_ptr<SoundCapture>& capture)
{
    gst::ElementPtr sink = gst::MakeElement("appsink");
    gst::CapsPtr caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, GST_AUDIO_NE(S16), "layout",
                                          G_TYPE_STRING, "interleaved", nullptr));
    g_object_set(sink.get(), "caps", caps.get(), "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appSink, gpointer shared) {
        return gst::SharedOf<SoundCapture>(shared).add(appSink);
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, gst::NewShared(capture),
                               &gst::ForgetShared<SoundCapture>);
    return sink;
}

gst::ElementPtr MakeSoundSource(const std::shared_ptr<DecodedSound>& sound)
{
    gst::ElementPtr source = gst::MakeElement("appsrc");
    gst::CapsPtr caps(gst_audio_info_to_caps(&sound->info));
    // Seekable, so a flushing seek starts the sound over like any file's.
    g_object_set(source.get(), "caps", caps.get(), "format", GST_FORMAT_TIME, "stream-type",
                 GST_APP_STREAM_TYPE_SEEKABLE, "duration", sound->timeOf(sound->size()), nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = [](GstAppSrc* appSource, guint, gpointer shared) {
        gst::SharedOf<DecodedSound>(shared).feed(appSource);
    };
    callbacks.seek_data = [](GstAppSrc*, guint64 time, gpointer shared) -> gboolean {
        gst::SharedOf<DecodedSound>(shared).seek(time);
        return TRUE;
    };
    gst_app_src_set_callbacks(GST_APP_SRC(source.get()), &callbacks, gst::NewShared(sound),
                              &gst::ForgetShared<DecodedSound>);
    return source;
}

} // namespace platform
