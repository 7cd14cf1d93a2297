#include "platform/gst.h"

#include <mutex>

namespace platform::gst {

void EnsureInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

ElementPtr AdoptFloating(GstElement* element)
{
    if (element != nullptr)
        gst_object_ref_sink(element);
    return ElementPtr(element);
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
