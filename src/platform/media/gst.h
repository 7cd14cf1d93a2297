#pragma once

#include <QString>
#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <memory>

// Owning handles for the GStreamer objects the media layer holds, so that
// every early return and exception path releases them with the matching unref.
namespace platform::gst {

// Safe to call from anywhere, any number of times: GStreamer is initialised
// exactly once, on first use, without touching the program's argv.
void EnsureInitialized();

template <typename T, void (*Release)(T*)> struct Releaser
{
    void operator()(T* object) const noexcept { Release(object); }
};
// GStreamer's unref functions take a gpointer or are static inline, which a
// handle type cannot name: these have linkage.
template <typename T> inline void UnrefObject(T* object)
{
    gst_object_unref(object);
}
template <typename T> inline void UnrefMini(T* object)
{
    gst_mini_object_unref(GST_MINI_OBJECT_CAST(object));
}
inline void FreeStructure(GstStructure* structure)
{
    gst_structure_free(structure);
}
inline void FreeString(gchar* text)
{
    g_free(text);
}

using ElementPtr = std::unique_ptr<GstElement, Releaser<GstElement, UnrefObject<GstElement>>>;
using BusPtr = std::unique_ptr<GstBus, Releaser<GstBus, UnrefObject<GstBus>>>;
using AppSinkPtr = std::unique_ptr<GstAppSink, Releaser<GstAppSink, UnrefObject<GstAppSink>>>;
using MessagePtr = std::unique_ptr<GstMessage, Releaser<GstMessage, UnrefMini<GstMessage>>>;
using SamplePtr = std::unique_ptr<GstSample, Releaser<GstSample, UnrefMini<GstSample>>>;
using CapsPtr = std::unique_ptr<GstCaps, Releaser<GstCaps, UnrefMini<GstCaps>>>;
using StructurePtr = std::unique_ptr<GstStructure, Releaser<GstStructure, FreeStructure>>;
using ErrorPtr = std::unique_ptr<GError, Releaser<GError, g_error_free>>;
using StringPtr = std::unique_ptr<gchar, Releaser<gchar, FreeString>>;

// A new element from `factory`, owned (not floating); throws MediaError when
// it is not installed.
ElementPtr MakeElement(const char* factory);

// A GError's message, or the media system's text for an error without one.
QString TextOf(const GError* error);
// The media system's text for an ERROR message on a bus.
QString ErrorText(GstMessage* errorMessage);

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
