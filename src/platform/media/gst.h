#pragma once

#include <QString>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <memory>

// Owning handles for the GStreamer objects the player holds, so that every
// early return and exception path releases them with the matching unref.
namespace platform::gst {

// Safe to call from anywhere, any number of times: GStreamer is initialised
// exactly once, on first use, without touching the program's argv.
void EnsureInitialized();

template <typename T, void (*Release)(T*)> struct Releaser
{
    void operator()(T* object) const noexcept { Release(object); }
};

// gst_object_unref takes a gpointer, so it cannot be the template argument
// for a typed handle directly.
template <typename T> inline void UnrefObject(T* object)
{
    gst_object_unref(object);
}

// GStreamer's unref functions for mini objects are static inline, which a
// type used across files must not name: these wrappers have linkage.
inline void FreeGString(gchar* text)
{
    g_free(text);
}
inline void UnrefMessage(GstMessage* message)
{
    gst_message_unref(message);
}
inline void UnrefBuffer(GstBuffer* buffer)
{
    gst_buffer_unref(buffer);
}
inline void UnrefSample(GstSample* sample)
{
    gst_sample_unref(sample);
}
inline void UnrefCaps(GstCaps* caps)
{
    gst_caps_unref(caps);
}
inline void FreeStructure(GstStructure* structure)
{
    gst_structure_free(structure);
}

using ElementPtr = std::unique_ptr<GstElement, Releaser<GstElement, UnrefObject<GstElement>>>;
using BusPtr = std::unique_ptr<GstBus, Releaser<GstBus, UnrefObject<GstBus>>>;
using AppSinkPtr = std::unique_ptr<GstAppSink, Releaser<GstAppSink, UnrefObject<GstAppSink>>>;
using MessagePtr = std::unique_ptr<GstMessage, Releaser<GstMessage, UnrefMessage>>;
using BufferPtr = std::unique_ptr<GstBuffer, Releaser<GstBuffer, UnrefBuffer>>;
using SamplePtr = std::unique_ptr<GstSample, Releaser<GstSample, UnrefSample>>;
using CapsPtr = std::unique_ptr<GstCaps, Releaser<GstCaps, UnrefCaps>>;
using StructurePtr = std::unique_ptr<GstStructure, Releaser<GstStructure, FreeStructure>>;
using ErrorPtr = std::unique_ptr<GError, Releaser<GError, g_error_free>>;
using StringPtr = std::unique_ptr<gchar, Releaser<gchar, FreeGString>>;

// A buffer's pixels mapped for reading for as long as this object lives.
class MappedVideoFrame
{
public:
    MappedVideoFrame(const GstVideoInfo& info, GstBuffer* buffer);
    ~MappedVideoFrame();
    MappedVideoFrame(const MappedVideoFrame&) = delete;
    MappedVideoFrame& operator=(const MappedVideoFrame&) = delete;

    bool isMapped() const { return mapped_; }
    const GstVideoFrame& frame() const { return frame_; }

private:
    GstVideoFrame frame_{};
    bool mapped_ = false;
};

// Takes ownership of a floating element (fresh from a factory or parser) so
// the handle holds a real reference whether or not a bin adopts it later.
ElementPtr AdoptFloating(GstElement* element);

// A GError's message, or the media system's text for an error without one.
QString TextOf(const GError* error);
// The media system's text for an ERROR message on a bus.
QString ErrorText(GstMessage* errorMessage);

// A new element from `factory`; throws MediaError when it is not installed.
ElementPtr MakeElement(const char* factory);

// A C callback's user data that keeps a shared object alive for as long as
// the element may call back: NewShared() as the data, ForgetShared<T> as its
// destroy notify, SharedOf<T>() inside the callback.
template <typename T> gpointer NewShared(const std::shared_ptr<T>& object)
{
    return new std::shared_ptr<T>(object);
}
template <typename T> void ForgetShared(gpointer shared)
{
    delete static_cast<std::shared_ptr<T>*>(shared);
}
template <typename T> T& SharedOf(gpointer shared)
{
    return **static_cast<std::shared_ptr<T>*>(shared);
}

} // namespace platform::gst
