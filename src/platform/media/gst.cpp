#include "platform/media/gst.h"

#include "platform/media/mediaerror.h"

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

ElementPtr MakeElement(const char* factory)
{
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element)
        Fail(QStringLiteral("The GStreamer element \"%1\" is not installed.").arg(QLatin1String(factory)));
    return ElementPtr(GST_ELEMENT(gst_object_ref_sink(element)));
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

} // namespace platform::gst
