#include "platform/latch.h"
#include "platform/media/decodedsound.h"
#include "platform/media/gst.h"
#include "platform/media/mediaplayer.h"
#include "platform/media/mediaservice.h"
#include "platform/media/mediastream.h"
#include "platform/media/videoview.h"
#include "platform/testseams.h"
#include "test_sink.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <memory>
#include <sys/stat.h>
#include <thread>

using platform::MediaError;
using platform::MediaPlayer;
using platform::MediaService;
using platform::TestSeams;
using platform::VideoView;
using namespace std::chrono_literals;

namespace {

constexpr int kPlayTimeoutMs = 60000;
constexpr auto kOpenMargin = 3s;
const QSize kClipSize(48, 36);

QDir RepositoryRoot()
{
    return QDir(qEnvironmentVariable("MOTION_DEMO_SOURCE_DIR", QDir::currentPath()));
}

// A WAV file of 16-bit mono PCM at 8 kHz holding `pcm`.
bool WriteWavData(const QString& path, const QByteArray& pcm)
{
    constexpr quint32 rate = 8000;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const auto dataBytes = static_cast<quint32>(pcm.size());
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2) << quint16(16);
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

void WriteWav(const QString& path, int milliseconds)
{
    QVERIFY(WriteWavData(path, SquareWave(8000 * static_cast<quint32>(milliseconds) / 1000)));
}

// A sound that decodes to more than a player keeps in memory: it plays from
// the file.
constexpr quint32 kTooLongToKeep = platform::SoundCapture::kMaxDecodedBytes / 2 + 8000;

// Each sample differs from the 65535 around it, so a sample lost, repeated
// or out of place shows.
QByteArray CountingSamples(quint32 count)
{
    return Samples(count, [](quint32 i) { return static_cast<qint16>(i * 40503u); });
}

// A short MJPEG AVI whose every frame differs (a moving ball), made with the
// same GStreamer the player uses; with a sound track of the same two seconds
// if asked for.
void WriteClip(const QString& path, bool withSound = false)
{
    namespace gst = platform::gst;
    gst::EnsureInitialized();
    QByteArray description =
        "videotestsrc num-buffers=20 pattern=ball ! video/x-raw,width=48,height=36,framerate=10/1 "
        "! jpegenc ! avimux name=mux ! filesink name=out";
    if (withSound)
        description += " audiotestsrc num-buffers=16 samplesperbuffer=1000 ! "
                       "audio/x-raw,format=S16LE,rate=8000,channels=1 ! mux.";
    GError* rawError = nullptr;
    gst::ElementPtr pipeline = gst::AdoptFloating(gst_parse_launch(description.constData(), &rawError));
    gst::ErrorPtr error(rawError);
    QVERIFY2(!error && pipeline, error ? error->message : "no pipeline");
    gst::ElementPtr out(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
    g_object_set(out.get(), "location", QFile::encodeName(path).constData(), nullptr);
    gst::BusPtr bus(gst_element_get_bus(pipeline.get()));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    gst::MessagePtr done(gst_bus_timed_pop_filtered(bus.get(), 30 * GST_SECOND,
                                                    GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    QVERIFY(done);
    QCOMPARE(GST_MESSAGE_TYPE(done.get()), GST_MESSAGE_EOS);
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
          frames(player.get(), &MediaPlayer::FrameShown), finished(player.get(), &MediaPlayer::Finished)
    {
        player->setService(&media);
        player->setDisplay(display.get());
        player->setFileName(file);
        player->Open();
        if (!(options & OpenOnly))
            player->Play();
    }

    VideoView* view() const { return display ? ViewIn(*display) : nullptr; }

    std::unique_ptr<QWidget> display;
    std::unique_ptr<MediaPlayer> player;
    QSignalSpy opened;
    QSignalSpy played;
    QSignalSpy frames;
    QSignalSpy finished;
};

bool Opens(MediaPlayer& player)
{
    try {
        player.Open();
        return true;
    } catch (const MediaError&) {
        return false;
    }
}

} // namespace

class TestMediaPlayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void committedFilesOpenAndPlay_data();
    void committedFilesOpenAndPlay();
    void shortSoundFinishes();
    void playAfterStopPlaysToTheEnd();
    void playAfterStopResumesAlsoAfterTheGrace();
    void staleEndNeverEndsAReplayedSound();
    void everySampleReachesTheOutput_data();
    void everySampleReachesTheOutput();
    void keptFilesServeEveryPlayer();
    void failureWhilePlayingIsReported();
    void outputLostOnceIsRetried_data();
    void outputLostOnceIsRetried();
    void retriedPlayLosingItsOutputAgainEnds();
    void everyOutputIsTuned_data();
    void everyOutputIsTuned();
    void relativeNamesWithBackslashes_data();
    void relativeNamesWithBackslashes();

    void clipFramesReachTheDisplay();
    void pictureOnlyForAClipWithADisplay_data();
    void pictureOnlyForAClipWithADisplay();
    void displayRect_data();
    void displayRect();

    void badFilesFailToOpen_data();
    void badFilesFailToOpen();
    void repeatedFailureIsShownOnce();
    void changedFileOpensAfresh_data();
    void changedFileOpensAfresh();
    void stuckOutputNeverHoldsTheCaller_data();
    void stuckOutputNeverHoldsTheCaller();
    void heldUpServiceLeavesNothingBehind();
    void raisedLatchEndsEveryWait_data();
    void raisedLatchEndsEveryWait();

    void commandsNeedAnOpenFile_data();
    void commandsNeedAnOpenFile();
    void closeWhenClosedIsHarmless();
    void openingAnotherFileClosesTheFirst();
    void destroyingWhilePlayingRemovesThePicture();
    void displayDestroyedWhilePlaying();

private:
    void WriteBadFiles();
    // Every test has a media service of its own, fresh, with silent output:
    // nothing one test does to it reaches the next.
    MediaService& media() { return *media_; }
    void useMedia(platform::MediaSettings settings) { media_.emplace(std::move(settings)); }

    std::optional<MediaService> media_;

    QTemporaryDir dir_;
    QString fifo_;
    QString shortWav_;
    QString longWav_;
    QString hugeWav_; // too long to keep in memory
    QString clip_;
    QString soundClip_; // with a sound track
};

void TestMediaPlayer::initTestCase()
{
    QVERIFY(dir_.isValid());
    shortWav_ = dir_.filePath(QStringLiteral("short.wav"));
    longWav_ = dir_.filePath(QStringLiteral("long.wav"));
    hugeWav_ = dir_.filePath(QStringLiteral("huge.wav"));
    clip_ = dir_.filePath(QStringLiteral("clip.avi"));
    soundClip_ = dir_.filePath(QStringLiteral("sound-clip.avi"));
    WriteWav(shortWav_, 300);
    WriteWav(longWav_, 1500);
    QVERIFY(WriteWavData(hugeWav_, SquareWave(kTooLongToKeep)));
    WriteClip(clip_);
    WriteClip(soundClip_, true);
    WriteBadFiles();
    QVERIFY(test_sink::Register());
}

void TestMediaPlayer::init()
{
    useMedia({QStringLiteral("fakesink sync=true")});
}

void TestMediaPlayer::cleanup()
{
    media_.reset();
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

    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    QVERIFY(!p.player->isPlaying());
    const VideoView* view = p.view();
    QCOMPARE(view != nullptr, pictureSize.isValid());
    if (view)
        QCOMPARE(view->geometry(), QRect(QPoint(0, 0), pictureSize));
}

void TestMediaPlayer::shortSoundFinishes()
{
    Playing p(media(), shortWav_, Playing::NoDisplay | Playing::OpenOnly);
    QVERIFY(!p.player->isPlaying());
    p.player->Play();
    QVERIFY(p.player->isPlaying());
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    QCOMPARE(p.finished.count(), 1);
    QVERIFY(!p.player->isPlaying());
    QVERIFY(p.player->isOpen());

    // A finished file plays again from its start.
    p.player->Play();
    QVERIFY(p.player->isPlaying());
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    QCOMPARE(p.finished.count(), 2);
    QVERIFY(!p.player->isPlaying());
}

// Short sounds play from memory, longer ones from the file; either way the
// output gets the file's samples, all of them, in order: when first played,
// played again once finished, and opened again.
void TestMediaPlayer::everySampleReachesTheOutput_data()
{
    QTest::addColumn<quint32>("samples");
    QTest::newRow("kept in memory") << quint32(12000);
    QTest::newRow("too long to keep") << kTooLongToKeep;
}

void TestMediaPlayer::everySampleReachesTheOutput()
{
    QFETCH(quint32, samples);
    const QString path = dir_.filePath(QStringLiteral("counting.wav"));
    const auto restore = qScopeGuard([path] { QFile::remove(path); });
    test_sink::Outputs out;
    useMedia({out.description(QStringLiteral("pace=false"))});
    const QByteArray pcm = CountingSamples(samples);
    QVERIFY(WriteWavData(path, pcm));

    MediaPlayer player;
    player.setService(&media());
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    player.setFileName(path);
    for (const QString round : {"first play", "played again", "opened again"}) {
        if (round != QLatin1String("played again"))
            player.Open();
        player.Play();
        QVERIFY2(finished.wait(kPlayTimeoutMs), qPrintable(round));
        const QByteArray heard = out->takeSamples();
        QCOMPARE(heard.size(), pcm.size());
        QVERIFY2(heard == pcm, qPrintable(round));
    }
}

// A file one player has closed, even a player since destroyed, is opened by
// the next one as it was kept: no new connection to the server. Two players
// with the same file open at once each play it in full.
void TestMediaPlayer::keptFilesServeEveryPlayer()
{
    test_sink::Outputs out;
    useMedia({out.description(QStringLiteral("pace=false"))});
    const QByteArray pcm = CountingSamples(12000);
    const QString path = dir_.filePath(QStringLiteral("shared.wav"));
    const auto restore = qScopeGuard([path] { QFile::remove(path); });
    QVERIFY(WriteWavData(path, pcm));

    {
        Playing first(media(), path, Playing::NoDisplay);
        QVERIFY(first.finished.wait(kPlayTimeoutMs));
    }
    QCOMPARE(out->takeSamples(), pcm);
    Playing second(media(), path, Playing::NoDisplay);
    QVERIFY(second.finished.wait(kPlayTimeoutMs));
    QCOMPARE(out->takeSamples(), pcm);
    QCOMPARE(out->opens(), 1);

    Playing third(media(), path, Playing::NoDisplay);
    second.player->Play();
    QTRY_COMPARE_WITH_TIMEOUT(third.finished.size() + second.finished.size(), 3, kPlayTimeoutMs);
    QCOMPARE(out->takeSamples().size(), 2 * pcm.size());
    QCOMPARE(out->opens(), 2);
}

void TestMediaPlayer::playAfterStopPlaysToTheEnd()
{
    Playing p(media(), longWav_, Playing::NoDisplay);
    p.player->Stop();
    QVERIFY(!p.player->isPlaying());
    QVERIFY(p.player->isOpen());
    p.player->Play();
    QVERIFY(p.player->isPlaying());
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    QVERIFY(!p.player->isPlaying());
}

// Play after Stop goes on from where the sound stopped, also once the file
// has given its sound-server stream back: the output gets the rest of the
// samples, not the sound from its start again.
void TestMediaPlayer::playAfterStopResumesAlsoAfterTheGrace()
{
    const QString path = dir_.filePath(QStringLiteral("resumed.wav"));
    const auto restore = qScopeGuard([path] { QFile::remove(path); });
    test_sink::Outputs out;
    useMedia({out.description()});
    const QByteArray pcm = CountingSamples(24000); // 3 s
    QVERIFY(WriteWavData(path, pcm));

    Playing p(media(), path, Playing::NoDisplay);
    // A third of a second played, in real time.
    QTRY_VERIFY_WITH_TIMEOUT(out->written() >= 8000 * 2 / 3, kPlayTimeoutMs);
    p.player->Stop();
    const QByteArray before = out->takeSamples();
    QVERIFY(before.size() < pcm.size());
    const int preparesBefore = out->prepares();
    platform::TestSeams::endGrace(*p.player);

    p.player->Play();
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    QCOMPARE(out->prepares(), preparesBefore + 1); // the stream was given back, and taken again
    const QByteArray after = out->takeSamples();
    QVERIFY(pcm.startsWith(before));
    QVERIFY(pcm.endsWith(after));
    QVERIFY2(after.size() < pcm.size(), "played from the start again");
    QVERIFY2(before.size() + after.size() >= pcm.size(), "samples skipped");
}

// The end of a play that has not been read yet when the sound is played
// again belongs to the play before: it never ends the new one.
void TestMediaPlayer::staleEndNeverEndsAReplayedSound()
{
    Playing p(media(), longWav_, Playing::NoDisplay);
    // No events are handled meanwhile, so the end stays unread on the bus.
    QElapsedTimer clock;
    clock.start();
    while (!platform::TestSeams::hasUnreadMessages(*p.player, true) && clock.elapsed() < kPlayTimeoutMs)
        std::this_thread::sleep_for(1ms);
    QVERIFY(platform::TestSeams::hasUnreadMessages(*p.player, true));
    QVERIFY(p.player->isPlaying());

    p.player->Play();
    while (platform::TestSeams::hasUnreadMessages(*p.player))
        QCoreApplication::processEvents();
    QVERIFY2(p.player->isPlaying(), "the earlier play's end ended the new one");
    QCOMPARE(p.finished.count(), 0);
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    QCOMPARE(p.finished.count(), 1);
}

// An output that breaks down a few buffers into playback: the error comes
// from the streaming thread after Play() has returned. The sound is tried
// once more on a fresh output (a sound server that restarted would be
// heard); breaking down again, it is reported.
void TestMediaPlayer::failureWhilePlayingIsReported()
{
    test_sink::Outputs out;
    useMedia({out.description(QStringLiteral("mode=break"))});
    Playing p(media(), longWav_, Playing::NoDisplay | Playing::OpenOnly);
    QSignalSpy failed(p.player.get(), &MediaPlayer::Failed);
    p.player->Play();
    QVERIFY(failed.wait(kPlayTimeoutMs));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("No sound output is available: The test output broke down."));
    QVERIFY(!p.player->isPlaying());
    QCOMPARE(p.finished.count(), 0);

    // The broken pipeline is not kept: the file opens and plays afresh (and
    // breaks down again, on this output).
    p.player->Open();
    p.player->Play();
    QVERIFY(failed.wait(kPlayTimeoutMs));
    QCOMPARE(failed.count(), 2);
    QCOMPARE(p.finished.count(), 0);
}

void TestMediaPlayer::outputLostOnceIsRetried_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("pace");
    QTest::addColumn<int>("downFor"); // knocks refused while the server restarts
    QTest::newRow("kept in memory") << longWav_ << QStringLiteral("true") << 0;
    QTest::newRow("too long to keep") << hugeWav_ << QStringLiteral("false") << 0;
    QTest::newRow("clip with a sound track") << soundClip_ << QStringLiteral("true") << 0;
    QTest::newRow("kept in memory, server restarting") << longWav_ << QStringLiteral("true") << 4;
    QTest::newRow("too long to keep, server restarting") << hugeWav_ << QStringLiteral("false") << 4;
}

// An output that breaks down once, as one whose sound server went away and
// came back: the sound is played again on a fresh output and plays to its
// end, whether it plays from memory or from the file.
void TestMediaPlayer::outputLostOnceIsRetried()
{
    QFETCH(QString, file);
    QFETCH(QString, pace);
    QFETCH(int, downFor);
    test_sink::Outputs out;
    useMedia(
        {out.description(QStringLiteral("mode=break once=true pace=%1 down-for=%2").arg(pace).arg(downFor))});
    Playing p(media(), file, Playing::NoDisplay);
    QSignalSpy failed(p.player.get(), &MediaPlayer::Failed);
    QTRY_VERIFY_WITH_TIMEOUT(p.finished.count() + failed.count() > 0, kPlayTimeoutMs);
    QCOMPARE(failed, {});
    QCOMPARE(p.finished.count(), 1);
    QCOMPARE(out->breaks(), 1);
    QCOMPARE(out->refusedWhileDown(), downFor);
    QVERIFY(!p.player->isPlaying());
}

// Two sounds on outputs that each break down once: the second one's
// breakdown lets go of every output, the first one's too, in the middle of
// the play that had already been started again. That play still ends, and
// the player says so.
void TestMediaPlayer::retriedPlayLosingItsOutputAgainEnds()
{
    const QString path = dir_.filePath(QStringLiteral("five-seconds.wav"));
    const auto restore = qScopeGuard([path] { QFile::remove(path); });
    WriteWav(path, 5000);
    test_sink::Outputs out;
    useMedia({out.description(QStringLiteral("mode=break once=true"))});

    Playing first(media(), path, Playing::NoDisplay);
    QSignalSpy firstFailed(first.player.get(), &MediaPlayer::Failed);
    // Broken down, and prepared again for the play on a fresh output.
    QTRY_VERIFY_WITH_TIMEOUT(out->breaks() == 1 && out->prepares() == 2, kPlayTimeoutMs);
    QVERIFY(first.player->isPlaying());

    Playing second(media(), longWav_, Playing::NoDisplay);
    QSignalSpy secondFailed(second.player.get(), &MediaPlayer::Failed);
    QTRY_VERIFY_WITH_TIMEOUT(out->breaks() == 2, kPlayTimeoutMs);
    QVERIFY2(first.finished.isEmpty() && firstFailed.isEmpty(),
             "the first sound ended too soon for the test");

    QTRY_VERIFY_WITH_TIMEOUT(first.finished.count() + firstFailed.count() == 1, 20000);
    QVERIFY(!first.player->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(second.finished.count() + secondFailed.count() == 1, 20000);
    QVERIFY(!second.player->isPlaying());
}

void TestMediaPlayer::everyOutputIsTuned_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("pace");
    QTest::newRow("kept in memory") << shortWav_ << QStringLiteral("true");
    QTest::newRow("too long to keep") << hugeWav_ << QStringLiteral("false");
    QTest::newRow("clip with a sound track") << soundClip_ << QStringLiteral("false");
}

// Every sound output is asked for a tenth of a second a segment and three
// tenths queued, whichever way its sound is played; GStreamer's own defaults would
// wake the program dozens of times a second.
void TestMediaPlayer::everyOutputIsTuned()
{
    QFETCH(QString, file);
    QFETCH(QString, pace);
    test_sink::Outputs out;
    useMedia({out.description(QStringLiteral("pace=") + pace)});
    Playing p(media(), file, Playing::NoDisplay);
    QVERIFY(p.finished.wait(kPlayTimeoutMs));
    const std::optional<test_sink::BufferTimes> times = out->lastBufferTimes();
    QVERIFY(times);
    QCOMPARE(times->latencyTime, quint64(100000));
    QCOMPARE(times->bufferTime, quint64(300000));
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

    MediaPlayer player;
    player.setService(&media());
    player.setFileName(name);
    QSignalSpy opened(&player, &MediaPlayer::Opened);
    player.Open();
    QVERIFY(player.isOpen());
    QCOMPARE(opened.count(), 1);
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

void TestMediaPlayer::badFilesFailToOpen_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("output"); // the service's sound output; empty: a silent one
    QTest::addColumn<int>("boundMs");    // the service's open bound
    QTest::addColumn<QString>("message");

    const QString directory = dir_.filePath(QStringLiteral("folder.wav"));
    const int bound = 5000;
    QTest::newRow("no name") << QString() << QString() << bound << QStringLiteral("No file name given.");
    QTest::newRow("missing") << dir_.filePath(QStringLiteral("missing.wav")) << QString() << bound
                             << QStringLiteral("Resource not found.");
    QTest::newRow("zero length") << dir_.filePath(QStringLiteral("empty.wav")) << QString() << bound
                                 << QStringLiteral("Stream contains no data.");
    QTest::newRow("random bytes") << dir_.filePath(QStringLiteral("noise.wav")) << QString() << bound
                                  << QStringLiteral("Could not determine type of stream.");
    QTest::newRow("directory") << directory << QString() << bound
                               << QStringLiteral("\"%1\" is a directory.").arg(directory);
    QTest::newRow("fifo") << fifo_ << QString() << bound
                          << QStringLiteral("\"%1\" is not a regular file.").arg(fifo_);
    QTest::newRow("relative with backslashes") << QStringLiteral("No_Such_Folder\\nothing.wav") << QString()
                                               << bound << QStringLiteral("Resource not found.");
    // The sink drops everything, end of stream included, so the pipeline
    // can never preroll.
    QTest::newRow("never prerolls") << shortWav_ << QStringLiteral("valve drop=true ! fakesink") << 300
                                    << QStringLiteral("Timed out opening \"%1\".").arg(shortWav_);
    QTest::newRow("no such sound output") << shortWav_ << QStringLiteral("no_such_sink_element") << bound
                                          << QStringLiteral("no element \"no_such_sink_element\"");
    QTest::newRow("no sound server") << shortWav_ << QStringLiteral("motiondemotestsink mode=refuse") << bound
                                     << QStringLiteral("No sound output is available: Failed to connect: "
                                                       "Connection refused");
}

void TestMediaPlayer::badFilesFailToOpen()
{
    QFETCH(QString, fileName);
    QFETCH(QString, output);
    QFETCH(int, boundMs);
    QFETCH(QString, message);
    if (!output.isEmpty())
        useMedia({output, std::chrono::milliseconds(boundMs)});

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
    const auto restore = qScopeGuard([path] { QFile::remove(path); });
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

// A file kept prepared is reused only while it is the same file: changed on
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
}

void TestMediaPlayer::stuckOutputNeverHoldsTheCaller_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("boundMs");
    QTest::newRow("stuck at once") << QStringLiteral("mode=stuck") << 300;
    // Connected, then stalled while it streams: the open's own wait runs
    // out, and the tear-down that follows blocks in turn.
    QTest::newRow("stalled while prerolling") << QStringLiteral("mode=stall") << 300;
    // A server slow to refuse the first connection, and stopped by the time
    // the open tries a fresh one: the try again fits in the same bound.
    QTest::newRow("refused late, then stuck")
        << QStringLiteral("mode=refuse open-delay=2000 then=stuck") << 4000;
}

// An output stuck on its way to playing (a stopped sound server) costs the
// caller the open bound once; later opens of files that may need it fail at
// once while it is stuck, a clip without sound opens all the same, and once
// it lets go, the pipeline handed over is torn down and files open again.
void TestMediaPlayer::stuckOutputNeverHoldsTheCaller()
{
    QFETCH(QString, output);
    QFETCH(int, boundMs);
    test_sink::Outputs out;
    useMedia({out.description(output), std::chrono::milliseconds(boundMs)});

    MediaPlayer player;
    player.setService(&media());
    player.setFileName(shortWav_);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(OpenFailure(player), QStringLiteral("Timed out opening \"%1\".").arg(shortWav_));
    // One bound, however many tries it held.
    QVERIFY2(std::chrono::milliseconds(clock.elapsed()) < media().settings().openTimeout + 1s,
             qPrintable(QStringLiteral("took %1 ms").arg(clock.elapsed())));
    QVERIFY(!player.isOpen());
    QVERIFY(out->waitUntilStuck(
        1, std::chrono::milliseconds(kPlayTimeoutMs))); // the open made its way to the output

    // Another sound would only wait on the same server: it fails at once,
    // with the time-out of its own file, without waiting again.
    player.setFileName(longWav_);
    clock.restart();
    QCOMPARE(OpenFailure(player), QStringLiteral("Timed out opening \"%1\".").arg(longWav_));
    QVERIFY(std::chrono::milliseconds(clock.elapsed()) < media().settings().openTimeout);

    // The clip needs no sound server: it never queues behind the stuck job.
    {
        Playing clip(media(), clip_);
        QVERIFY(clip.frames.wait(kPlayTimeoutMs));
    }

    out->openGate();
    QTRY_COMPARE_WITH_TIMEOUT(out->alive(), 0, kPlayTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(Opens(player), kPlayTimeoutMs);
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    player.Play();
    QVERIFY(finished.wait(kPlayTimeoutMs));
}

// A service and what happened to it go together: one held up on a stuck
// output goes without waiting for it, and the next service knows nothing of it.
void TestMediaPlayer::heldUpServiceLeavesNothingBehind()
{
    test_sink::Outputs out;
    {
        MediaService stuck({out.description(QStringLiteral("mode=stuck")), 300ms});
        MediaPlayer player;
        player.setService(&stuck);
        player.setFileName(shortWav_);
        QVERIFY(!Opens(player));
    }
    QVERIFY(out->waitUntilStuck(
        1, std::chrono::milliseconds(kPlayTimeoutMs))); // the open made its way to the output

    MediaPlayer player;
    player.setService(&media());
    player.setFileName(shortWav_);
    QVERIFY(Opens(player));
    out->openGate();
    QTRY_COMPARE_WITH_TIMEOUT(out->alive(), 0, kPlayTimeoutMs);
}

void TestMediaPlayer::raisedLatchEndsEveryWait_data()
{
    QTest::addColumn<QString>("output");
    QTest::newRow("stuck at once") << QStringLiteral("mode=stuck");
    QTest::newRow("refused, then stuck") << QStringLiteral("mode=refuse then=stuck");
}

// The program being ended (its latch raised) ends a wait on a stuck output
// at once, also the wait of a try again on a fresh connection, and the
// caller is told the program is ending, not that the server timed out.
void TestMediaPlayer::raisedLatchEndsEveryWait()
{
    QFETCH(QString, output);
    test_sink::Outputs out;
    platform::Latch ending;
    MediaService media({out.description(output), 60s}, &ending);
    MediaPlayer player;
    player.setService(&media);
    player.setFileName(shortWav_);
    std::thread raiser([&ending, &out] {
        // Raised from another thread, as a signal handler would, once the
        // open waits on the stuck output.
        out->waitUntilStuck(1, 60s);
        ending.raise();
    });
    const auto join = qScopeGuard([&] {
        out->openGate();
        raiser.join();
    });
    QElapsedTimer clock;
    clock.start();
    try {
        player.Open();
        QFAIL("opened");
    } catch (const platform::InterruptedError&) {
    } catch (const MediaError& error) {
        QFAIL(qPrintable(QStringLiteral("not interrupted: ") + QString::fromStdString(error.what())));
    }
    // Long before the bound of a minute could have run out.
    QVERIFY(std::chrono::milliseconds(clock.elapsed()) < 30s);
    QVERIFY(!player.isOpen());
    out->openGate();
    QTRY_COMPARE_WITH_TIMEOUT(out->alive(), 0, kPlayTimeoutMs);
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

QTEST_MAIN(TestMediaPlayer)
#include "tst_mediaplayer.moc"
