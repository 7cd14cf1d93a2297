// The media player as the windows use it, against a real PulseAudio server
// (the test program's own, sound_server.h, or one a test starts for itself
// when it stops, kills or reconfigures it): files open and play to their
// end, a clip's frames reach its display, bad files fail with GStreamer's
// texts, and the sound server's moods (absent, without an output, killed and
// restarted, stopped, not playing) cost the caller at most the open bound
// and end every play with its end or its failure.
//
// What the server plays is read back from the monitor of a null sink made at
// the test sound's own rate, channels and format, so that the samples pass
// through unchanged; what the program tells the server is read with pactl.

#include "platform/latch.h"
#include "platform/media/mediaplayer.h"
#include "platform/media/mediaservice.h"
#include "platform/media/pipeline.h"
#include "platform/media/videoview.h"
#include "platform/testseams.h"
#include "sound_server.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <functional>
#include <gst/gst.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using platform::MediaError;
using platform::MediaPlayer;
using platform::MediaService;
using platform::MediaSettings;
using platform::VideoView;
using namespace std::chrono_literals;

namespace {

constexpr int kPlayTimeoutMs = 60000;
// What an open may take beyond its bound on a loaded machine.
constexpr auto kOpenMargin = 3s;
const QSize kClipSize(48, 36);

QDir RepositoryRoot()
{
    return QDir(qEnvironmentVariable("MOTION_DEMO_SOURCE_DIR", QDir::currentPath()));
}

// A WAV file of 16-bit PCM holding `pcm` (interleaved, little-endian).
bool WriteWavData(const QString& path, const QByteArray& pcm, quint32 rate = 8000, quint16 channels = 1)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const auto dataBytes = static_cast<quint32>(pcm.size());
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << channels << rate << quint32(rate * channels * 2)
        << quint16(channels * 2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    out.writeRawData(pcm.constData(), static_cast<int>(pcm.size()));
    return out.status() == QDataStream::Ok;
}

QByteArray Samples(quint32 count, qint16 (*sampleAt)(quint32))
{
    QByteArray pcm(qsizetype(count) * 2, Qt::Uninitialized);
    for (quint32 i = 0; i < count; ++i)
        qToLittleEndian(sampleAt(i), pcm.data() + qsizetype(i) * 2);
    return pcm;
}

// A square wave, so the data is not all silence.
QByteArray SquareWave(quint32 count)
{
    return Samples(count, [](quint32 i) { return qint16((i / 20) % 2 == 0 ? 8000 : -8000); });
}

// Mono at 8 kHz.
void WriteWav(const QString& path, int milliseconds)
{
    QVERIFY(WriteWavData(path, SquareWave(8000 * static_cast<quint32>(milliseconds) / 1000)));
}

// Each sample differs from the 65535 around it and only the first is zero,
// so a sample lost, repeated or out of place shows, and so does where in the
// sound a stretch of it comes from.
QByteArray CountingSamples(quint32 count)
{
    return Samples(count, [](quint32 i) { return static_cast<qint16>(i * 40503u); });
}

// A short MJPEG AVI whose every frame differs (a moving ball), made with
// GStreamer, `frames` at 10 a second; with a sound track of two seconds if
// asked for, the WAV file `sound` (8 kHz mono) if one is given.
void WriteClip(const QString& path, bool withSound = false, const QString& sound = {}, int frames = 20)
{
    gst_init(nullptr, nullptr);
    QByteArray description = "videotestsrc num-buffers=" + QByteArray::number(frames) +
                             " pattern=ball ! video/x-raw,width=48,height=36,framerate=10/1 "
                             "! jpegenc ! avimux name=mux ! filesink name=out location=\"" +
                             QFile::encodeName(path) + "\"";
    if (!sound.isEmpty())
        description += " filesrc location=\"" + QFile::encodeName(sound) + "\" ! wavparse ! mux.";
    else if (withSound)
        description += " audiotestsrc num-buffers=16 samplesperbuffer=1000 ! "
                       "audio/x-raw,format=S16LE,rate=8000,channels=1 ! mux.";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.constData(), &error);
    const auto release = qScopeGuard([&] {
        if (error)
            g_error_free(error);
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    });
    QVERIFY2(!error && pipeline, error ? error->message : "no pipeline");
    gst_object_ref_sink(pipeline);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstMessage* done =
        gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    QVERIFY(done);
    const GstMessageType type = GST_MESSAGE_TYPE(done);
    gst_message_unref(done);
    QCOMPARE(type, GST_MESSAGE_EOS);
}

// pactl on the server PULSE_SERVER names now; nullopt when it failed.
std::optional<QByteArray> Pactl(const QStringList& arguments)
{
    ChildProcess::Options options;
    // Its own words untranslated; the values as they are, in UTF-8.
    options.environment = {{"LC_ALL", "C.UTF-8"}};
    return ChildProcess::run(QStringLiteral("pactl"), arguments, std::chrono::seconds(20), options);
}

// A stream the server plays, as `pactl list sink-inputs` shows it (its JSON
// output loses values that are not ASCII, so the text is read).
struct SinkInput
{
    int index = -1;
    bool corked = false;
    qint64 queuedUs = -1; // what the server holds of it, unplayed ("Buffer Latency")
    QMap<QString, QString> properties;
};

QList<SinkInput> SinkInputs()
{
    QList<SinkInput> inputs;
    const std::optional<QByteArray> listed = Pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!listed)
        return inputs;
    static const QRegularExpression property(QStringLiteral("^\\t\\t([^ ]+) = \"(.*)\"$"));
    for (const QString& line : QString::fromUtf8(*listed).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Sink Input #"))) {
            inputs.append(SinkInput{line.mid(12).toInt(), false, -1, {}});
        } else if (inputs.isEmpty()) {
            continue;
        } else if (line.trimmed().startsWith(QLatin1String("Corked:"))) {
            inputs.last().corked = line.trimmed().endsWith(QLatin1String("yes"));
        } else if (line.trimmed().startsWith(QLatin1String("Buffer Latency:"))) {
            inputs.last().queuedUs = line.trimmed().section(QLatin1Char(' '), 2, 2).toLongLong();
        } else if (const QRegularExpressionMatch match = property.match(line); match.hasMatch()) {
            inputs.last().properties.insert(match.captured(1), match.captured(2));
        }
    }
    return inputs;
}

// The streams of the file named `name` (the file's name is the stream's).
QList<SinkInput> StreamsOf(const QString& name)
{
    QList<SinkInput> streams;
    for (const SinkInput& input : SinkInputs())
        if (input.properties.value(QStringLiteral("media.name")) == name)
            streams.append(input);
    return streams;
}

QList<int> Indices(const QList<SinkInput>& inputs)
{
    QList<int> indices;
    for (const SinkInput& input : inputs)
        indices.append(input.index);
    return indices;
}

// Waits, handling events, until `done` holds or `timeoutMs` has passed;
// for checks that ask the server (QTRY_* counts only its own pauses, not the
// time the check takes).
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kPlayTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// A null sink at the test sound's own rate, channels and format, made the
// default output while it lives. It never rewinds: a sink that does replays
// to its monitor what a newly started stream made it render again, and the
// monitor then no longer holds what was played. Under PipeWire its graph
// runs at that rate meanwhile too: a sink's own rate is resampled from the
// graph's, and a resampled sound is no longer the one played.
class ExactSink
{
public:
    ExactSink()
        : previous_(Pactl({QStringLiteral("get-default-sink")}).value_or("out").trimmed()),
          pipeWire_(Pactl({QStringLiteral("info")}).value_or(QByteArray()).contains("PipeWire"))
    {
        if (pipeWire_)
            ForceGraphRate(8000);
        const std::optional<QByteArray> module = Pactl(
            {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
             QStringLiteral("sink_name=exact"), QStringLiteral("rate=8000"), QStringLiteral("channels=1"),
             QStringLiteral("format=s16le"), QStringLiteral("norewinds=1")});
        if (module)
            module_ = module->trimmed();
        ok_ = module && Pactl({QStringLiteral("set-default-sink"), QStringLiteral("exact")});
    }
    ~ExactSink()
    {
        Pactl({QStringLiteral("set-default-sink"), QString::fromUtf8(previous_)});
        if (!module_.isEmpty())
            Pactl({QStringLiteral("unload-module"), QString::fromLatin1(module_)});
        if (pipeWire_)
            ForceGraphRate(0); // the graph's own choice again
    }
    ExactSink(const ExactSink&) = delete;
    ExactSink& operator=(const ExactSink&) = delete;
    bool isReady() const { return ok_; }

private:
    static void ForceGraphRate(int rate)
    {
        ChildProcess::run(QStringLiteral("pw-metadata"),
                          {QStringLiteral("-n"), QStringLiteral("settings"), QStringLiteral("0"),
                           QStringLiteral("clock.force-rate"), QString::number(rate)},
                          std::chrono::seconds(20));
    }

    const QByteArray previous_;
    const bool pipeWire_;
    QByteArray module_;
    bool ok_ = false;
};

// What the exact sink plays, recorded from its monitor as it comes.
class Recording
{
public:
    Recording()
    {
        ChildProcess::Options options;
        options.captureOutput = true;
        parec_.start(QStringLiteral("parec"),
                     {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                      QStringLiteral("--rate=8000"), QStringLiteral("--channels=1"),
                      QStringLiteral("--latency-msec=20"), QStringLiteral("-d"),
                      QStringLiteral("exact.monitor")},
                     options);
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Recording: the monitor's silence comes in.
    bool isLive() { return !heard().isEmpty(); }
    const QByteArray& heard() { return parec_.output(); }

private:
    ChildProcess parec_;
};

// The media threads the process runs now, by id.
QSet<QString> MediaThreads()
{
    QSet<QString> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& thread : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(thread + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "media-file")
            threads.insert(thread);
    }
    return threads;
}

// Where `part` lies in `heard` at or after `from`, on a sample's boundary; -1
// if nowhere.
qsizetype Find(const QByteArray& heard, const QByteArray& part, qsizetype from = 0)
{
    for (qsizetype at = heard.indexOf(part, from); at >= 0; at = heard.indexOf(part, at + 1))
        if (at % 2 == 0)
            return at;
    return -1;
}

QString OpenFailure(MediaPlayer& player)
{
    try {
        player.Open();
    } catch (const MediaError& error) {
        return QString::fromStdString(error.what());
    }
    return QStringLiteral("<no exception>");
}

bool Opens(MediaPlayer& player)
{
    try {
        player.Open();
        return true;
    } catch (const MediaError&) {
        return false;
    }
}

// Opens `file` on `player`, plays it to its end and closes it again; false
// if it did not end. A service that played it is connected to the server.
bool PlayedThrough(MediaPlayer& player, const QString& file)
{
    player.setFileName(file);
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    player.Open();
    player.Play();
    const bool ended = finished.wait(kPlayTimeoutMs);
    player.Close();
    return ended;
}

VideoView* ViewIn(const QWidget& display)
{
    return display.findChild<VideoView*>();
}

// A shown top-level widget on the offscreen platform for the picture to go in.
std::unique_ptr<QWidget> MakeDisplay()
{
    auto display = std::make_unique<QWidget>();
    display->resize(200, 150);
    display->show();
    return display;
}

// A player on `file` with the spies the checks read, opened and playing
// unless told otherwise; with a display for the picture, or none.
struct Playing
{
    enum Options
    {
        Default = 0,
        NoDisplay = 1,
        OpenOnly = 2,
    };

    Playing(MediaService& media, const QString& file, int options = Default)
        : display(options & NoDisplay ? nullptr : MakeDisplay()), player(std::make_unique<MediaPlayer>()),
          opened(player.get(), &MediaPlayer::Opened), played(player.get(), &MediaPlayer::Played),
          frames(player.get(), &MediaPlayer::FrameShown), finished(player.get(), &MediaPlayer::Finished),
          failed(player.get(), &MediaPlayer::Failed)
    {
        player->setService(&media);
        player->setDisplay(display.get());
        player->setFileName(file);
        player->Open();
        if (!(options & OpenOnly))
            player->Play();
    }

    VideoView* view() const { return display ? ViewIn(*display) : nullptr; }
    // Finished or failed, since the last play.
    bool ended() const { return finished.count() + failed.count() > 0; }

    std::unique_ptr<QWidget> display;
    std::unique_ptr<MediaPlayer> player;
    QSignalSpy opened;
    QSignalSpy played;
    QSignalSpy frames;
    QSignalSpy finished;
    QSignalSpy failed;
};

// PULSE_SERVER naming another address while it lives.
class ServerAddress
{
public:
    explicit ServerAddress(const QByteArray& address)
        : previous_(qgetenv("PULSE_SERVER")), hadPrevious_(qEnvironmentVariableIsSet("PULSE_SERVER"))
    {
        qputenv("PULSE_SERVER", address);
    }
    ~ServerAddress()
    {
        if (hadPrevious_)
            qputenv("PULSE_SERVER", previous_);
        else
            qunsetenv("PULSE_SERVER");
    }
    ServerAddress(const ServerAddress&) = delete;
    ServerAddress& operator=(const ServerAddress&) = delete;

private:
    const QByteArray previous_;
    const bool hadPrevious_;
};

// The text a sound that lost its output is reported with.
const QString kNoOutput = QStringLiteral("No sound output is available: ");

} // namespace

class TestMediaPlayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Files, as the windows play them.
    void committedFilesOpenAndPlay_data();
    void committedFilesOpenAndPlay();
    void relativeNamesWithBackslashes_data();
    void relativeNamesWithBackslashes();
    void clipFramesReachTheDisplay();
    void pictureOnlyForAClipWithADisplay_data();
    void pictureOnlyForAClipWithADisplay();
    void displayRect_data();
    void displayRect();

    // What the server plays.
    void everySampleReachesTheOutput();
    void shortSoundEndsFirst();
    void playAfterStopPlaysTheRest_data();
    void playAfterStopPlaysTheRest();
    void longSoundPlaysToItsEnd();
    void soundWithoutSamplesPlaysAndEnds();
    void clipSoundGoesOnWithItsPicture();
    void clipPlayedAgainStartsItsSoundAgain();
    void clipStoppedOrClosedSilencesItsSound_data();
    void clipStoppedOrClosedSilencesItsSound();
    void reopenedFromItsOwnEndAfterAChange_data();
    void reopenedFromItsOwnEndAfterAChange();
    void pipelineWakesTheWindowOnlyForWhatItReads();
    void staleEndNeverEndsAReplayedSound();
    void playCutsTheLastOneOff();
    void endRacedByStopIsNotTold_data();
    void endRacedByStopIsNotTold();
    void keptStreamServesTheNextOpen();
    void streamGivenBackWhenIdle_data();
    void streamGivenBackWhenIdle();
    void closedSoundLetsItsRestGo_data();
    void closedSoundLetsItsRestGo();
    void streamTellsWhoPlays_data();
    void streamTellsWhoPlays();

    // Bad files.
    void badFilesFailToOpen_data();
    void badFilesFailToOpen();
    void repeatedFailureIsShownOnce();
    void changedFileOpensAfresh_data();
    void changedFileOpensAfresh();
    void preparedFileOpensOnItsPreparation_data();
    void preparedFileOpensOnItsPreparation();

    // The sound server's moods.
    void noSoundServer_data();
    void noSoundServer();
    void soundLibraryMissing_data();
    void soundLibraryMissing();
    void noOutputDevice_data();
    void noOutputDevice();
    void restartedServerServesTheNextSound_data();
    void restartedServerServesTheNextSound();
    void hungHandshakeIsMadeAfresh();
    void soundCutOffByALostServerIsPlayedAgain_data();
    void soundCutOffByALostServerIsPlayedAgain();
    void soundCutOffTwice_data();
    void soundCutOffTwice();
    void newsOfALostStreamSparesItsSuccessor();
    void streamLostAsItIsMadeIsMadeAgain();
    void soundCutOffByAServerThatStaysAwayFails_data();
    void soundCutOffByAServerThatStaysAwayFails();
    void commandsAfterTheServerDiedUnnoticed_data();
    void commandsAfterTheServerDiedUnnoticed();
    void stoppedServerHoldsTheCallerOnce_data();
    void stoppedServerHoldsTheCallerOnce();
    void serviceGoesPromptlyFromAStoppedServer();
    void serviceEndWaitsForItsThreads();
    void stalledPlayIsMadeAnewThenReported_data();
    void stalledPlayIsMadeAnewThenReported();
    void raisedLatchEndsEveryWait_data();
    void raisedLatchEndsEveryWait();

    // The commands.
    void commandsNeedAnOpenFile_data();
    void commandsNeedAnOpenFile();
    void closeWhenClosedIsHarmless();
    void openingAnotherFileClosesTheFirst();
    void destroyingWhilePlayingRemovesThePicture();
    void displayDestroyedWhilePlaying();

private:
    void WriteBadFiles();
    // Every test has a media service of its own, fresh: nothing one test
    // does to it reaches the next. Made anew after a test has pointed the
    // program at a sound server of its own.
    MediaService& media() { return *media_; }
    void useMedia(MediaSettings settings) { media_.emplace(settings); }
    // The errors reported (as a failed handler's would be shown) since the
    // last call.
    QStringList takeReports() { return std::exchange(reports_, {}); }

    std::optional<MediaService> media_;
    QStringList reports_;
    platform::ErrorBoundary::Reporter previousReporter_;

    QTemporaryDir dir_;
    QString fifo_;
    QString shortWav_;
    QString longWav_;
    QString hugeWav_; // many channels at a high rate: its stream's queue holds less than it
    QString clip_;
    QString soundClip_; // with a sound track
};

void TestMediaPlayer::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Run in a PipeWire session, the tests play on PipeWire, not on a
    // server of their own.
    if (qEnvironmentVariable("MOTION_DEMO_SOUND_SERVER") == QLatin1String("pipewire") &&
        UsesTheSessionsServer())
        QVERIFY(Pactl({QStringLiteral("info")}).value_or(QByteArray()).contains("PipeWire"));
    shortWav_ = dir_.filePath(QStringLiteral("short.wav"));
    longWav_ = dir_.filePath(QStringLiteral("long.wav"));
    hugeWav_ = dir_.filePath(QStringLiteral("huge.wav"));
    clip_ = dir_.filePath(QStringLiteral("clip.avi"));
    soundClip_ = dir_.filePath(QStringLiteral("sound-clip.avi"));
    WriteWav(shortWav_, 300);
    WriteWav(longWav_, 1500);
    // Three seconds at 192 kHz in eight channels: 9.2 MB, more than the
    // server queues for a stream, so most of it is written as it plays.
    QVERIFY(WriteWavData(hugeWav_, SquareWave(3 * 192000 * 8), 192000, 8));
    WriteClip(clip_);
    WriteClip(soundClip_, true);
    WriteBadFiles();
}

void TestMediaPlayer::init()
{
    useMedia({});
    previousReporter_ = platform::TestSeams::setErrorReporter(
        [this](const platform::ErrorReport& report) { reports_.append(report.text); });
}

void TestMediaPlayer::cleanup()
{
    media_.reset();
    platform::TestSeams::setErrorReporter(std::move(previousReporter_));
    // A sound that failed where the test expected none.
    const QStringList unexpected = takeReports();
    QVERIFY2(unexpected.isEmpty(),
             qPrintable(QStringLiteral("reported: ") + unexpected.join(QStringLiteral(" | "))));
}

// Files that exist but hold nothing playable.
void TestMediaPlayer::WriteBadFiles()
{
    QFile empty(dir_.filePath(QStringLiteral("empty.wav")));
    QVERIFY(empty.open(QIODevice::WriteOnly));

    QFile noise(dir_.filePath(QStringLiteral("noise.wav")));
    QVERIFY(noise.open(QIODevice::WriteOnly));
    QRandomGenerator random(42);
    QByteArray bytes(4096, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(random.bounded(256));
    QCOMPARE(noise.write(bytes), bytes.size());

    // A header and 65 MiB of silence, past what a sound may decode to; sparse,
    // so it costs the disk nothing.
    QVERIFY(WriteWavData(dir_.filePath(QStringLiteral("endless.wav")), {}));
    QFile endless(dir_.filePath(QStringLiteral("endless.wav")));
    const quint32 silence = 65u << 20;
    QVERIFY(endless.open(QIODevice::ReadWrite) && endless.resize(44 + silence));
    for (const auto& [at, size] : {std::pair{4, 36 + silence}, std::pair{40, silence}}) {
        const quint32 little = qToLittleEndian(size);
        QVERIFY(endless.seek(at) && endless.write(reinterpret_cast<const char*>(&little), 4) == 4);
    }
    endless.close();

    QVERIFY(WriteWavData(dir_.filePath(QStringLiteral("megahertz.wav")), SquareWave(100000), 1000000));

    QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("folder.wav")));
    fifo_ = dir_.filePath(QStringLiteral("fifo.wav"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo_).constData(), 0600), 0);
}

void TestMediaPlayer::committedFilesOpenAndPlay_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("pictureSize"); // empty for sound
    for (const char* name :
         {"BYEBYE.WAV", "WATCHTHIS.WAV", "bell.wav", "YOULLREGRETTHAT.WAV", "Windows XP - запуск.wav"})
        QTest::newRow(name) << QString::fromUtf8(name) << QSize();
    QTest::newRow("speedis.avi") << QStringLiteral("speedis.avi") << QSize(160, 120);
}

void TestMediaPlayer::committedFilesOpenAndPlay()
{
    QFETCH(QString, name);
    QFETCH(QSize, pictureSize);
    const QString path = RepositoryRoot().filePath(QStringLiteral("Media_Files/") + name);
    if (!QFileInfo::exists(path))
        QSKIP("The media file is not in this checkout.");

    Playing p(media(), path);
    QVERIFY(p.player->isOpen());
    QVERIFY(p.player->isPlaying());
    QCOMPARE(p.opened.count(), 1);
    QCOMPARE(p.opened.at(0).at(0).toString(), path);
    QCOMPARE(p.played.count(), 1);
    QCOMPARE(p.played.at(0).at(0).toString(), path);

    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QCOMPARE(p.finished.count(), 1);
    QVERIFY(!p.player->isPlaying());
    const VideoView* view = p.view();
    QCOMPARE(view != nullptr, pictureSize.isValid());
    if (view)
        QCOMPARE(view->geometry(), QRect(QPoint(0, 0), pictureSize));
}

void TestMediaPlayer::relativeNamesWithBackslashes_data()
{
    QTest::addColumn<QString>("workingDirectory"); // empty: the repository root
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fixture"); // made under workingDirectory if not empty

    QTest::newRow("committed cue") << QString() << QStringLiteral("Media_Files\\bell.wav") << QString();
    QTest::newRow("spaces and Cyrillic")
        << dir_.path() << QString::fromUtf8("sub dir\\Windows XP - запуск.wav")
        << QString::fromUtf8("sub dir/Windows XP - запуск.wav");
}

void TestMediaPlayer::relativeNamesWithBackslashes()
{
    QFETCH(QString, workingDirectory);
    QFETCH(QString, name);
    QFETCH(QString, fixture);

    const QString before = QDir::currentPath();
    const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });
    QVERIFY(QDir::setCurrent(workingDirectory.isEmpty() ? RepositoryRoot().path() : workingDirectory));
    if (!fixture.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(fixture).path()));
        WriteWav(fixture, 200);
    } else if (!QFileInfo::exists(QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')))) {
        QSKIP("The media file is not in this checkout.");
    }

    Playing p(media(), name, Playing::NoDisplay);
    QCOMPARE(p.opened.count(), 1);
    QCOMPARE(p.opened.at(0).at(0).toString(), name);
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
}

void TestMediaPlayer::clipFramesReachTheDisplay()
{
    Playing p(media(), clip_);
    QVERIFY(p.frames.wait(kPlayTimeoutMs));
    const VideoView* view = p.view();
    QVERIFY(view);
    QVERIFY(view->isVisible());
    QVERIFY(view->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(view->geometry(), QRect(QPoint(0, 0), kClipSize));
    QCOMPARE(view->frame().size(), kClipSize);

    const QImage first = view->frame();
    bool changed = false;
    while (!changed && p.finished.isEmpty() && p.frames.wait(kPlayTimeoutMs))
        changed = view->frame() != first;
    QVERIFY2(changed, "every frame shown was the first one");

    p.player->Close();
    QVERIFY(!p.view());
    QVERIFY(!p.player->isOpen());
}

void TestMediaPlayer::pictureOnlyForAClipWithADisplay_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("withDisplay");
    QTest::newRow("clip without a display") << clip_ << false;
    QTest::newRow("sound with a display") << shortWav_ << true;
}

// Plays to the end all the same, without a frame shown or a picture made.
void TestMediaPlayer::pictureOnlyForAClipWithADisplay()
{
    QFETCH(QString, file);
    QFETCH(bool, withDisplay);
    Playing p(media(), file, withDisplay ? Playing::Default : Playing::NoDisplay);
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    QCOMPARE(p.frames.count(), 0);
    if (withDisplay)
        QVERIFY(!p.view());
}

void TestMediaPlayer::displayRect_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("when"); // closed, opened, playing
    QTest::addColumn<bool>("applies");
    QTest::newRow("before Open: forgotten") << clip_ << QStringLiteral("closed") << false;
    QTest::newRow("clip open, no picture yet") << clip_ << QStringLiteral("opened") << true;
    QTest::newRow("clip playing: moves the picture") << clip_ << QStringLiteral("playing") << true;
    QTest::newRow("sound: ignored") << shortWav_ << QStringLiteral("opened") << false;
}

// The rectangle takes effect only while a file with video is open, and is
// forgotten when it closes.
void TestMediaPlayer::displayRect()
{
    QFETCH(QString, file);
    QFETCH(QString, when);
    QFETCH(bool, applies);
    const QRect rect(10, 20, 60, 40);
    auto display = MakeDisplay();
    MediaPlayer player;
    player.setService(&media());
    player.setDisplay(display.get());
    player.setFileName(file);
    QSignalSpy frames(&player, &MediaPlayer::FrameShown);
    if (when == QLatin1String("closed"))
        player.setDisplayRect(rect);
    player.Open();
    if (when == QLatin1String("playing")) {
        player.Play();
        QVERIFY(frames.wait(kPlayTimeoutMs));
        QCOMPARE(ViewIn(*display)->geometry(), QRect(QPoint(0, 0), kClipSize));
    }
    if (when != QLatin1String("closed"))
        player.setDisplayRect(rect);
    QCOMPARE(player.DisplayRect(), applies ? rect : QRect());

    if (file == clip_) {
        if (when != QLatin1String("playing"))
            player.Play();
        frames.clear();
        QVERIFY(frames.wait(kPlayTimeoutMs));
        QCOMPARE(ViewIn(*display)->geometry(), applies ? rect : QRect(QPoint(0, 0), kClipSize));
    }
    player.Close();
    QCOMPARE(player.DisplayRect(), QRect());
}

// A short sound is kept decoded and written to its stream from memory: the
// server gets the file's samples, all of them, in order, when first played,
// played again once finished, and opened again.
void TestMediaPlayer::everySampleReachesTheOutput()
{
    ExactSink sink;
    QVERIFY(sink.isReady());
    Recording recording;
    QTRY_VERIFY_WITH_TIMEOUT(recording.isLive(), kPlayTimeoutMs);
    const QByteArray pcm = CountingSamples(12000); // 1.5 s
    const QString path = dir_.filePath(QStringLiteral("counting.wav"));
    QVERIFY(WriteWavData(path, pcm));

    Playing p(media(), path, Playing::NoDisplay | Playing::OpenOnly);
    qsizetype from = 0;
    for (const QString round : {"first play", "played again", "opened again"}) {
        if (round == QLatin1String("opened again")) {
            p.player->Close();
            p.player->Open();
        }
        p.finished.clear();
        QVERIFY(!p.player->isPlaying());
        p.player->Play();
        QVERIFY(p.player->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
        QCOMPARE(p.failed, {});
        QVERIFY(!p.player->isPlaying());
        // The monitor's share of the sound comes in a moment after the end.
        QTRY_VERIFY2_WITH_TIMEOUT(Find(recording.heard(), pcm.right(64), from) >= 0, qPrintable(round),
                                  kPlayTimeoutMs);
        const qsizetype at = Find(recording.heard(), pcm, from);
        QVERIFY2(at >= 0, qPrintable(round + QStringLiteral(": not heard whole and in order")));
        from = at + pcm.size();
        QCOMPARE(p.finished.count(), 1);
    }
}

// A sound's end is told as it plays out, not when the server gets round to
// it: a short cue, written to its stream whole, ends before a sound started
// with it that is too long to be written at once.
void TestMediaPlayer::shortSoundEndsFirst()
{
    const QString shortPath = dir_.filePath(QStringLiteral("first-to-end.wav"));
    const QString longPath = dir_.filePath(QStringLiteral("five-seconds.wav"));
    WriteWav(shortPath, 300);
    WriteWav(longPath, 5000);

    Playing longer(media(), longPath, Playing::NoDisplay);
    Playing shorter(media(), shortPath, Playing::NoDisplay);
    QTRY_VERIFY_WITH_TIMEOUT(shorter.ended() || longer.ended(), kPlayTimeoutMs);
    QCOMPARE(shorter.finished.count(), 1);
    QCOMPARE(longer.finished.count(), 0);
    QVERIFY(longer.finished.wait(kPlayTimeoutMs));
}

void TestMediaPlayer::playAfterStopPlaysTheRest_data()
{
    QTest::addColumn<bool>("givenBack"); // the stream given back before Play
    QTest::newRow("at once") << false;
    QTest::newRow("after the stream was given back") << true;
}

// Play after Stop goes on from where the sound stopped, also once the file
// has given its stream back: the server gets the rest of the samples, not
// the sound from its start again, and none are skipped.
void TestMediaPlayer::playAfterStopPlaysTheRest()
{
    QFETCH(bool, givenBack);
    ExactSink sink;
    QVERIFY(sink.isReady());
    Recording recording;
    QTRY_VERIFY_WITH_TIMEOUT(recording.isLive(), kPlayTimeoutMs);
    const QByteArray pcm = CountingSamples(24000); // 3 s
    const QString name = QStringLiteral("resumed-%1.wav").arg(givenBack);
    const QString path = dir_.filePath(name);
    QVERIFY(WriteWavData(path, pcm));

    Playing p(media(), path, Playing::NoDisplay);
    // Half a second heard.
    QTRY_VERIFY_WITH_TIMEOUT(Find(recording.heard(), pcm.left(8000)) >= 0, kPlayTimeoutMs);
    p.player->Stop();
    QVERIFY(!p.player->isPlaying());
    QVERIFY(p.player->isOpen());
    // Stopped at the server: a tenth of a second of silence since (or the
    // sound played on to its end, which the checks below tell).
    QTRY_VERIFY_WITH_TIMEOUT(recording.heard().endsWith(QByteArray(1600, '\0')), kPlayTimeoutMs);
    if (givenBack)
        QVERIFY2(WaitUntil([&] { return StreamsOf(name).isEmpty(); }),
                 "the stream is still held at the server");
    p.player->Play();
    QVERIFY(p.player->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QTRY_VERIFY_WITH_TIMEOUT(Find(recording.heard(), pcm.right(64)) >= 0, kPlayTimeoutMs);

    // What was heard: the sound's start up to where it stopped, silence, and
    // from there on the rest of it.
    const QByteArray heard = recording.heard();
    const qsizetype start = Find(heard, pcm.left(64));
    QVERIFY(start >= 0);
    qsizetype stopped = 0; // bytes of the sound heard before the stop
    while (stopped < pcm.size() && start + stopped + 1 < heard.size() &&
           heard.mid(start + stopped, 2) == pcm.mid(stopped, 2))
        stopped += 2;
    QVERIFY2(
        stopped < pcm.size(),
        qPrintable(QStringLiteral("the stop did not stop the sound (heard %1 samples, the sound from %2)")
                       .arg(heard.size() / 2)
                       .arg(start / 2)));
    qsizetype goesOn = start + stopped;
    while (goesOn + 1 < heard.size() && heard.mid(goesOn, 2) == QByteArray(2, '\0'))
        goesOn += 2;
    const qsizetype resumedAt = pcm.indexOf(heard.mid(goesOn, 64)); // where in the sound it went on
    QVERIFY2(resumedAt > 0, "played from the start again");
    QVERIFY2(resumedAt % 2 == 0 && heard.mid(goesOn, pcm.size() - resumedAt) == pcm.mid(resumedAt),
             "the rest was not heard whole and in order");
    // The sink takes nothing back once taken, so where the server says the
    // stream stopped is exactly where the monitor's share of it stopped.
    QVERIFY2(
        resumedAt == stopped,
        qPrintable(
            QStringLiteral("stopped after sample %1, went on at %2").arg(stopped / 2).arg(resumedAt / 2)));
}

// A sound longer than its stream's queue, in many channels at a high rate,
// plays to its end as it is written on the server's requests, and again.
void TestMediaPlayer::longSoundPlaysToItsEnd()
{
    Playing p(media(), hugeWav_, Playing::NoDisplay);
    QVERIFY(p.player->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QCOMPARE(p.finished.count(), 1);
    QVERIFY(!p.player->isPlaying());

    // Played again from its start, once finished.
    p.finished.clear();
    p.player->Play();
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QCOMPARE(p.finished.count(), 1);
}

// The end of a play that the program has not taken in yet when the sound is
// played again belongs to the play before: it never ends the new one, which
// ends once, after it was heard.
// A WAV file whose header is whole but that holds no sample plays, and ends,
// as any sound does.
void TestMediaPlayer::soundWithoutSamplesPlaysAndEnds()
{
    const QString path = dir_.filePath(QStringLiteral("no samples.wav"));
    QVERIFY(WriteWavData(path, {}));
    Playing p(media(), path, Playing::NoDisplay);
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QCOMPARE(p.finished.count(), 1);
    QCOMPARE(takeReports(), QStringList());
}

// A clip's sound is played from memory beside its picture, every sample in
// order, and decoded apart from it: the clip is longer than the open bound,
// and opens. Cut off by a restart of the server, the sound goes on at the
// restarted server where the picture is, not from its start, and the clip
// ends with its picture, no failure told.
void TestMediaPlayer::clipSoundGoesOnWithItsPicture()
{
    const QByteArray pcm = CountingSamples(32000); // the clip's 4 s
    const QString sound = dir_.filePath(QStringLiteral("clip-sound.wav"));
    const QString clip = dir_.filePath(QStringLiteral("counting-clip.avi"));
    QVERIFY(WriteWavData(sound, pcm));
    WriteClip(clip, true, sound, 40);
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    useMedia({3s});
    std::optional<ExactSink> sink(std::in_place);
    QVERIFY(sink->isReady());
    std::optional<Recording> recording(std::in_place);
    QTRY_VERIFY_WITH_TIMEOUT(recording->isLive(), kPlayTimeoutMs);

    Playing p(media(), clip);
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QVERIFY(p.frames.count() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(Find(recording->heard(), pcm.right(64)) >= 0, kPlayTimeoutMs);
    QVERIFY2(Find(recording->heard(), pcm) >= 0, "the clip's sound was not heard whole and in order");

    // Played again, and the server killed once the picture is a second in.
    p.finished.clear();
    p.frames.clear();
    p.player->Play();
    QTRY_VERIFY_WITH_TIMEOUT(p.frames.count() >= 10 || p.ended(), kPlayTimeoutMs);
    QVERIFY(!p.ended());
    recording.reset();
    sink.reset();
    server.kill();
    // The fresh server plays to the exact sink from the first: this thread
    // takes no news of the cut until it is there.
    QVERIFY(server.start());
    sink.emplace();
    QVERIFY(sink->isReady());
    recording.emplace();
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QCOMPARE(p.finished.count(), 1);
    QCOMPARE(takeReports(), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(Find(recording->heard(), pcm.right(64)) >= 0, kPlayTimeoutMs);
    // Where the sound went on: the earliest of it heard at the fresh server.
    qsizetype earliest = pcm.size();
    for (qsizetype at = 0; at + 64 <= pcm.size(); at += 64)
        if (Find(recording->heard(), pcm.mid(at, 64)) >= 0) {
            earliest = at;
            break;
        }
    QVERIFY2(earliest >= 14400, // 0.9 s, where the tenth frame is shown
             qPrintable(QStringLiteral("went on at %1 s").arg(double(earliest) / 16000)));
}

// A clip whose sound outlasts its picture, stopped after the picture ended
// and played again, plays from the start: its sound too, not the rest.
void TestMediaPlayer::clipPlayedAgainStartsItsSoundAgain()
{
    const QByteArray pcm = CountingSamples(24000); // 3 s, beside a picture of 1 s
    const QString sound = dir_.filePath(QStringLiteral("outlasting-sound.wav"));
    const QString clip = dir_.filePath(QStringLiteral("short-picture.avi"));
    QVERIFY(WriteWavData(sound, pcm));
    WriteClip(clip, true, sound, 10);
    ExactSink sink;
    QVERIFY(sink.isReady());
    Recording recording;
    QTRY_VERIFY_WITH_TIMEOUT(recording.isLive(), kPlayTimeoutMs);
    const QByteArray start = pcm.left(4000);

    Playing p(media(), clip);
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    p.player->Stop();
    QTRY_VERIFY_WITH_TIMEOUT(Find(recording.heard(), start) >= 0, kPlayTimeoutMs);
    const qsizetype first = Find(recording.heard(), start);
    p.player->Play();
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(Find(recording.heard(), start, first + 1) >= 0, kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
}

void TestMediaPlayer::clipStoppedOrClosedSilencesItsSound_data()
{
    QTest::addColumn<bool>("close"); // else stopped
    QTest::newRow("stopped") << false;
    QTest::newRow("closed") << true;
}

// A clip stopped or closed as it plays stops its sound with its picture: the
// sound's stream pauses there, and the sound's end is never heard.
void TestMediaPlayer::clipStoppedOrClosedSilencesItsSound()
{
    QFETCH(bool, close);
    const QByteArray pcm = CountingSamples(48000); // 6 s
    const QString name = QStringLiteral("silenced-%1.avi").arg(close);
    const QString sound = dir_.filePath(QStringLiteral("silenced-sound.wav"));
    const QString clip = dir_.filePath(name);
    QVERIFY(WriteWavData(sound, pcm));
    WriteClip(clip, true, sound, 60);
    ExactSink sink;
    QVERIFY(sink.isReady());
    Recording recording;
    QTRY_VERIFY_WITH_TIMEOUT(recording.isLive(), kPlayTimeoutMs);

    Playing p(media(), clip);
    QTRY_VERIFY_WITH_TIMEOUT(Find(recording.heard(), pcm.left(4000)) >= 0, kPlayTimeoutMs);
    if (close)
        p.player->Close();
    else
        p.player->Stop();
    QVERIFY2(WaitUntil([&] { return StreamsOf(name).value(0).corked || StreamsOf(name).isEmpty(); }),
             "the clip's sound is still playing");
    // Half a second more of the monitor, to hear what the server still had.
    const qsizetype paused = recording.heard().size();
    QTRY_VERIFY_WITH_TIMEOUT(recording.heard().size() >= paused + 8000, kPlayTimeoutMs);
    QVERIFY2(Find(recording.heard(), pcm.right(64)) < 0, "the clip's sound played on to its end");
    QCOMPARE(p.failed, {});
}

void TestMediaPlayer::reopenedFromItsOwnEndAfterAChange_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("sound") << shortWav_;
    QTest::newRow("clip") << clip_;
}

// A player that opens its file again from its own Finished handler, the file
// changed meanwhile: the track it finished on is let go, though not under
// its own feet, and the changed file plays afresh to its end.
void TestMediaPlayer::reopenedFromItsOwnEndAfterAChange()
{
    QFETCH(QString, source);
    const QString path = dir_.filePath(QStringLiteral("reopened-") + QFileInfo(source).fileName());
    QFile::remove(path);
    QVERIFY(QFile::copy(source, path));
    Playing p(media(), path);
    int ends = 0;
    QObject::connect(p.player.get(), &MediaPlayer::Finished, [&] {
        if (++ends > 1)
            return;
        QFile changed(path);
        QVERIFY(changed.open(QIODevice::ReadWrite));
        QVERIFY(
            changed.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
        changed.close();
        p.player->Open();
        p.player->Play();
    });
    QTRY_VERIFY_WITH_TIMEOUT(ends == 2 || !p.failed.isEmpty(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QCOMPARE(takeReports(), QStringList());
}

// The window is woken only for what it reads from a clip's pipeline: its
// end, errors and play marks reach the bus, the state changes and the like
// of an open do not; and frames that come faster than it takes them are
// announced once until it takes them.
void TestMediaPlayer::pipelineWakesTheWindowOnlyForWhatItReads()
{
    platform::Workers workers;
    platform::Pipeline pipeline(clip_, workers.newThread());
    const platform::Deadline deadline = std::chrono::steady_clock::now() + 30s;
    pipeline.open(deadline)->wait(deadline, nullptr, platform::TimeoutText(clip_));
    QVERIFY(pipeline.hasVideo());
    QVERIFY2(!gst_bus_have_pending(pipeline.bus()), "the open left messages nobody reads on the bus");

    int notified = 0;
    platform::FrameMailbox& mailbox = pipeline.mailbox();
    mailbox.take();
    mailbox.setListener([&notified] { ++notified; });
    for (int frame = 0; frame < 5; ++frame)
        mailbox.announce();
    QCOMPARE(notified, 1);
    QVERIFY(mailbox.take());
    mailbox.announce();
    QCOMPARE(notified, 2);
    mailbox.setListener(nullptr);
}

void TestMediaPlayer::staleEndNeverEndsAReplayedSound()
{
    ExactSink sink;
    QVERIFY(sink.isReady());
    Recording recording;
    QTRY_VERIFY_WITH_TIMEOUT(recording.isLive(), kPlayTimeoutMs);
    const QByteArray pcm = CountingSamples(2400); // 0.3 s
    const QString path = dir_.filePath(QStringLiteral("stale.wav"));
    QVERIFY(WriteWavData(path, pcm));

    Playing p(media(), path, Playing::NoDisplay);
    // Played out meanwhile, and its end left untaken: no event is handled.
    QTest::qSleep(2000);
    QVERIFY(p.player->isPlaying());
    p.player->Play();
    QCoreApplication::processEvents();
    QVERIFY2(p.player->isPlaying(), "the earlier play's end ended the new one");
    QCOMPARE(p.finished.count(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QTRY_VERIFY_WITH_TIMEOUT(Find(recording.heard(), pcm, Find(recording.heard(), pcm) + pcm.size()) >= 0,
                             kPlayTimeoutMs);
    QCOMPARE(p.finished.count(), 1);
}

// A play that comes while the last one plays, as a cue cutting off the one
// before it, starts at once: nothing the server still held of the last play
// is heard after it, and only the new play ends.
void TestMediaPlayer::playCutsTheLastOneOff()
{
    ExactSink sink;
    QVERIFY(sink.isReady());
    Recording recording;
    QTRY_VERIFY_WITH_TIMEOUT(recording.isLive(), kPlayTimeoutMs);
    const QByteArray pcm = CountingSamples(24000); // 3 s
    const QString path = dir_.filePath(QStringLiteral("cut-off.wav"));
    QVERIFY(WriteWavData(path, pcm));

    Playing p(media(), path, Playing::NoDisplay);
    QTRY_VERIFY_WITH_TIMEOUT(Find(recording.heard(), pcm.left(4000)) >= 0, kPlayTimeoutMs);
    p.player->Play();
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QTRY_VERIFY_WITH_TIMEOUT(Find(recording.heard(), pcm) >= 0, kPlayTimeoutMs);
    const QByteArray heard = recording.heard();
    const qsizetype whole = Find(heard, pcm);
    QVERIFY2(whole > Find(heard, pcm.left(4000)), "the last play was heard to its end first");
    QVERIFY2(Find(heard, pcm.right(64)) == whole + pcm.size() - 64, "the cut-off play's rest was heard");
    QCOMPARE(p.finished.count(), 1);
}

void TestMediaPlayer::endRacedByStopIsNotTold_data()
{
    QTest::addColumn<bool>("clip");
    QTest::newRow("sound") << false;
    QTest::newRow("clip") << true;
}

// Stop wins over an end that came just before it and was not yet taken: the
// stopped file does not finish, and Play then goes on from its end and
// finishes it.
void TestMediaPlayer::endRacedByStopIsNotTold()
{
    QFETCH(bool, clip);
    const QString path = dir_.filePath(clip ? QStringLiteral("raced.avi") : QStringLiteral("raced.wav"));
    if (clip)
        WriteClip(path, false, {}, 3);
    else
        WriteWav(path, 300);

    Playing p(media(), path, Playing::NoDisplay);
    // Played out meanwhile, and its end left untaken: no event is handled.
    QTest::qSleep(2000);
    p.player->Stop();
    QVERIFY(!p.player->isPlaying());
    QCoreApplication::processEvents();
    QCOMPARE(p.finished.count(), 0);
    p.player->Play();
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    QCOMPARE(p.failed, {});
}

// A sound closed and opened again while its stream is kept plays on the same
// stream, whichever player opens it; a second player opening it while the
// first has it open gets a stream of its own, and both play to their end.
void TestMediaPlayer::keptStreamServesTheNextOpen()
{
    const QString name = QStringLiteral("kept.wav");
    const QString path = dir_.filePath(name);
    WriteWav(path, 300);

    Playing first(media(), path, Playing::NoDisplay);
    QVERIFY(first.finished.wait(kPlayTimeoutMs));
    const QList<int> kept = Indices(StreamsOf(name));
    QCOMPARE(kept.size(), 1);

    first.player->Close();
    first.player->Open();
    first.player->Play();
    QCOMPARE(Indices(StreamsOf(name)), kept);
    QVERIFY(first.finished.wait(kPlayTimeoutMs));

    first.player->Close();
    Playing second(media(), path, Playing::NoDisplay);
    QCOMPARE(Indices(StreamsOf(name)), kept);
    first.finished.clear();
    first.player->Open();
    first.player->Play();
    QCOMPARE(StreamsOf(name).size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(first.ended() && second.ended(), kPlayTimeoutMs);
    QCOMPARE(first.failed, {});
    QCOMPARE(second.failed, {});
    QCOMPARE(first.finished.count(), 1);
    QCOMPARE(second.finished.count(), 1);
}

void TestMediaPlayer::streamGivenBackWhenIdle_data()
{
    QTest::addColumn<QString>("source"); // copied under a name of the row's own
    QTest::addColumn<QString>("how");
    for (const auto& [kind, source] :
         {std::pair{"kept decoded", longWav_}, std::pair{"8 channels at 192 kHz", hugeWav_}})
        for (const char* how : {"finished", "stopped", "closed while playing"})
            QTest::newRow(QByteArray(kind).append(", ").append(how).constData())
                << source << QString::fromLatin1(how);
}

// A moment after a sound stopped, the program holds no stream at the server,
// so an idle program wakes neither the server nor itself; played again, the
// sound makes its stream anew and plays to its end.
void TestMediaPlayer::streamGivenBackWhenIdle()
{
    QFETCH(QString, source);
    QFETCH(QString, how);
    const QString name = QStringLiteral("idle %1 %2").arg(how, QFileInfo(source).fileName());
    const QString path = dir_.filePath(name);
    QFile::remove(path);
    QVERIFY(QFile::copy(source, path));

    Playing p(media(), path, Playing::NoDisplay);
    QVERIFY2(WaitUntil([&] { return StreamsOf(name).size() == 1; }), "no stream of the sound at the server");
    if (how == QLatin1String("finished"))
        QVERIFY(p.finished.wait(kPlayTimeoutMs));
    else if (how == QLatin1String("stopped"))
        p.player->Stop();
    else
        p.player->Close();
    QVERIFY2(WaitUntil([&] { return StreamsOf(name).isEmpty(); }), "the stream is still held at the server");

    if (!p.player->isOpen())
        p.player->Open();
    p.finished.clear();
    p.player->Play();
    QVERIFY2(WaitUntil([&] { return StreamsOf(name).size() == 1; }), "no stream of the sound at the server");
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QCOMPARE(p.finished.count(), 1);
}

void TestMediaPlayer::closedSoundLetsItsRestGo_data()
{
    QTest::addColumn<bool>("close");
    QTest::newRow("stopped: kept, to go on from") << false;
    QTest::newRow("closed: let go at once") << true;
}

// A sound closed part-way never goes on from there: the server lets go of
// what it still holds of it (and the memory that takes) at once, not when the
// stream is given back. A stopped one keeps it, to go on with.
void TestMediaPlayer::closedSoundLetsItsRestGo()
{
    QFETCH(bool, close);
    const QString name = QStringLiteral("rest-%1.wav").arg(close);
    const QString path = dir_.filePath(name);
    QVERIFY(WriteWavData(path, CountingSamples(24000))); // 3 s, queued whole

    Playing p(media(), path, Playing::NoDisplay);
    QVERIFY2(WaitUntil([&] {
                 const QList<SinkInput> streams = StreamsOf(name);
                 return streams.size() == 1 && !streams[0].corked;
             }),
             "the sound does not play");
    if (close)
        p.player->Close();
    else
        p.player->Stop();
    // In microseconds, once the stream is paused: a few milliseconds stay
    // with the output however much was let go.
    const auto held = [&] {
        const QList<SinkInput> streams = StreamsOf(name);
        return streams.size() == 1 && streams[0].corked ? streams[0].queuedUs : -1;
    };
    if (close)
        QVERIFY2(WaitUntil([&] {
                     const qint64 us = held();
                     return us >= 0 && us < 100'000;
                 }),
                 "the server still holds the rest of the sound");
    else
        QVERIFY2(WaitUntil([&] { return held() > 1'000'000; }), "the server let the rest of the sound go");
}

void TestMediaPlayer::streamTellsWhoPlays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("source"); // copied under `name`
    QTest::addColumn<QString>("role");
    QTest::newRow("kept decoded") << QString::fromUtf8("Звук «тест».wav") << shortWav_
                                  << QStringLiteral("event");
    QTest::newRow("8 channels at 192 kHz")
        << QString::fromUtf8("Долгий звук.wav") << hugeWav_ << QStringLiteral("event");
    QTest::newRow("clip with a sound track")
        << QStringLiteral("sound clip.avi") << soundClip_ << QStringLiteral("video");
}

// What the volume control shows, and what the server restores the user's
// volume and output by: the file's name, the role of the sound, and the
// program's desktop id and icon, from the moment the stream exists, which
// is with the open, paused until the sound plays.
void TestMediaPlayer::streamTellsWhoPlays()
{
    QFETCH(QString, name);
    QFETCH(QString, source);
    QFETCH(QString, role);
    // A server of the test's own, where the only streams are this one's.
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    useMedia({});
    const QString path = dir_.filePath(name);
    QFile::remove(path);
    QVERIFY(QFile::copy(source, path));

    Playing p(media(), path, Playing::NoDisplay | Playing::OpenOnly);
    QVERIFY2(WaitUntil([&] { return SinkInputs().size() == 1; }), "no stream at the server");
    QVERIFY2(SinkInputs().value(0).corked, "a stream with nothing to play yet runs");
    p.player->Play();
    const QMap<QString, QString> properties = SinkInputs().value(0).properties;
    QCOMPARE(properties.value(QStringLiteral("media.name")), name);
    QCOMPARE(properties.value(QStringLiteral("media.role")), role);
    QCOMPARE(properties.value(QStringLiteral("application.id")),
             QStringLiteral("io.github.motion_demo.motion_demo"));
    QCOMPARE(properties.value(QStringLiteral("application.icon_name")), QStringLiteral("motion-demo"));
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
}

void TestMediaPlayer::badFilesFailToOpen_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("message");

    const QString directory = dir_.filePath(QStringLiteral("folder.wav"));
    QTest::newRow("no name") << QString() << QStringLiteral("No file name given.");
    QTest::newRow("missing") << dir_.filePath(QStringLiteral("missing.wav"))
                             << QStringLiteral("Resource not found.");
    QTest::newRow("zero length") << dir_.filePath(QStringLiteral("empty.wav"))
                                 << QStringLiteral("Stream contains no data.");
    QTest::newRow("random bytes") << dir_.filePath(QStringLiteral("noise.wav"))
                                  << QStringLiteral("Could not determine type of stream.");
    QTest::newRow("too long a sound") << dir_.filePath(QStringLiteral("endless.wav"))
                                      << QStringLiteral("\"endless.wav\" is too long a sound to play "
                                                        "(over 64 MiB decoded).");
    QTest::newRow("a rate the server does not take")
        << dir_.filePath(QStringLiteral("megahertz.wav"))
        << QStringLiteral("The sound server cannot play \"megahertz.wav\" (1000000 Hz, 1 ch).");
    QTest::newRow("directory") << directory << QStringLiteral("\"%1\" is a directory.").arg(directory);
    QTest::newRow("fifo") << fifo_ << QStringLiteral("\"%1\" is not a regular file.").arg(fifo_);
    QTest::newRow("relative with backslashes")
        << QStringLiteral("No_Such_Folder\\nothing.wav") << QStringLiteral("Resource not found.");
}

void TestMediaPlayer::badFilesFailToOpen()
{
    QFETCH(QString, fileName);
    QFETCH(QString, message);

    MediaPlayer player;
    player.setService(&media());
    player.setFileName(fileName);
    QSignalSpy opened(&player, &MediaPlayer::Opened);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(OpenFailure(player), message);
    QVERIFY(std::chrono::milliseconds(clock.elapsed()) < media().settings().openTimeout + kOpenMargin);
    QVERIFY(!player.isOpen());
    QVERIFY(opened.isEmpty());
    QVERIFY_THROWS_EXCEPTION(MediaError, player.Play());
}

// A file that fails the same way again, unchanged, is not shown again: the
// user read it the first time. Once the file changes it is opened afresh.
void TestMediaPlayer::repeatedFailureIsShownOnce()
{
    const QString path = dir_.filePath(QStringLiteral("repeated.wav"));
    QVERIFY(QFile::copy(dir_.filePath(QStringLiteral("noise.wav")), path));
    const QString text = QStringLiteral("Could not determine type of stream.");
    MediaPlayer player;
    player.setService(&media());
    player.setFileName(path);

    try {
        player.Open();
        QFAIL("the first open succeeded");
    } catch (const MediaError& error) {
        QCOMPARE(QString::fromStdString(error.what()), text);
        QVERIFY2(!dynamic_cast<const platform::Unreported*>(&error), "the first failure was not shown");
    }
    try {
        player.Open();
        QFAIL("the second open succeeded");
    } catch (const platform::RepeatedError& error) {
        QCOMPARE(QString::fromStdString(error.what()), text);
    } catch (const MediaError& error) {
        QFAIL(qPrintable(QStringLiteral("shown again: ") + QString::fromStdString(error.what())));
    }

    QVERIFY(QFile::remove(path));
    WriteWav(path, 300);
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    player.Open();
    player.Play();
    QVERIFY(finished.wait(kPlayTimeoutMs));
}

void TestMediaPlayer::changedFileOpensAfresh_data()
{
    QTest::addColumn<bool>("prepared"); // else opened and played once before
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message"); // empty: opens
    for (const bool prepared : {false, true}) {
        const char* const how = prepared ? "prepared, " : "played, ";
        QTest::newRow(QByteArray(how).append("unchanged").constData())
            << prepared << QStringLiteral("none") << QString();
        QTest::newRow(QByteArray(how).append("truncated").constData())
            << prepared << QStringLiteral("truncate") << QStringLiteral("Stream contains no data.");
        QTest::newRow(QByteArray(how).append("replaced by noise").constData())
            << prepared << QStringLiteral("replace") << QStringLiteral("Could not determine type of stream.");
        QTest::newRow(QByteArray(how).append("deleted").constData())
            << prepared << QStringLiteral("delete") << QStringLiteral("Resource not found.");
    }
}

// A file kept ready is reused only while it is the same file: changed on
// disk, it fails (or plays) as a file opened for the first time would.
void TestMediaPlayer::changedFileOpensAfresh()
{
    QFETCH(bool, prepared);
    QFETCH(QString, change);
    QFETCH(QString, message);
    const QString path = dir_.filePath(QStringLiteral("changing.wav"));
    QFile::remove(path);
    QVERIFY(QFile::copy(shortWav_, path));

    MediaPlayer player;
    player.setService(&media());
    player.setFileName(path);
    if (prepared) {
        media().prepare(path);
        platform::TestSeams::awaitPreparations(media());
    } else {
        QSignalSpy finished(&player, &MediaPlayer::Finished);
        player.Open();
        player.Play();
        QVERIFY(finished.wait(kPlayTimeoutMs));
        player.Close();
    }

    if (change == QLatin1String("truncate")) {
        QVERIFY(QFile::resize(path, 0));
    } else if (change == QLatin1String("replace")) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::copy(dir_.filePath(QStringLiteral("noise.wav")), path));
    } else if (change == QLatin1String("delete")) {
        QVERIFY(QFile::remove(path));
    }

    if (message.isEmpty()) {
        QSignalSpy finished(&player, &MediaPlayer::Finished);
        player.Open();
        player.Play();
        QVERIFY(finished.wait(kPlayTimeoutMs));
    } else {
        QCOMPARE(OpenFailure(player), message);
        QVERIFY(!player.isOpen());
    }
    // What was kept of the file before it changed goes.
    QTRY_COMPARE(platform::TestSeams::tracksHeld(media()), message.isEmpty() ? 1 : 0);
}

void TestMediaPlayer::preparedFileOpensOnItsPreparation_data()
{
    QTest::addColumn<bool>("inTime");
    QTest::newRow("prepared in time") << true;
    QTest::newRow("out of time") << false;
}

// The first open of a file prepared ahead takes the preparation's work over:
// it opens no file of its own. A preparation that ran out of time (a machine
// slow at start-up) is only a hint: the open tries the file again, within
// its own bound, and plays it.
void TestMediaPlayer::preparedFileOpensOnItsPreparation()
{
    QFETCH(bool, inTime);
    const auto now = std::chrono::steady_clock::now();
    platform::TestSeams::prepare(media(), soundClip_, inTime ? now + media().settings().openTimeout : now);
    QCOMPARE(platform::TestSeams::awaitPreparations(media()), inTime ? 0 : 1);
    const QSet<QString> prepared = MediaThreads();
    Playing p(media(), soundClip_);
    QCOMPARE(MediaThreads() == prepared, inTime);
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    QCOMPARE(p.failed, {});
}

void TestMediaPlayer::noSoundServer_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message"); // the start of it; empty: opens and plays
    QTest::newRow("sound") << shortWav_ << kNoOutput + QStringLiteral("no sound server is running");
    QTest::newRow("8 channels at 192 kHz") << hugeWav_ << kNoOutput;
    QTest::newRow("clip with a sound track") << soundClip_ << kNoOutput;
    QTest::newRow("clip without sound") << clip_ << QString();
}

// No sound server at all (PulseAudio not running): a sound fails at once,
// long before the open bound, with a text that says so; a clip without
// sound needs none and plays.
void TestMediaPlayer::noSoundServer()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    QTemporaryDir nobody;
    const ServerAddress address("unix:" + QFile::encodeName(nobody.filePath(QStringLiteral("native"))));
    useMedia({10s});

    MediaPlayer player;
    player.setService(&media());
    player.setFileName(file);
    if (message.isEmpty()) {
        QSignalSpy finished(&player, &MediaPlayer::Finished);
        player.Open();
        player.Play();
        QVERIFY(finished.wait(kPlayTimeoutMs));
        return;
    }
    for (const QString round : {"first open", "opened again"}) {
        QElapsedTimer clock;
        clock.start();
        const QString failure = OpenFailure(player);
        QVERIFY2(failure.startsWith(message), qPrintable(round + QStringLiteral(": ") + failure));
        QVERIFY2(clock.elapsed() < 5000,
                 qPrintable(QStringLiteral("%1: took %2 ms").arg(round).arg(clock.elapsed())));
        QVERIFY(!player.isOpen());
    }
}

void TestMediaPlayer::soundLibraryMissing_data()
{
    QTest::addColumn<QString>("library");
    QTest::newRow("not installed") << QStringLiteral("libpulse-not-installed.so.0");
    QTest::newRow("another library by its name") << QStringLiteral("libc.so.6"); // lacks every function
}

// The sound server's client library is loaded with the first sound. One
// that cannot be loaded leaves the sounds without an output, told in the
// user's words at every open (the early warm-up says nothing), with a
// server running; a clip without sound needs none and plays.
void TestMediaPlayer::soundLibraryMissing()
{
    QFETCH(QString, library);
    MediaSettings settings;
    settings.soundLibrary = library.toStdString();
    useMedia(settings);
    media().connectSound();

    MediaPlayer player;
    player.setService(&media());
    const QString message =
        kNoOutput + QStringLiteral("the sound server's client library (%1) could not be loaded").arg(library);
    for (const QString& file : {shortWav_, soundClip_}) {
        player.setFileName(file);
        for (const QString round : {"first open", "opened again"})
            QVERIFY2(OpenFailure(player) == message, qPrintable(round + QStringLiteral(": ") + file));
    }
    player.setFileName(clip_);
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    player.Open();
    player.Play();
    QVERIFY(finished.wait(kPlayTimeoutMs));
}

void TestMediaPlayer::noOutputDevice_data()
{
    QTest::addColumn<bool>("playedBefore"); // a sound played on the sink before it went
    QTest::addColumn<bool>("backSoon");     // a sink comes back while the open asks
    QTest::newRow("none from the start") << false << false;
    QTest::newRow("gone after a sound played") << true << false;
    QTest::newRow("gone, and back while the open asks") << true << true;
}

// A server without an output device (its only sink unloaded) is told apart
// from no server at all. It is asked again within the open's bound, as one
// on its way up adds its outputs last: an output that comes meanwhile plays
// the sound. Told once, the next open says so at once. Once it has an
// output again, the next sound plays, and an output gone after that is
// asked about again.
void TestMediaPlayer::noOutputDevice()
{
    QFETCH(bool, playedBefore);
    QFETCH(bool, backSoon);
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    useMedia({1500ms});
    MediaPlayer player;
    player.setService(&media());
    player.setFileName(shortWav_);
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    if (playedBefore) {
        // Another sound: the one opened next has no stream that the program
        // may not have heard yet was taken away with its sink.
        player.setFileName(longWav_);
        player.Open();
        player.Play();
        QVERIFY(finished.wait(kPlayTimeoutMs));
        player.Close();
        player.setFileName(shortWav_);
    }
    QVERIFY(Pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")}));
    const auto loadSink = [] {
        return Pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                      QStringLiteral("sink_name=again")})
            .has_value();
    };
    const std::chrono::milliseconds bound = media().settings().openTimeout;
    // Opens and plays, the sink loaded again while the open asks.
    const auto playAsTheSinkComesBack = [&] {
        std::thread loader([&] {
            std::this_thread::sleep_for(300ms);
            loadSink();
        });
        const auto join = qScopeGuard([&] { loader.join(); });
        if (!Opens(player))
            return false;
        finished.clear();
        player.Play();
        return finished.wait(kPlayTimeoutMs);
    };
    if (backSoon) {
        QVERIFY(playAsTheSinkComesBack());
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const QString noDevice = kNoOutput + QStringLiteral("the sound server has no output device");
    QCOMPARE(OpenFailure(player), noDevice);
    QVERIFY2(std::chrono::milliseconds(clock.elapsed()) < bound + kOpenMargin,
             qPrintable(QStringLiteral("took %1 ms").arg(clock.elapsed())));
    QVERIFY(!player.isOpen());
    clock.restart();
    QCOMPARE(OpenFailure(player), noDevice);
    QVERIFY2(std::chrono::milliseconds(clock.elapsed()) < bound / 4,
             qPrintable(QStringLiteral("told again after %1 ms").arg(clock.elapsed())));

    QVERIFY(loadSink());
    player.Open();
    finished.clear();
    player.Play();
    QVERIFY(finished.wait(kPlayTimeoutMs));

    // An output found again ends what was told: gone once more, it is asked
    // about again within the bound, not told at once.
    player.Close();
    QVERIFY(Pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")}));
    QVERIFY(playAsTheSinkComesBack());
}

void TestMediaPlayer::restartedServerServesTheNextSound_data()
{
    QTest::addColumn<int>("restartAfterMs"); // 0: up again before the open
    QTest::newRow("restarted, then opened") << 0;
    QTest::newRow("opened while it restarts") << 500;
}

// A server coming back whose socket takes a connection and never answers it
// (a handshake that hangs, as a PipeWire starting up was seen to), and then
// a real server on the same socket: the hung handshake is given up at its
// own limit and a fresh one made, and the sound plays within the bound.
void TestMediaPlayer::hungHandshakeIsMadeAfresh()
{
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    useMedia({10s});
    {
        Playing p(media(), longWav_, Playing::NoDisplay);
        QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    }
    // The real server comes a moment after the one that hangs has the socket.
    QVERIFY(server.startAfter(1000ms));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(server.socket());
    QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    QCOMPARE(::listen(listener, 4), 0);
    // The first connection is taken and held, unanswered; then the socket
    // is left to the real server.
    int held = -1;
    std::thread taker([&] {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 30000) == 1)
            held = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ::unlink(path.constData());
    });
    const auto cleanUp = qScopeGuard([&] {
        if (taker.joinable())
            taker.join();
        if (held >= 0)
            ::close(held);
    });
    Playing p(media(), shortWav_, Playing::NoDisplay | Playing::OpenOnly);
    taker.join();
    QVERIFY2(held >= 0, "the program never connected to the socket that hangs");
    p.player->Play();
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
}

// The server killed and started again, as a service manager restarts a
// crashed one: the next sound, opened while it comes back or once it is
// back, plays to its end, with no failure.
void TestMediaPlayer::restartedServerServesTheNextSound()
{
    QFETCH(int, restartAfterMs);
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    useMedia({10s});
    Playing p(media(), shortWav_, Playing::NoDisplay);
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    p.player->Close();

    server.kill();
    if (restartAfterMs == 0)
        QVERIFY(server.start());
    else
        QVERIFY(server.startAfter(std::chrono::milliseconds(restartAfterMs)));
    QElapsedTimer clock;
    clock.start();
    p.player->Open();
    QVERIFY(std::chrono::milliseconds(clock.elapsed()) < media().settings().openTimeout + kOpenMargin);
    p.finished.clear();
    p.player->Play();
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QVERIFY(server.waitUntilUp());
}

void TestMediaPlayer::soundCutOffByALostServerIsPlayedAgain_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("kept decoded") << dir_.filePath(QStringLiteral("cut-off.wav"));
    QTest::newRow("8 channels at 192 kHz") << hugeWav_;
}

// The server killed as a sound plays, and back a moment later: the sound is
// played once more, on a fresh stream, to its end, and no failure is told.
void TestMediaPlayer::soundCutOffByALostServerIsPlayedAgain()
{
    QFETCH(QString, file);
    if (!QFileInfo::exists(file))
        WriteWav(file, 3000);
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    useMedia({10s});
    Playing p(media(), file, Playing::NoDisplay);
    // Playing at the server.
    QVERIFY2(WaitUntil([&] { return !SinkInputs().isEmpty() && !SinkInputs().value(0).corked; }),
             "not playing at the server");
    QVERIFY(!p.ended());

    server.kill();
    QVERIFY(server.startAfter(300ms));
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QCOMPARE(p.finished.count(), 1);
    // Played at the server that came back.
    QVERIFY(server.waitUntilUp());
    QCOMPARE(SinkInputs().size(), 1);
}

// The news that a stream was lost with its server, not yet taken when the
// next play makes a fresh one, is of that stream only: the play goes on to
// its end on the fresh one, which is not made anew.
void TestMediaPlayer::newsOfALostStreamSparesItsSuccessor()
{
    const QString name = QStringLiteral("successor.wav");
    const QString file = dir_.filePath(name);
    WriteWav(file, 1000);
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    useMedia({10s});
    Playing p(media(), file, Playing::NoDisplay | Playing::OpenOnly);
    QCOMPARE(StreamsOf(name).size(), 1);

    server.kill();
    // Its stream's loss is noticed meanwhile, and the news left untaken: no
    // event is handled until the play has made its fresh stream.
    QTest::qSleep(500);
    QVERIFY(server.start());
    p.player->Play();
    const QList<int> fresh = Indices(StreamsOf(name));
    QCOMPARE(fresh.size(), 1);
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    QCOMPARE(p.failed, {});
    QCOMPARE(Indices(StreamsOf(name)), fresh);
}

void TestMediaPlayer::soundCutOffTwice_data()
{
    QTest::addColumn<bool>("serverGoes");  // else its output goes, and the stream with it
    QTest::addColumn<QString>("reported"); // empty: the sound plays to its end
    QTest::newRow("server killed twice") << true << QString();
    QTest::newRow("stream killed twice by a server still there")
        << false << QStringLiteral("No sound output is available: the sound server ended the sound's stream");
}

// A sound cut off as it plays, and its fresh stream cut off again as soon as
// it plays at the server. A server that went away and came back, each time,
// gets the sound again each time, which then plays to its end; a server that
// is there but kills the sound's streams has it reported, once.
void TestMediaPlayer::soundCutOffTwice()
{
    QFETCH(bool, serverGoes);
    QFETCH(QString, reported);
    const QString file = dir_.filePath(QStringLiteral("cut-twice.wav"));
    WriteWav(file, 3000);
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    std::vector<std::thread> loaders;
    const auto join = qScopeGuard([&] {
        for (std::thread& loader : loaders)
            loader.join();
    });
    useMedia({10s});
    Playing p(media(), file, Playing::NoDisplay);
    for (const char* cut : {"first cut", "second cut"}) {
        QVERIFY2(WaitUntil([&] {
                     const QList<SinkInput> streams = StreamsOf(QFileInfo(file).fileName());
                     return streams.size() == 1 && !streams[0].corked;
                 }),
                 cut);
        QVERIFY(!p.ended());
        if (serverGoes) {
            server.kill();
            QVERIFY(server.startAfter(300ms));
        } else {
            // The server's one output goes, and the stream with it (a
            // server without outputs has nowhere to move it), and is back a
            // moment later, for a fresh stream to play on.
            QVERIFY(Pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")}));
            loaders.emplace_back([] {
                std::this_thread::sleep_for(300ms);
                Pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                       QStringLiteral("sink_name=out")});
            });
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    if (reported.isEmpty()) {
        QCOMPARE(p.failed, {});
        QCOMPARE(p.finished.count(), 1);
        return;
    }
    QCOMPARE(p.finished.count(), 0);
    QCOMPARE(p.failed.count(), 1);
    QCOMPARE(p.failed.at(0).at(0).toString(), reported);
    QCOMPARE(takeReports(), QStringList{platform::ErrorBoundary::messageText(reported)});
}

// The server dies while a sound's new stream waits for its answer, and a
// fresh one comes up at once, as a service manager restarts a crashed one:
// the open makes the stream once more, at the new server, and the sound plays.
void TestMediaPlayer::streamLostAsItIsMadeIsMadeAgain()
{
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    useMedia({10s});
    {
        // Connected: a sound played.
        Playing first(media(), longWav_, Playing::NoDisplay);
        QVERIFY(first.finished.wait(kPlayTimeoutMs));
    }
    server.stop();
    // Dies (stopped, so it never answered) once the open waits for the
    // stream, and is started again.
    std::thread restarter([&server] {
        std::this_thread::sleep_for(500ms);
        server.crash();
        server.start();
    });
    const auto join = qScopeGuard([&] { restarter.join(); });
    Playing p(media(), shortWav_, Playing::NoDisplay | Playing::OpenOnly);
    QVERIFY(p.player->isOpen());
    p.player->Play();
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
    QCOMPARE(StreamsOf(QFileInfo(shortWav_).fileName()).size(), 1);
}

void TestMediaPlayer::soundCutOffByAServerThatStaysAwayFails_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("kept decoded") << dir_.filePath(QStringLiteral("cut-off.wav"));
    QTest::newRow("8 channels at 192 kHz") << hugeWav_;
}

// The server killed as a sound plays, and not back within the open bound:
// the play fails, the player says so, and the user is told why.
void TestMediaPlayer::soundCutOffByAServerThatStaysAwayFails()
{
    QFETCH(QString, file);
    if (!QFileInfo::exists(file))
        WriteWav(file, 3000);
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    useMedia({1000ms});
    Playing p(media(), file, Playing::NoDisplay);
    QVERIFY2(WaitUntil([&] { return !SinkInputs().isEmpty() && !SinkInputs().value(0).corked; }),
             "not playing at the server");
    QVERIFY(!p.ended());

    server.kill();
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.finished.count(), 0);
    QCOMPARE(p.failed.count(), 1);
    const QString failure = p.failed.at(0).at(0).toString();
    QVERIFY2(failure.startsWith(kNoOutput), qPrintable(failure));
    QVERIFY(!p.player->isPlaying());
    QCOMPARE(takeReports(), QStringList{platform::ErrorBoundary::messageText(failure)});
}

void TestMediaPlayer::commandsAfterTheServerDiedUnnoticed_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("Stop") << QStringLiteral("stop");
    QTest::newRow("Close") << QStringLiteral("close");
    QTest::newRow("Open another file") << QStringLiteral("open");
}

// The server died as a sound played, and the window's next command comes
// before the program has taken the news in (no event handled since): the
// command does what it does to a sound whose stream is gone, and the next
// sound tells the user there is no sound output.
void TestMediaPlayer::commandsAfterTheServerDiedUnnoticed()
{
    QFETCH(QString, command);
    const QString path = dir_.filePath(QStringLiteral("unnoticed.wav"));
    if (!QFileInfo::exists(path))
        WriteWav(path, 3000);
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    useMedia({1000ms});
    Playing p(media(), path, Playing::NoDisplay);
    QVERIFY2(WaitUntil([&] { return !SinkInputs().isEmpty() && !SinkInputs().value(0).corked; }),
             "not playing at the server");

    server.kill();
    // Long enough for the connection's own thread to have seen it go.
    QTest::qSleep(500);
    if (command == QLatin1String("stop")) {
        p.player->Stop();
        QVERIFY(!p.player->isPlaying());
        QVERIFY(p.player->isOpen());
    } else if (command == QLatin1String("close")) {
        p.player->Close();
        QVERIFY(!p.player->isOpen());
    }
    p.player->setFileName(shortWav_);
    const QString failure = OpenFailure(*p.player);
    QVERIFY2(failure.startsWith(kNoOutput), qPrintable(failure));
    QVERIFY(!p.player->isOpen());
    QCoreApplication::processEvents();
    QCOMPARE(p.finished.count(), 0);
}

void TestMediaPlayer::stoppedServerHoldsTheCallerOnce_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("wait"); // what runs out: "connecting", "stream", "stream let go"
    QTest::newRow("kept decoded, connecting") << shortWav_ << QStringLiteral("connecting");
    QTest::newRow("8 channels at 192 kHz, connecting") << hugeWav_ << QStringLiteral("connecting");
    QTest::newRow("a stream, once connected") << shortWav_ << QStringLiteral("stream");
    QTest::newRow("a stream let go before the server answers")
        << shortWav_ << QStringLiteral("stream let go");
}

// A server that takes connections and never answers (stopped, as a hung one)
// costs the caller the open bound once, whether the wait that ran out was
// the connection's or, once connected, a stream's: until it answers again,
// the next open fails at once with the same text rather than freeze the
// window again. Once it answers, sounds open again, also when nothing that
// waited on it is left to hear the answer (the waiting stream let go).
void TestMediaPlayer::stoppedServerHoldsTheCallerOnce()
{
    QFETCH(QString, file);
    QFETCH(QString, wait);
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    useMedia({1500ms});
    MediaPlayer player;
    player.setService(&media());
    if (wait != QLatin1String("connecting")) {
        QVERIFY2(PlayedThrough(player, longWav_), "not connected: a sound did not play");
        const QString copy = dir_.filePath(QStringLiteral("held %1.wav").arg(wait));
        QFile::remove(copy);
        QVERIFY(QFile::copy(file, copy));
        file = copy;
    }
    player.setFileName(file);
    const QString timedOut = platform::TimeoutText(file);
    {
        const StoppedServer stopped(server);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(OpenFailure(player), timedOut);
        QVERIFY2(std::chrono::milliseconds(clock.elapsed()) < media().settings().openTimeout + kOpenMargin,
                 qPrintable(QStringLiteral("took %1 ms").arg(clock.elapsed())));
        clock.restart();
        QCOMPARE(OpenFailure(player), timedOut);
        QVERIFY2(std::chrono::milliseconds(clock.elapsed()) < media().settings().openTimeout,
                 qPrintable(QStringLiteral("took %1 ms: waited out the bound again").arg(clock.elapsed())));
        QVERIFY(!player.isOpen());
        if (wait == QLatin1String("stream let go")) {
            // Changed, the file is opened afresh and its waiting track let go.
            QFile changed(file);
            QVERIFY(changed.open(QIODevice::ReadWrite));
            QVERIFY(changed.setFileTime(QDateTime::currentDateTime().addSecs(10),
                                        QFileDevice::FileModificationTime));
            changed.close();
            QCOMPARE(OpenFailure(player), timedOut);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(Opens(player), kPlayTimeoutMs);
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    player.Play();
    QVERIFY(finished.wait(kPlayTimeoutMs));
}

// A service held up on a stopped server (a sound, or a clip's sound, waiting
// for its stream) goes without waiting for it, and the next service plays
// once the server answers.
void TestMediaPlayer::serviceGoesPromptlyFromAStoppedServer()
{
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    {
        const StoppedServer stopped(server);
        useMedia({1000ms});
        for (const QString& file : {shortWav_, soundClip_}) {
            MediaPlayer player;
            player.setService(&media());
            player.setFileName(file);
            QCOMPARE(OpenFailure(player), platform::TimeoutText(file));
        }
        QElapsedTimer clock;
        clock.start();
        media_.reset();
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QStringLiteral("took %1 ms").arg(clock.elapsed())));
    }
    useMedia({10s});
    Playing p(media(), shortWav_, Playing::NoDisplay);
    QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    QCOMPARE(p.failed, {});
}

// The media service's end waits for its media threads, within its bound: no
// file is still being opened once it is gone.
void TestMediaPlayer::serviceEndWaitsForItsThreads()
{
    const QSet<QString> before = MediaThreads(); // an earlier test may have left one behind, stuck
    // However long a busy machine takes over the two files, the end waits
    // for their threads, not for a moment.
    MediaSettings settings;
    settings.exitDrain = std::chrono::minutes(1);
    useMedia(settings);
    media().prepare(clip_);
    media().prepare(soundClip_);
    QTRY_COMPARE(MediaThreads().size(), before.size() + 2); // named as they start
    media_.reset();
    QVERIFY(before.contains(MediaThreads()));
}

void TestMediaPlayer::stalledPlayIsMadeAnewThenReported_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("recovers"); // plays on its fresh stream
    QTest::addColumn<bool>("big");      // the 8-channel sound, written as it plays
    QTest::addColumn<QString>("again"); // played again every second meanwhile, as the walk's cues are
    QTest::newRow("sink suspended") << QStringLiteral("suspend") << false << false << QString();
    QTest::newRow("sink suspended, back for the fresh stream")
        << QStringLiteral("suspend") << true << false << QString();
    QTest::newRow("sink suspended, played again and again")
        << QStringLiteral("suspend") << false << false << QStringLiteral("play");
    QTest::newRow("sink suspended, opened and played again and again")
        << QStringLiteral("suspend") << false << false << QStringLiteral("open");
    QTest::newRow("server stopped") << QStringLiteral("stop") << false << false << QString();
    QTest::newRow("8 channels at 192 kHz, sink suspended")
        << QStringLiteral("suspend") << false << true << QString();
    QTest::newRow("8 channels at 192 kHz, sink suspended, back")
        << QStringLiteral("suspend") << true << true << QString();
}

// A play that makes no progress (no end within the sound's length and a
// grace: the sink suspended, or the server hung) is made anew once, on a
// fresh stream; stalled again, it fails, and the user is told. Played again
// and again meanwhile, each play cutting the last one off, it is the same.
void TestMediaPlayer::stalledPlayIsMadeAnewThenReported()
{
    QFETCH(QString, how);
    QFETCH(bool, recovers);
    QFETCH(bool, big);
    QFETCH(QString, again);
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    useMedia({1000ms});
    const QString path = big ? hugeWav_ : dir_.filePath(QStringLiteral("stalled.wav"));
    const QString name = QFileInfo(path).fileName();
    if (!big)
        WriteWav(path, 300);
    Playing p(media(), path, Playing::NoDisplay | Playing::OpenOnly);

    QString why = QStringLiteral("The sound server stopped playing \"%1\".").arg(name);
    if (how == QLatin1String("stop")) {
        const StoppedServer stopped(server);
        p.player->Play();
        // Nothing the server would say can come: the retry's wait for a
        // fresh stream runs out.
        why = platform::TimeoutText(path);
        QTRY_VERIFY_WITH_TIMEOUT(p.ended(), kPlayTimeoutMs);
    } else {
        QVERIFY(Pactl({QStringLiteral("suspend-sink"), QStringLiteral("out"), QStringLiteral("1")}));
        p.player->Play();
        QElapsedTimer sincePlay;
        sincePlay.start();
        const auto playAgainIfDue = [&] {
            if (!again.isEmpty() && !p.ended() && sincePlay.elapsed() >= 1000) {
                if (again == QLatin1String("open"))
                    p.player->Open();
                p.player->Play();
                sincePlay.restart();
            }
        };
        std::set<int> streams;
        const auto seen = [&] {
            for (const int index : Indices(StreamsOf(name)))
                streams.insert(index);
            return streams.size();
        };
        QVERIFY(WaitUntil([&] {
            playAgainIfDue();
            return seen() == 2 || p.ended();
        }));
        QCOMPARE(streams.size(), size_t(2));
        QVERIFY2(!p.ended(), "ended before its fresh stream was made");
        if (recovers)
            QVERIFY(Pactl({QStringLiteral("suspend-sink"), QStringLiteral("out"), QStringLiteral("0")}));
        QVERIFY(WaitUntil([&] {
            playAgainIfDue();
            return p.ended();
        }));
    }
    QVERIFY(!p.player->isPlaying());
    if (recovers) {
        QCOMPARE(p.failed, {});
        QCOMPARE(p.finished.count(), 1);
        return;
    }
    QCOMPARE(p.finished.count(), 0);
    QCOMPARE(p.failed.count(), 1);
    QCOMPARE(p.failed.at(0).at(0).toString(), why);
    QCOMPARE(takeReports(), QStringList{why});
}

void TestMediaPlayer::raisedLatchEndsEveryWait_data()
{
    QTest::addColumn<QString>("wait");
    QTest::newRow("connecting to a stopped server") << QStringLiteral("connect");
    QTest::newRow("a stream on a stopped server") << QStringLiteral("stream");
    QTest::newRow("knocking on a server that went away") << QStringLiteral("knock");
}

// The program being ended (its latch raised) ends a wait at once, whichever
// it is, and the caller is told the program is ending, not that the server
// timed out.
void TestMediaPlayer::raisedLatchEndsEveryWait()
{
    QFETCH(QString, wait);
    PrivateSoundServer server;
    QVERIFY(server.isUp());
    platform::Latch ending;
    MediaService media({120s}, &ending);
    MediaPlayer player;
    player.setService(&media);
    if (wait == QLatin1String("stream") || wait == QLatin1String("knock"))
        QVERIFY2(PlayedThrough(player, longWav_), "not connected: a sound did not play");
    std::optional<StoppedServer> stopped;
    if (wait == QLatin1String("knock"))
        server.kill();
    else
        stopped.emplace(server);
    player.setFileName(shortWav_);

    // Raised from another thread, as a signal handler would, once the open
    // is likely to wait; raised earlier, the open's first wait ends at once.
    std::thread raiser([&ending] {
        std::this_thread::sleep_for(500ms);
        ending.raise();
    });
    const auto join = qScopeGuard([&] { raiser.join(); });
    QElapsedTimer clock;
    clock.start();
    try {
        player.Open();
        QFAIL("opened");
    } catch (const platform::InterruptedError&) {
    } catch (const MediaError& error) {
        QFAIL(qPrintable(QStringLiteral("not interrupted: ") + QString::fromStdString(error.what())));
    }
    // Long before the bound of two minutes could have run out.
    QVERIFY2(clock.elapsed() < 60000, qPrintable(QStringLiteral("took %1 ms").arg(clock.elapsed())));
    QVERIFY(!player.isOpen());
}

void TestMediaPlayer::commandsNeedAnOpenFile_data()
{
    QTest::addColumn<bool>("afterClose"); // else never opened
    QTest::addColumn<bool>("stop");       // else play
    QTest::newRow("play, never opened") << false << false;
    QTest::newRow("stop, never opened") << false << true;
    QTest::newRow("play after close") << true << false;
    QTest::newRow("stop after close") << true << true;
}

void TestMediaPlayer::commandsNeedAnOpenFile()
{
    QFETCH(bool, afterClose);
    QFETCH(bool, stop);
    MediaPlayer player;
    player.setService(&media());
    if (afterClose) {
        player.setFileName(shortWav_);
        player.Open();
        player.Close();
    }
    QSignalSpy played(&player, &MediaPlayer::Played);
    try {
        stop ? player.Stop() : player.Play();
        QFAIL("no exception");
    } catch (const MediaError& error) {
        QCOMPARE(QString::fromStdString(error.what()), QStringLiteral("No MCI device open"));
    }
    QVERIFY(played.isEmpty());
    QVERIFY(!player.isPlaying());
}

void TestMediaPlayer::closeWhenClosedIsHarmless()
{
    MediaPlayer player;
    player.setService(&media());
    QVERIFY_THROWS_NO_EXCEPTION(player.Close());
    QVERIFY_THROWS_NO_EXCEPTION(player.Close());
    QVERIFY(!player.isOpen());
}

void TestMediaPlayer::openingAnotherFileClosesTheFirst()
{
    Playing p(media(), clip_);
    QVERIFY(p.frames.wait(kPlayTimeoutMs));
    QVERIFY(p.view());

    p.player->setFileName(longWav_);
    p.player->Open();
    QVERIFY(p.player->isOpen());
    QVERIFY(!p.player->isPlaying());
    QVERIFY(!p.view());
    QCOMPARE(p.opened.count(), 2);
    QCOMPARE(p.opened.at(1).at(0).toString(), longWav_);

    // The clip was cut off: while the sound plays (longer than what was
    // left of the clip), no frame of it comes, and only the sound finishes.
    p.frames.clear();
    p.player->Play();
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    QCOMPARE(p.finished.count(), 1);
    QCOMPARE(p.frames.count(), 0);
    QVERIFY(!p.view());
}

void TestMediaPlayer::destroyingWhilePlayingRemovesThePicture()
{
    Playing p(media(), clip_);
    QVERIFY(p.frames.wait(kPlayTimeoutMs));
    p.player.reset();
    QVERIFY(!p.view());
    // Frames queued just before the player went must not be delivered anywhere.
    QCoreApplication::processEvents();
    QVERIFY(!p.view());
}

void TestMediaPlayer::displayDestroyedWhilePlaying()
{
    Playing p(media(), clip_);
    QVERIFY(p.frames.wait(kPlayTimeoutMs));
    p.display.reset();
    QCOMPARE(p.player->Display(), nullptr);
    p.frames.clear();
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    QCOMPARE(p.frames.count(), 0);
}

MOTION_DEMO_TEST_MAIN(TestMediaPlayer)
#include "tst_mediaplayer.moc"
