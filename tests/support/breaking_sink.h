#pragma once

// A sound output that breaks down a few buffers into a play, as one whose
// sound server goes away: registered as "motiondemobreakingsink", it plays
// in real time ("sync=true" in a description) and posts a write error at
// its third buffer after a start - after every start, or with "once=true"
// only after its first.

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

namespace breaking_sink {

struct BreakingSink
{
    GstBaseSink parent;
    int rendered;
    int starts;
    gboolean once;
};
struct BreakingSinkClass
{
    GstBaseSinkClass parent_class;
};

G_DEFINE_TYPE(BreakingSink, breaking_sink, GST_TYPE_BASE_SINK)

inline gboolean BreakingSinkStart(GstBaseSink* sink)
{
    auto* self = reinterpret_cast<BreakingSink*>(sink);
    self->rendered = 0;
    ++self->starts;
    return TRUE;
}

inline GstFlowReturn BreakingSinkRender(GstBaseSink* sink, GstBuffer*)
{
    auto* self = reinterpret_cast<BreakingSink*>(sink);
    if (++self->rendered < 3 || (self->once && self->starts > 1))
        return GST_FLOW_OK;
    GST_ELEMENT_ERROR(sink, RESOURCE, WRITE, ("The test output broke down."), (nullptr));
    return GST_FLOW_ERROR;
}

inline void BreakingSinkSetProperty(GObject* object, guint, const GValue* value, GParamSpec*)
{
    reinterpret_cast<BreakingSink*>(object)->once = g_value_get_boolean(value);
}

inline void BreakingSinkGetProperty(GObject* object, guint, GValue* value, GParamSpec*)
{
    g_value_set_boolean(value, reinterpret_cast<BreakingSink*>(object)->once);
}

inline void breaking_sink_class_init(BreakingSinkClass* sinkClass)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(sinkClass);
    objectClass->set_property = &BreakingSinkSetProperty;
    objectClass->get_property = &BreakingSinkGetProperty;
    g_object_class_install_property(objectClass, 1,
                                    g_param_spec_boolean("once", "Once",
                                                         "Break down after the first start only", FALSE,
                                                         G_PARAM_READWRITE));
    static GstStaticPadTemplate sinkTemplate =
        GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(sinkClass);
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_set_static_metadata(elementClass, "Breaking sink", "Sink/Audio",
                                          "Breaks down a few buffers into every play", "motion-demo tests");
    GST_BASE_SINK_CLASS(sinkClass)->start = &BreakingSinkStart;
    GST_BASE_SINK_CLASS(sinkClass)->render = &BreakingSinkRender;
}

inline void breaking_sink_init(BreakingSink* sink)
{
    sink->rendered = 0;
    sink->starts = 0;
    sink->once = FALSE;
}

// Makes the element known to GStreamer; true once it is.
inline bool Register()
{
    static const bool registered =
        gst_element_register(nullptr, "motiondemobreakingsink", GST_RANK_NONE, breaking_sink_get_type());
    return registered;
}

} // namespace breaking_sink
