#include "platform/gst.h"
#include "platform/mediaplayer.h"
#include "platform/videoview.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/stat.h>

using platform::MediaError;
using platform::MediaPlayer;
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

// 16-bit mono PCM, a square wave so the data is not all silence.
void WriteWav(const QString& path, int milliseconds)
{
    constexpr quint32 rate = 8000;
    const quint32 samples = rate * static_cast<quint32>(milliseconds) / 1000;
    const quint32 dataBytes = samples * 2;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    for (quint32 i = 0; i < samples; ++i)
        out << qint16((i / 20) % 2 == 0 ? 8000 : -8000);
    QCOMPARE(out.status(), QDataStream::Ok);
}

// A short MJPEG AVI whose every frame differs (a moving ball), made with the
// same GStreamer the player uses.
void WriteClip(const QString& path)
{
    namespace gst = platform::gst;
    gst::EnsureInitialized();
    GError* rawError = nullptr;
    gst::ElementPtr pipeline = gst::AdoptFloating(gst_parse_launch(
        "videotestsrc num-buffers=20 pattern=ball ! video/x-raw,width=48,height=36,framerate=10/1 "
        "! jpegenc ! avimux ! filesink name=out",
        &rawError));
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

} // namespace

class TestMediaPlayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void committedFilesOpenAndPlay_data();
    void committedFilesOpenAndPlay();
    void shortSoundFinishes();
    void playAfterStopPlaysToTheEnd();
    void failureWhilePlayingIsReported();
    void relativeNamesWithBackslashes_data();
    void relativeNamesWithBackslashes();

    void clipFramesReachTheDisplay();
    void clipWithoutDisplayPlays();
    void soundNeverCreatesAPicture();
    void displayRectWhileClosedIsForgotten();
    void displayRectAppliesWhileClipIsOpen_data();
    void displayRectAppliesWhileClipIsOpen();
    void displayRectIgnoredForSound();

    void badFilesFailToOpen_data();
    void badFilesFailToOpen();
    void fileThatNeverPrerollsTimesOut();
    void badAudioOutputFailsToOpen();

    void commandsNeedAnOpenFile_data();
    void commandsNeedAnOpenFile();
    void closeWhenClosedIsHarmless();
    void openingAnotherFileClosesTheFirst();
    void destroyingWhilePlayingRemovesThePicture();
    void displayDestroyedWhilePlaying();

private:
    void WriteBadFiles();

    QTemporaryDir dir_;
    QString fifo_;
    QString shortWav_;
    QString longWav_;
    QString clip_;
};

void TestMediaPlayer::initTestCase()
{
    QVERIFY(dir_.isValid());
    MediaPlayer::setAudioOutput(QStringLiteral("fakesink sync=true"));
    shortWav_ = dir_.filePath(QStringLiteral("short.wav"));
    longWav_ = dir_.filePath(QStringLiteral("long.wav"));
    clip_ = dir_.filePath(QStringLiteral("clip.avi"));
    WriteWav(shortWav_, 300);
    WriteWav(longWav_, 1500);
    WriteClip(clip_);
    WriteBadFiles();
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

    auto display = MakeDisplay();
    MediaPlayer player;
    player.setDisplay(display.get());
    player.setFileName(path);
    QSignalSpy opened(&player, &MediaPlayer::Opened);
    QSignalSpy played(&player, &MediaPlayer::Played);
    QSignalSpy finished(&player, &MediaPlayer::Finished);

    player.Open();
    QVERIFY(player.isOpen());
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.at(0).at(0).toString(), path);

    player.Play();
    QVERIFY(player.isPlaying());
    QCOMPARE(played.count(), 1);
    QCOMPARE(played.at(0).at(0).toString(), path);

    QVERIFY(finished.wait(kPlayTimeoutMs));
    QVERIFY(!player.isPlaying());
    const VideoView* view = ViewIn(*display);
    QCOMPARE(view != nullptr, pictureSize.isValid());
    if (view)
        QCOMPARE(view->geometry(), QRect(QPoint(0, 0), pictureSize));
}

void TestMediaPlayer::shortSoundFinishes()
{
    MediaPlayer player;
    player.setFileName(shortWav_);
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    player.Open();
    QVERIFY(!player.isPlaying());
    player.Play();
    QVERIFY(player.isPlaying());
    QVERIFY(finished.wait(kPlayTimeoutMs));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!player.isPlaying());
    QVERIFY(player.isOpen());

    // A finished file plays again from its start.
    player.Play();
    QVERIFY(player.isPlaying());
    QVERIFY(finished.wait(kPlayTimeoutMs));
    QCOMPARE(finished.count(), 2);
    QVERIFY(!player.isPlaying());
}

void TestMediaPlayer::playAfterStopPlaysToTheEnd()
{
    MediaPlayer player;
    player.setFileName(longWav_);
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    player.Open();
    player.Play();
    player.Stop();
    QVERIFY(!player.isPlaying());
    QVERIFY(player.isOpen());
    player.Play();
    QVERIFY(player.isPlaying());
    QVERIFY(finished.wait(kPlayTimeoutMs));
    QVERIFY(!player.isPlaying());
}

// An output that breaks down a few buffers into playback: the error comes
// from the streaming thread after Play() has returned.
void TestMediaPlayer::failureWhilePlayingIsReported()
{
    const auto restore =
        qScopeGuard([] { MediaPlayer::setAudioOutput(QStringLiteral("fakesink sync=true")); });
    MediaPlayer::setAudioOutput(QStringLiteral("identity error-after=5 ! fakesink sync=true"));
    MediaPlayer player;
    player.setFileName(longWav_);
    QSignalSpy failed(&player, &MediaPlayer::Failed);
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    player.Open();
    player.Play();
    QVERIFY(failed.wait(kPlayTimeoutMs));
    QCOMPARE(failed.count(), 1);
    QVERIFY(!failed.first().first().toString().isEmpty());
    QVERIFY(!player.isPlaying());
    QCOMPARE(finished.count(), 0);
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
    player.setFileName(name);
    QSignalSpy opened(&player, &MediaPlayer::Opened);
    player.Open();
    QVERIFY(player.isOpen());
    QCOMPARE(opened.count(), 1);
}

void TestMediaPlayer::clipFramesReachTheDisplay()
{
    auto display = MakeDisplay();
    MediaPlayer player;
    player.setDisplay(display.get());
    player.setFileName(clip_);
    QSignalSpy frames(&player, &MediaPlayer::FrameShown);
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    player.Open();
    player.Play();

    QVERIFY(frames.wait(kPlayTimeoutMs));
    const VideoView* view = ViewIn(*display);
    QVERIFY(view);
    QVERIFY(view->isVisible());
    QVERIFY(view->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(view->geometry(), QRect(QPoint(0, 0), kClipSize));
    QCOMPARE(view->Frame().size(), kClipSize);

    const QImage first = view->Frame();
    bool changed = false;
    while (!changed && finished.isEmpty() && frames.wait(kPlayTimeoutMs))
        changed = view->Frame() != first;
    QVERIFY2(changed, "every frame shown was the first one");

    player.Close();
    QVERIFY(!ViewIn(*display));
    QVERIFY(!player.isOpen());
}

void TestMediaPlayer::clipWithoutDisplayPlays()
{
    MediaPlayer player;
    player.setFileName(clip_);
    QSignalSpy frames(&player, &MediaPlayer::FrameShown);
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    player.Open();
    player.Play();
    QVERIFY(finished.wait(kPlayTimeoutMs));
    QCOMPARE(frames.count(), 0);
}

void TestMediaPlayer::soundNeverCreatesAPicture()
{
    auto display = MakeDisplay();
    MediaPlayer player;
    player.setDisplay(display.get());
    player.setFileName(shortWav_);
    QSignalSpy frames(&player, &MediaPlayer::FrameShown);
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    player.Open();
    player.Play();
    QVERIFY(finished.wait(kPlayTimeoutMs));
    QCOMPARE(frames.count(), 0);
    QVERIFY(!ViewIn(*display));
}

void TestMediaPlayer::displayRectWhileClosedIsForgotten()
{
    auto display = MakeDisplay();
    MediaPlayer player;
    player.setDisplay(display.get());
    player.setDisplayRect(QRect(10, 20, 60, 40));
    QCOMPARE(player.DisplayRect(), QRect());

    player.setFileName(clip_);
    QSignalSpy frames(&player, &MediaPlayer::FrameShown);
    player.Open();
    QCOMPARE(player.DisplayRect(), QRect());
    player.Play();
    QVERIFY(frames.wait(kPlayTimeoutMs));
    QCOMPARE(ViewIn(*display)->geometry(), QRect(QPoint(0, 0), kClipSize));
}

void TestMediaPlayer::displayRectAppliesWhileClipIsOpen_data()
{
    QTest::addColumn<bool>("afterFirstFrame");
    QTest::newRow("set before the picture exists") << false;
    QTest::newRow("moves the picture") << true;
}

void TestMediaPlayer::displayRectAppliesWhileClipIsOpen()
{
    QFETCH(bool, afterFirstFrame);
    const QRect rect(10, 20, 60, 40);
    auto display = MakeDisplay();
    MediaPlayer player;
    player.setDisplay(display.get());
    player.setFileName(clip_);
    QSignalSpy frames(&player, &MediaPlayer::FrameShown);
    player.Open();
    player.Play();
    if (afterFirstFrame) {
        QVERIFY(frames.wait(kPlayTimeoutMs));
        QCOMPARE(ViewIn(*display)->geometry(), QRect(QPoint(0, 0), kClipSize));
    }

    player.setDisplayRect(rect);
    QCOMPARE(player.DisplayRect(), rect);
    QVERIFY(frames.wait(kPlayTimeoutMs));
    QCOMPARE(ViewIn(*display)->geometry(), rect);

    player.Close();
    QCOMPARE(player.DisplayRect(), QRect());
}

void TestMediaPlayer::displayRectIgnoredForSound()
{
    MediaPlayer player;
    player.setFileName(shortWav_);
    player.Open();
    player.setDisplayRect(QRect(10, 20, 60, 40));
    QCOMPARE(player.DisplayRect(), QRect());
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
    player.setFileName(fileName);
    QSignalSpy opened(&player, &MediaPlayer::Opened);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(OpenFailure(player), message);
    QVERIFY(std::chrono::milliseconds(clock.elapsed()) < MediaPlayer::openTimeout() + kOpenMargin);
    QVERIFY(!player.isOpen());
    QVERIFY(opened.isEmpty());
    QVERIFY_THROWS_EXCEPTION(MediaError, player.Play());
}

// The sink drops everything, end of stream included, so the pipeline can
// never preroll.
void TestMediaPlayer::fileThatNeverPrerollsTimesOut()
{
    const auto timeout = MediaPlayer::openTimeout();
    const auto restore = qScopeGuard([timeout] {
        MediaPlayer::setOpenTimeout(timeout);
        MediaPlayer::setAudioOutput(QStringLiteral("fakesink sync=true"));
    });
    MediaPlayer::setOpenTimeout(300ms);
    MediaPlayer::setAudioOutput(QStringLiteral("valve drop=true ! fakesink"));

    MediaPlayer player;
    player.setFileName(shortWav_);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(OpenFailure(player), QStringLiteral("Timed out opening \"%1\".").arg(shortWav_));
    QVERIFY(std::chrono::milliseconds(clock.elapsed()) < MediaPlayer::openTimeout() + kOpenMargin);
    QVERIFY(!player.isOpen());
}

void TestMediaPlayer::badAudioOutputFailsToOpen()
{
    const auto restore =
        qScopeGuard([] { MediaPlayer::setAudioOutput(QStringLiteral("fakesink sync=true")); });
    MediaPlayer::setAudioOutput(QStringLiteral("no_such_sink_element"));
    MediaPlayer player;
    player.setFileName(shortWav_);
    QVERIFY(OpenFailure(player).contains(QStringLiteral("no_such_sink_element")));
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
    QVERIFY_THROWS_NO_EXCEPTION(player.Close());
    QVERIFY_THROWS_NO_EXCEPTION(player.Close());
    QVERIFY(!player.isOpen());
}

void TestMediaPlayer::openingAnotherFileClosesTheFirst()
{
    auto display = MakeDisplay();
    MediaPlayer player;
    player.setDisplay(display.get());
    player.setFileName(clip_);
    QSignalSpy frames(&player, &MediaPlayer::FrameShown);
    QSignalSpy opened(&player, &MediaPlayer::Opened);
    player.Open();
    player.Play();
    QVERIFY(frames.wait(kPlayTimeoutMs));
    QVERIFY(ViewIn(*display));

    player.setFileName(longWav_);
    player.Open();
    QVERIFY(player.isOpen());
    QVERIFY(!player.isPlaying());
    QVERIFY(!ViewIn(*display));
    QCOMPARE(opened.count(), 2);
    QCOMPARE(opened.at(1).at(0).toString(), longWav_);
}

void TestMediaPlayer::destroyingWhilePlayingRemovesThePicture()
{
    auto display = MakeDisplay();
    auto player = std::make_unique<MediaPlayer>();
    player->setDisplay(display.get());
    player->setFileName(clip_);
    QSignalSpy frames(player.get(), &MediaPlayer::FrameShown);
    player->Open();
    player->Play();
    QVERIFY(frames.wait(kPlayTimeoutMs));
    player.reset();
    QVERIFY(!ViewIn(*display));
    // Frames queued just before the player went must not be delivered anywhere.
    QCoreApplication::processEvents();
    QVERIFY(!ViewIn(*display));
}

void TestMediaPlayer::displayDestroyedWhilePlaying()
{
    auto display = MakeDisplay();
    MediaPlayer player;
    player.setDisplay(display.get());
    player.setFileName(clip_);
    QSignalSpy frames(&player, &MediaPlayer::FrameShown);
    QSignalSpy finished(&player, &MediaPlayer::Finished);
    player.Open();
    player.Play();
    QVERIFY(frames.wait(kPlayTimeoutMs));
    display.reset();
    QCOMPARE(player.Display(), nullptr);
    frames.clear();
    QVERIFY(finished.wait(kPlayTimeoutMs));
    QCOMPARE(frames.count(), 0);
}

QTEST_MAIN(TestMediaPlayer)
#include "tst_mediaplayer.moc"
