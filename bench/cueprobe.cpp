// cueprobe: motion-demo's cues measured from inside, through the player the
// windows use: for each cue, the time its Open() and Play() held the caller
// (the GUI thread in the program), the time from the Open() call to the
// cue's first buffer reaching the sound output, whether it reached it at
// all, and the CPU the whole process spent per cue, playback included. Plays
// COUNT cues, GAP_MS apart, cycling through the cue files given, as a walk
// with frequent wall hits and restarts would; prints one summary line per
// figure, and a line for each cue that never reached the output.
//   cueprobe COUNT GAP_MS FILE...
//
// Every sound output gets a pass-through probe in front of it. A probe is
// made while a cue's Open() builds its file's pipeline, so it knows which
// file it serves. A play from the start begins with a new segment at the
// output (after the flushing seek, or after READY), and the buffer after
// that segment is the play's first sound. So a cue's first buffer is the
// first one after a segment that came, in its own file's output, after its
// Play() call and before that file was opened again. Nothing of this is
// judged while cues are still being started: a cue's figures are worked out
// once the last one has played out, so neither the next cue, nor a sound
// still playing, nor a play its lane starts late can take its place.
#include "platform/media/mediaerror.h"
#include "platform/media/mediaplayer.h"
#include "platform/media/mediaservice.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <gst/base/gstbasetransform.h>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The file whose Open() is running: the probes made meanwhile serve it.
std::atomic<int> openingFile{-1};

// A play's first buffer at an output: which file's output, when the segment
// it follows arrived and when the buffer did.
struct Start
{
    int file;
    long long segmentNs;
    long long bufferNs;
};
std::mutex startsMutex;
std::vector<Start> starts;

// Passes everything through; notes the first buffer after each segment.
// Events and buffers of one output reach it on its streaming thread in
// order, so its own fields need no lock.
struct Probe
{
    GstBaseTransform parent;
    int file;
    bool starting;
    long long segmentNs;
};
struct ProbeClass
{
    GstBaseTransformClass parent_class;
};
G_DEFINE_TYPE(Probe, probe, GST_TYPE_BASE_TRANSFORM)

gboolean ProbeEvent(GstBaseTransform* transform, GstEvent* event)
{
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        auto* probe = reinterpret_cast<Probe*>(transform);
        probe->starting = true;
        probe->segmentNs = NowNs();
    }
    return GST_BASE_TRANSFORM_CLASS(probe_parent_class)->sink_event(transform, event);
}

GstFlowReturn ProbeBuffer(GstBaseTransform* transform, GstBuffer*)
{
    auto* probe = reinterpret_cast<Probe*>(transform);
    if (probe->starting) {
        probe->starting = false;
        const Start start{probe->file, probe->segmentNs, NowNs()};
        const std::lock_guard lock(startsMutex);
        starts.push_back(start);
    }
    return GST_FLOW_OK;
}

void probe_class_init(ProbeClass* probeClass)
{
    static GstStaticPadTemplate sinkTemplate =
        GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    static GstStaticPadTemplate srcTemplate =
        GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(probeClass);
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Cue probe", "Filter",
                                          "Notes each play's first buffer", "motion-demo bench");
    GstBaseTransformClass* transformClass = GST_BASE_TRANSFORM_CLASS(probeClass);
    // Passing through, the base class still shows transform_ip every buffer.
    transformClass->transform_ip = &ProbeBuffer;
    transformClass->sink_event = &ProbeEvent;
    transformClass->passthrough_on_same_caps = TRUE;
}

void probe_init(Probe* probe)
{
    probe->file = openingFile.load();
    probe->starting = false;
    probe->segmentNs = 0;
}

struct Cue
{
    int file = -1;          // index of the file's first place in the list
    long long calledNs = 0; // Open() called
    long long playNs = 0;   // Play() called; 0 if it was never reached
    double heldMs = 0;      // Open() and Play() together
    std::optional<double> toFirstBufferMs;
};

double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Max(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Each cue's first buffer: the first start in its file's output whose
// segment came after its Play() call and before that file's next Open()
// call (an Open() that brings a released output back prerolls it, which
// starts a segment too, without a play).
void FindFirstBuffers(std::vector<Cue>& cues)
{
    const std::lock_guard lock(startsMutex);
    for (size_t i = 0; i < cues.size(); ++i) {
        Cue& cue = cues[i];
        if (cue.playNs == 0)
            continue;
        long long until = LLONG_MAX;
        for (size_t j = i + 1; j < cues.size(); ++j) {
            if (cues[j].file == cue.file) {
                until = cues[j].calledNs;
                break;
            }
        }
        for (const Start& start : starts) {
            if (start.file == cue.file && start.segmentNs >= cue.playNs && start.segmentNs < until) {
                cue.toFirstBufferMs = static_cast<double>(start.bufferNs - cue.calledNs) / 1e6;
                break;
            }
        }
    }
}

void Report(std::vector<Cue>& cues, const QStringList& files, int gapMs, double cpuPerCue)
{
    FindFirstBuffers(cues);
    // The first cue loads the plugins, so it is shown apart.
    std::vector<double> held, toFirstBuffer;
    int reached = 0;
    int late = 0;
    for (size_t i = 0; i < cues.size(); ++i) {
        const Cue& cue = cues[i];
        if (cue.toFirstBufferMs) {
            ++reached;
            late += *cue.toFirstBufferMs > gapMs;
        }
        if (i == 0)
            continue;
        held.push_back(cue.heldMs);
        if (cue.toFirstBufferMs)
            toFirstBuffer.push_back(*cue.toFirstBufferMs);
    }
    const Cue& first = cues.front();
    std::printf("cues %zu, %d ms apart\n", cues.size(), gapMs);
    std::printf(
        "held the caller: first cue %.2f ms (loads the plugins); the others median %.2f, max %.2f ms\n",
        first.heldMs, Median(held), Max(held));
    if (first.toFirstBufferMs)
        std::printf("call to first buffer: first cue %.2f ms; ", *first.toFirstBufferMs);
    else
        std::printf("call to first buffer: first cue none; ");
    std::printf("the others median %.2f, max %.2f ms\n", Median(toFirstBuffer), Max(toFirstBuffer));
    std::printf("reached the output: %d of %zu cues (%d of them later than the gap)\n", reached, cues.size(),
                late);
    for (size_t i = 0; i < cues.size(); ++i) {
        if (!cues[i].toFirstBufferMs)
            std::printf("  cue %zu (%s) never reached the output%s\n", i,
                        qPrintable(files.at(static_cast<qsizetype>(i) % files.size())),
                        cues[i].playNs == 0 ? ": its Open() or Play() failed" : "");
    }
    std::printf("CPU per cue, playback included: %.2f ms\n", cpuPerCue);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const int count = std::atoi(argv[1]);
    const int gapMs = std::atoi(argv[2]);
    QStringList files;
    for (int i = 3; i < argc; ++i)
        files << QString::fromLocal8Bit(argv[i]);
    if (count < 2 || gapMs <= 0)
        return 2;

    gst_init(nullptr, nullptr);
    gst_element_register(nullptr, "motiondemocueprobe", GST_RANK_NONE, probe_get_type());
    platform::MediaService media({QStringLiteral("motiondemocueprobe ! ") +
                                  qEnvironmentVariable("CUEPROBE_SINK", QStringLiteral("pulsesink"))});
    platform::MediaPlayer player;
    player.setService(&media);

    std::vector<Cue> cues;
    double cpuAtStart = 0;
    QTimer next;
    // Precise: a coarse timer may move each cue by up to 5 % of the gap.
    next.setTimerType(Qt::PreciseTimer);
    next.setInterval(gapMs);
    QObject::connect(&next, &QTimer::timeout, [&] {
        if (static_cast<int>(cues.size()) == count) {
            next.stop();
            // Long enough for the last cue to play out.
            QTimer::singleShot(3000, &app, [&] {
                Report(cues, files, gapMs, (CpuMs() - cpuAtStart) / (count - 1));
                app.quit();
            });
            return;
        }
        if (cues.size() == 1)
            cpuAtStart = CpuMs(); // the first cue pays for loading plugins: not counted
        const QString& file = files.at(static_cast<qsizetype>(cues.size()) % files.size());
        Cue& cue = cues.emplace_back();
        cue.file = static_cast<int>(files.indexOf(file));
        player.setFileName(file);
        const auto start = Clock::now();
        cue.calledNs = NowNs();
        try {
            openingFile = cue.file;
            player.Open();
            openingFile = -1;
            cue.playNs = NowNs();
            player.Play();
        } catch (const platform::MediaError& error) {
            openingFile = -1;
            cue.playNs = 0;
            std::fprintf(stderr, "cue %zu: %s\n", cues.size() - 1, error.what());
        }
        cue.heldMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    });
    next.start();
    return app.exec();
}
