// cueprobe: motion-demo's cues measured from inside, through the player the
// windows use: for each cue, the time its Open() and Play() held the caller
// (the GUI thread in the program), the time from the Open() call to the
// cue's first buffer reaching the sound output, and the CPU the whole
// process spent per cue, playback included. Plays COUNT cues, GAP_MS apart,
// cycling through the cue files given, as a walk with frequent wall hits and
// restarts would; prints one summary line per figure.
//   cueprobe COUNT GAP_MS FILE...
#include "platform/media/mediaplayer.h"
#include "platform/media/mediaservice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <gst/base/gstbasetransform.h>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Passes everything through; notes when a buffer first reaches it after the
// probe was armed.
struct Probe
{
    GstBaseTransform parent;
};
struct ProbeClass
{
    GstBaseTransformClass parent_class;
};
G_DEFINE_TYPE(Probe, probe, GST_TYPE_BASE_TRANSFORM)

std::atomic<bool> armed{false};
std::atomic<long long> firstBufferNs{0};

GstFlowReturn ProbeBuffer(GstBaseTransform*, GstBuffer*)
{
    if (armed.exchange(false))
        firstBufferNs = Clock::now().time_since_epoch().count();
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
    gst_element_class_set_static_metadata(elementClass, "Cue probe", "Filter", "Notes a cue's first buffer",
                                          "motion-demo bench");
    GST_BASE_TRANSFORM_CLASS(probeClass)->transform_ip = &ProbeBuffer;
    GST_BASE_TRANSFORM_CLASS(probeClass)->passthrough_on_same_caps = TRUE;
}

void probe_init(Probe*) {}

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

    gst_init(nullptr, nullptr);
    gst_element_register(nullptr, "motiondemocueprobe", GST_RANK_NONE, probe_get_type());
    platform::MediaService media({QStringLiteral("motiondemocueprobe ! ") +
                                  qEnvironmentVariable("CUEPROBE_SINK", QStringLiteral("pulsesink"))});
    platform::MediaPlayer player;
    player.setService(&media);

    std::vector<double> held, toFirstBuffer;
    int played = 0;
    double cpuAtStart = 0;
    QTimer next;
    next.setInterval(gapMs);
    QObject::connect(&next, &QTimer::timeout, [&] {
        if (played == count) {
            next.stop();
            QTimer::singleShot(3000, &app, [&] {
                const double cpu = (CpuMs() - cpuAtStart) / (count - 1);
                std::printf("cues %d, %d ms apart\n", count, gapMs);
                std::printf("held the caller: median %.2f, max %.2f ms\n", Median(held),
                            *std::max_element(held.begin(), held.end()));
                std::printf("call to first buffer: median %.2f ms (%zu of %d cues had one within the gap)\n",
                            Median(toFirstBuffer), toFirstBuffer.size(), count);
                std::printf("CPU per cue, playback included: %.2f ms\n", cpu);
                app.quit();
            });
            return;
        }
        if (played == 1)
            cpuAtStart = CpuMs(); // the first cue pays for loading plugins: not counted
        player.setFileName(files.at(played % files.size()));
        firstBufferNs = 0;
        const auto start = Clock::now();
        armed = true;
        player.Open();
        player.Play();
        const auto end = Clock::now();
        held.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        const long long startNs = start.time_since_epoch().count();
        QTimer::singleShot(gapMs - 5, &app, [&, startNs] {
            if (firstBufferNs != 0)
                toFirstBuffer.push_back(static_cast<double>(firstBufferNs - startNs) / 1e6);
        });
        ++played;
    });
    next.start();
    return app.exec();
}
