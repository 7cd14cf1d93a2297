#pragma once

// A sound output for the tests, registered as "motiondemotestsink". It is an
// audio sink as pulsesink is (a GstAudioSink, so a GstAudioBaseSink with its
// ring buffer, its clock and its latency-time and buffer-time), and it plays
// whatever a sound server does that a test needs, chosen by its properties:
//
//   mode=record   (the default) keeps every sample it is given;
//   mode=stuck    its open blocks until the test opens the gate, as
//                 pulsesink's does while the sound server is stopped (SIGSTOP);
//   mode=break    posts a write error a few segments into a play, as an output
//                 whose server went away; with once=true only in its first
//                 play (the first time it is prepared), so that a play
//                 started again on a fresh connection goes through;
//   mode=refuse   fails to open, as pulsesink does with no server;
//   then=MODE     the mode of every open after the first among the outputs of
//                 its name (default: `mode` throughout);
//   open-delay=MS its open takes this long before doing what its mode says,
//                 as a server slow to answer;
//   pace=false    writes take no time: the sound plays as fast as it can,
//                 instead of in real time as on a device.
//
// What the outputs do is shared with the test through a Probe, which the
// test registers under the outputs' element name and owns (Outputs below):
// the samples recorded, the gate, the times the output's ring buffer was
// last prepared with, and counts. The one process-wide thing is the table of
// names, and a name is in it only while its Outputs lives: an output keeps
// the probe it found when it first opened, so one left behind by a test
// (stuck in a lane given up on) never reaches the next test's probe. An
// output whose name nobody registered has a probe of its own, its gate open.
//
// Header-only, for one source file of a test executable.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gst/audio/gstaudiosink.h>
#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace test_sink {

enum class Mode
{
    Record,
    Stuck,
    Break,
    Refuse,
    Stall, // opens, then its preparation blocks until the gate opens
};

// The times a ring buffer was prepared with, in microseconds.
struct BufferTimes
{
    guint64 latencyTime = 0;
    guint64 bufferTime = 0;
    friend bool operator==(const BufferTimes&, const BufferTimes&) = default;
};

// What the outputs of one name share with the test. Thread-safe: the
// outputs call in from GStreamer's threads.
class Probe
{
public:
    explicit Probe(bool gateOpen = false) : gateOpen_(gateOpen) {}

    // The samples given to the outputs in record mode since the last take.
    QByteArray takeSamples()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(samples_, {});
    }
    // Lets every stuck open through, now and from now on.
    void openGate()
    {
        {
            const std::lock_guard lock(mutex_);
            gateOpen_ = true;
        }
        moved_.notify_all();
    }
    // Waits until `count` opens wait at the gate, or the gate opens, at most
    // `bound`; true if they wait.
    bool waitUntilStuck(int count, std::chrono::milliseconds bound)
    {
        std::unique_lock lock(mutex_);
        moved_.wait_for(lock, bound, [&] { return stuck_ >= count || gateOpen_; });
        return stuck_ >= count;
    }
    int stuck() const
    {
        const std::lock_guard lock(mutex_);
        return stuck_;
    }
    // Outputs that have opened with this probe and not been destroyed yet.
    int alive() const { return alive_; }
    // Opens of an output (a connection to the "server").
    int opens() const { return opens_; }
    int prepares() const { return prepares_; }
    // Bytes the outputs have written to their "device".
    qint64 written() const { return written_; }
    // Write errors the outputs have posted.
    int breaks() const { return breaks_; }
    // Opens refused while the "server" was down after a breakdown.
    int refusedWhileDown() const { return refusedWhileDown_; }
    std::optional<BufferTimes> lastBufferTimes() const
    {
        const std::lock_guard lock(mutex_);
        return lastBufferTimes_;
    }

    // The outputs' side.
    void attach() { ++alive_; }
    void detach() { --alive_; }
    int countOpen() { return opens_++; }
    void prepared(const BufferTimes& times)
    {
        {
            const std::lock_guard lock(mutex_);
            lastBufferTimes_ = times;
        }
        ++prepares_;
    }
    void record(const guint8* data, gsize size)
    {
        const std::lock_guard lock(mutex_);
        samples_.append(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    void wrote(gsize bytes) { written_ += qint64(bytes); }
    void broke(int downFor)
    {
        ++breaks_;
        down_ = downFor;
    }
    // Whether this open comes while the "server" is still down.
    bool refuseWhileDown()
    {
        int left = down_;
        while (left > 0 && !down_.compare_exchange_weak(left, left - 1)) {
        }
        if (left <= 0)
            return false;
        ++refusedWhileDown_;
        return true;
    }
    void passGate()
    {
        std::unique_lock lock(mutex_);
        ++stuck_;
        moved_.notify_all();
        moved_.wait(lock, [this] { return gateOpen_; });
        --stuck_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable moved_;
    bool gateOpen_;
    int stuck_ = 0;
    QByteArray samples_;
    std::optional<BufferTimes> lastBufferTimes_;
    std::atomic<int> alive_{0};
    std::atomic<int> opens_{0};
    std::atomic<int> prepares_{0};
    std::atomic<qint64> written_{0};
    std::atomic<int> breaks_{0};
    std::atomic<int> down_{0}; // opens still to refuse
    std::atomic<int> refusedWhileDown_{0};
};

namespace detail {

struct Registry
{
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Probe>> probes;
};

inline Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// The probe registered under `name`, or one of the output's own.
inline std::shared_ptr<Probe> ProbeFor(const std::string& name)
{
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    const auto found = registry.probes.find(name);
    return found != registry.probes.end() ? found->second : std::make_shared<Probe>(true);
}

} // namespace detail

// The test's side of the outputs named `name`: registers a probe under that
// name for as long as it lives, and opens its gate when it goes, so that no
// output stays stuck past the test on any path.
class Outputs
{
public:
    explicit Outputs(QString name = QStringLiteral("out")) : name_(std::move(name))
    {
        detail::Registry& registry = detail::TheRegistry();
        const std::lock_guard lock(registry.mutex);
        if (!registry.probes.emplace(name_.toStdString(), probe_).second)
            throw std::logic_error("Test outputs of this name are watched already");
    }
    ~Outputs()
    {
        probe_->openGate();
        detail::Registry& registry = detail::TheRegistry();
        const std::lock_guard lock(registry.mutex);
        registry.probes.erase(name_.toStdString());
    }
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    // A sink description for the service: "motiondemotestsink name=out mode=break".
    QString description(const QString& properties = {}) const
    {
        QString text = QStringLiteral("motiondemotestsink name=") + name_;
        if (!properties.isEmpty())
            text += QLatin1Char(' ') + properties;
        return text;
    }

    Probe* operator->() const { return probe_.get(); }

private:
    QString name_;
    std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
};

namespace detail {

// Which write after a prepare a breaking output fails at: a few segments
// into the play, as a server that goes away while it plays.
inline constexpr int kBreakAtWrite = 3;

// The C++ side of one element, made in its instance init and deleted in its
// finalize.
struct Element
{
    // Set from a description before the element runs; read on its threads.
    std::atomic<Mode> mode{Mode::Record};
    std::atomic<Mode> then{Mode::Record};
    std::atomic<bool> hasThen{false};
    std::atomic<bool> once{false};
    std::atomic<bool> pace{true};
    std::atomic<guint> openDelayMs{0};
    std::atomic<guint> downFor{0};

    std::atomic<Mode> current{Mode::Record}; // this open's mode
    std::atomic<int> prepares{0};
    std::atomic<int> writes{0}; // since the last prepare
    std::atomic<int> rate{0};
    std::atomic<int> bytesPerFrame{0};

    std::mutex mutex;
    std::shared_ptr<Probe> probe; // found at the first open
    std::condition_variable woken;
    bool interrupted = false; // a reset came while a write waited

    std::shared_ptr<Probe> probeNow()
    {
        const std::lock_guard lock(mutex);
        return probe;
    }
};

struct TestSink
{
    GstAudioSink parent;
    Element* element;
};
struct TestSinkClass
{
    GstAudioSinkClass parent_class;
};

enum Property
{
    kMode = 1,
    kThen,
    kOnce,
    kPace,
    kOpenDelay,
    kDownFor,
};

inline GType ModeType()
{
    static const GType type = [] {
        static const GEnumValue values[] = {
            {int(Mode::Record), "Keeps every sample it is given", "record"},
            {int(Mode::Stuck), "Its open blocks until the test opens the gate", "stuck"},
            {int(Mode::Break), "Posts a write error a few segments into a play", "break"},
            {int(Mode::Refuse), "Fails to open, as with no sound server", "refuse"},
            {int(Mode::Stall), "Opens, then its preparation blocks until the test opens the gate", "stall"},
            {0, nullptr, nullptr},
        };
        return g_enum_register_static("MotionDemoTestSinkMode", values);
    }();
    return type;
}

inline Element& ElementOf(gpointer sink)
{
    return *static_cast<TestSink*>(sink)->element;
}

} // namespace detail
} // namespace test_sink

using test_sink::detail::TestSink;
using test_sink::detail::TestSinkClass;
G_DEFINE_TYPE(TestSink, test_sink_element, GST_TYPE_AUDIO_SINK)

namespace test_sink {
namespace detail {

inline void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* param)
{
    Element& element = ElementOf(object);
    switch (id) {
    case kMode:
        element.mode = Mode(g_value_get_enum(value));
        element.current = element.mode.load();
        break;
    case kThen:
        element.then = Mode(g_value_get_enum(value));
        element.hasThen = true;
        break;
    case kOnce:
        element.once = g_value_get_boolean(value) != FALSE;
        break;
    case kPace:
        element.pace = g_value_get_boolean(value) != FALSE;
        break;
    case kOpenDelay:
        element.openDelayMs = g_value_get_uint(value);
        break;
    case kDownFor:
        element.downFor = g_value_get_uint(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
    }
}

inline void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* param)
{
    Element& element = ElementOf(object);
    switch (id) {
    case kMode:
        g_value_set_enum(value, int(element.mode.load()));
        break;
    case kThen:
        g_value_set_enum(value, int(element.hasThen ? element.then.load() : element.mode.load()));
        break;
    case kOnce:
        g_value_set_boolean(value, element.once);
        break;
    case kPace:
        g_value_set_boolean(value, element.pace);
        break;
    case kOpenDelay:
        g_value_set_uint(value, element.openDelayMs);
        break;
    case kDownFor:
        g_value_set_uint(value, element.downFor);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
    }
}

// The samples the output is given, as they are handed to its ring buffer,
// in PLAYING only: a buffer prerolled and then flushed never counts. (What
// the ring buffer writes holds silence before and after them, wherever its
// segments happen to start.)
inline GstFlowReturn Render(GstBaseSink* sink, GstBuffer* buffer)
{
    Element& element = ElementOf(sink);
    GstMapInfo map{};
    if (element.current == Mode::Record && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (const std::shared_ptr<Probe> probe = element.probeNow())
            probe->record(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    return GST_BASE_SINK_CLASS(test_sink_element_parent_class)->render(sink, buffer);
}

inline gboolean Open(GstAudioSink* sink)
{
    Element& element = ElementOf(sink);
    std::shared_ptr<Probe> probe;
    {
        const std::lock_guard lock(element.mutex);
        if (!element.probe) {
            gchar* name = gst_object_get_name(GST_OBJECT(sink));
            element.probe = ProbeFor(name ? name : "");
            g_free(name);
            element.probe->attach();
        }
        probe = element.probe;
    }
    if (probe->refuseWhileDown()) {
        GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE, ("Failed to connect: Connection refused"), (nullptr));
        return FALSE;
    }
    const bool later = probe->countOpen() > 0;
    const Mode mode = later && element.hasThen ? element.then.load() : element.mode.load();
    element.current = mode;
    if (element.openDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(element.openDelayMs.load()));
    if (mode == Mode::Stuck)
        probe->passGate();
    if (mode == Mode::Refuse) {
        GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE, ("Failed to connect: Connection refused"), (nullptr));
        return FALSE;
    }
    return TRUE;
}

inline gboolean Prepare(GstAudioSink* sink, GstAudioRingBufferSpec* ring)
{
    Element& element = ElementOf(sink);
    element.rate = GST_AUDIO_INFO_RATE(&ring->info);
    element.bytesPerFrame = GST_AUDIO_INFO_BPF(&ring->info);
    element.writes = 0;
    ++element.prepares;
    if (element.current == Mode::Stall)
        if (const std::shared_ptr<Probe> probe = element.probeNow())
            probe->passGate();
    if (const std::shared_ptr<Probe> probe = element.probeNow())
        probe->prepared({ring->latency_time, ring->buffer_time});
    return TRUE;
}

inline gboolean Unprepare(GstAudioSink*)
{
    return TRUE;
}

inline gboolean Close(GstAudioSink*)
{
    return TRUE;
}

inline gint Write(GstAudioSink* sink, gpointer, guint length)
{
    Element& element = ElementOf(sink);
    const int write = ++element.writes;
    const std::shared_ptr<Probe> probe = element.probeNow();
    if (element.current == Mode::Break && write == kBreakAtWrite && !(element.once && element.prepares > 1)) {
        GST_ELEMENT_ERROR(sink, RESOURCE, WRITE, ("The test output broke down."), (nullptr));
        if (probe)
            probe->broke(int(element.downFor));
    }
    if (probe)
        probe->wrote(length);
    const int rate = element.rate;
    const int bytesPerFrame = element.bytesPerFrame;
    if (element.pace && rate > 0 && bytesPerFrame > 0) {
        // As long as a device takes to play it, unless a reset (a pause, a
        // flush) comes first.
        const auto lasts = std::chrono::microseconds(
            gst_util_uint64_scale(length / guint(bytesPerFrame), G_USEC_PER_SEC, guint64(rate)));
        std::unique_lock lock(element.mutex);
        element.interrupted = false;
        element.woken.wait_for(lock, lasts, [&] { return element.interrupted; });
    }
    return gint(length);
}

inline guint Delay(GstAudioSink*)
{
    return 0; // what it is given is played by the time write returns
}

inline void Reset(GstAudioSink* sink)
{
    Element& element = ElementOf(sink);
    {
        const std::lock_guard lock(element.mutex);
        element.interrupted = true;
    }
    element.woken.notify_all();
}

inline void Finalize(GObject* object)
{
    Element* element = std::exchange(static_cast<TestSink*>(static_cast<gpointer>(object))->element, nullptr);
    if (element->probe)
        element->probe->detach();
    delete element;
    G_OBJECT_CLASS(test_sink_element_parent_class)->finalize(object);
}

} // namespace detail

// Makes the element known to GStreamer; true once it is.
inline bool Register()
{
    static const bool registered =
        gst_element_register(nullptr, "motiondemotestsink", GST_RANK_NONE, test_sink_element_get_type());
    return registered;
}

} // namespace test_sink

inline void test_sink_element_class_init(TestSinkClass* sinkClass)
{
    using namespace test_sink::detail;
    GObjectClass* objectClass = G_OBJECT_CLASS(sinkClass);
    objectClass->set_property = &SetProperty;
    objectClass->get_property = &GetProperty;
    objectClass->finalize = &Finalize;
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(objectClass, kMode,
                                    g_param_spec_enum("mode", "Mode", "What the output does", ModeType(),
                                                      int(test_sink::Mode::Record), flags));
    g_object_class_install_property(objectClass, kThen,
                                    g_param_spec_enum("then", "Then",
                                                      "The mode of every open after the first of its name",
                                                      ModeType(), int(test_sink::Mode::Record), flags));
    g_object_class_install_property(
        objectClass, kOnce,
        g_param_spec_boolean("once", "Once", "Break down in the first play only", FALSE, flags));
    g_object_class_install_property(objectClass, kPace,
                                    g_param_spec_boolean("pace", "Pace", "Write in real time", TRUE, flags));
    g_object_class_install_property(
        objectClass, kOpenDelay,
        g_param_spec_uint("open-delay", "Open delay", "Milliseconds an open takes", 0, 60000, 0, flags));
    g_object_class_install_property(objectClass, kDownFor,
                                    g_param_spec_uint("down-for", "Down for",
                                                      "Opens refused after a breakdown, as a server restarts",
                                                      0, 1000, 0, flags));

    static GstStaticPadTemplate sinkTemplate =
        GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                GST_STATIC_CAPS("audio/x-raw, format=(string)" GST_AUDIO_NE(
                                    S16) ", layout=(string)interleaved, "
                                         "rate=(int)[1,2147483647], channels=(int)[1,2]"));
    GstElementClass* elementClass = GST_ELEMENT_CLASS(sinkClass);
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_set_static_metadata(elementClass, "Test sound output", "Sink/Audio",
                                          "Records, sticks, breaks down or refuses, as the test says",
                                          "motion-demo tests");

    GstAudioSinkClass* audioClass = GST_AUDIO_SINK_CLASS(sinkClass);
    audioClass->open = &Open;
    audioClass->prepare = &Prepare;
    audioClass->unprepare = &Unprepare;
    audioClass->close = &Close;
    audioClass->write = &Write;
    audioClass->delay = &Delay;
    audioClass->reset = &Reset;
    GST_BASE_SINK_CLASS(sinkClass)->render = &Render;
}

inline void test_sink_element_init(TestSink* sink)
{
    sink->element = new test_sink::detail::Element;
}
