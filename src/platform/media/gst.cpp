#include "platform/media/gst.h"

#include "platform/media/mediaerror.h"

#include <QString>
#include <mutex>

namespace platform::gst {

void EnsureInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        // Pipelines stream on threads from GLib's shared pool, which keeps a
        // couple of them waiting for the next task once a pipeline stops.
        // By default a waiting thread ends after 15 s, waking the program
        // long after it has gone quiet; told so, it waits until needed.
        g_thread_pool_set_max_idle_time(0);
    });
}

ElementPtr AdoptFloating(GstElement* element)
{
    if (element != nullptr)
        gst_object_ref_sink(element);
    return ElementPtr(element);
}

QString TextOf(const GError* error)
{
    return error ? QString::fromUtf8(error->message) : QStringLiteral("Unknown error code");
}

QString ErrorText(GstMessage* errorMessage)
{
    GError* rawError = nullptr;
    gst_message_parse_error(errorMessage, &rawError, nullptr);
    const ErrorPtr error(rawError);
    return TextOf(error.get());
}

ElementPtr MakeElement(const char* factory)
{
    ElementPtr element = AdoptFloating(gst_element_factory_make(factory, nullptr));
    if (!element)
        Fail(QStringLiteral("The GStreamer element \"%1\" is not installed.").arg(QLatin1String(factory)));
    return element;
}

MappedVideoFrame::MappedVideoFrame(const GstVideoInfo& info, GstBuffer* buffer)
{
    // gst_video_frame_map does not modify the info; the C API just lacks const.
    GstVideoInfo writableInfo = info;
    mapped_ = gst_video_frame_map(&frame_, &writableInfo, buffer, GST_MAP_READ) != FALSE;
}

MappedVideoFrame::~MappedVideoFrame()
{
    if (mapped_)
        gst_video_frame_unmap(&frame_);
}

} // namespace platform::gst
