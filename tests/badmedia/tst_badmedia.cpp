// Bad media, survived: every one of the six media files replaced, one at a
// time, by a kind of bad file, and the windows taken through the events that
// open it. Each case either plays or is reported by exactly one error box
// with a readable text; the event returns within the player's open bound; the
// windows end in the state the program promises for that failure and keep
// serving events.

#include "media_copy.h"
#include "paint_watch.h"
#include "platform/label.h"
#include "platform/paintbox.h"
#include "platform/panel.h"
#include "platform/testseams.h"
#include "platform/timer.h"
#include "sound_server.h"
#include "windows_fixture.h"
#include "worked_examples.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::MediaPlayer;

// ---- The files ---------------------------------------------------------------

enum class Target
{
    Clip,     // the splash's clip, named by an absolute path
    StartUp,  // the main window's start-up sound, named by an absolute path
    GoAuto,   // the walk's cue
    GoKey,    // keyboard steering's cue
    Wall,     // the edge's cue
    Farewell, // the close's cue
};

struct TargetEntry
{
    Target target;
    const char* tag;
    const char* file; // in Media_Files
};

constexpr TargetEntry targets[] = {
    {Target::Clip, "clip", "speedis.avi"},           {Target::StartUp, "start-up", "Windows XP - запуск.wav"},
    {Target::GoAuto, "watch this", "WATCHTHIS.WAV"}, {Target::GoKey, "bell", "bell.wav"},
    {Target::Wall, "wall", "YOULLREGRETTHAT.WAV"},   {Target::Farewell, "bye bye", "BYEBYE.WAV"},
};

const TargetEntry& EntryOf(Target target)
{
    for (const TargetEntry& entry : targets)
        if (entry.target == target)
            return entry;
    Q_UNREACHABLE();
}

const QString goAutoCue = QStringLiteral("Media_Files\\WATCHTHIS.WAV");
const QString goKeyCue = QStringLiteral("Media_Files\\bell.wav");
const QString wallCue = QStringLiteral("Media_Files\\YOULLREGRETTHAT.WAV");
const QString farewellCue = QStringLiteral("Media_Files\\BYEBYE.WAV");
const QString keyboardHint = QStringLiteral("<Esc> - выход.");

const QColor navy{0, 0, 128};
const QColor red{255, 0, 0};

// ---- The kinds of bad file -----------------------------------------------------

enum class Kind
{
    Missing,
    Empty,
    TruncatedHeader,
    RandomBytes,
    ValidWav,
    DamagedIndex,
    Directory,
    Unreadable,
    Fifo,
    HugeSparse,
};

struct KindEntry
{
    Kind kind;
    const char* tag;
};

constexpr KindEntry kinds[] = {
    {Kind::Missing, "missing"},
    {Kind::Empty, "zero length"},
    {Kind::TruncatedHeader, "truncated header"},
    {Kind::RandomBytes, "random bytes"},
    {Kind::ValidWav, "valid wav"},
    {Kind::DamagedIndex, "avi with damaged index"},
    {Kind::Directory, "directory"},
    {Kind::Unreadable, "unreadable"},
    {Kind::Fifo, "fifo"},
    {Kind::HugeSparse, "huge sparse"},
};

// What a case must come to: the file plays, or the one error box shows a text
// that is exactly `text` / contains `part` (either may be empty: any text).
struct Expected
{
    bool plays = false;
    bool showsFrames = false; // playing as the clip, it draws pictures
    QString text;
    QString part;
};

// The real clip with the entries of its idx1 chunk overwritten by garbage.
QByteArray ClipWithDamagedIndex(const QByteArray& clip)
{
    QByteArray damaged = clip;
    const qsizetype at = damaged.lastIndexOf("idx1");
    if (at < 0 || at + 8 > damaged.size())
        return {};
    std::mt19937 garbage(1234);
    for (qsizetype i = at + 8; i < damaged.size(); ++i)
        damaged[i] = char(garbage() & 0xFF);
    return damaged;
}

// Puts the bad file of `kind` in place of `name` in the copied media and
// says what must come of it. Fails the test (returns nullopt) if it cannot.
std::optional<Expected> Spoil(Kind kind, const MediaCopy& media, const QString& name, QString& fifo)
{
    const QString path = media.Path(name);
    const bool isClip = name.endsWith(QStringLiteral(".avi"));
    const QByteArray real = ReadAll(path);
    if (real.isEmpty())
        return std::nullopt;
    const auto replaceWith = [&](const QByteArray& bytes) { return WriteAll(path, bytes); };
    const Expected anyError{};

    switch (kind) {
    case Kind::Missing:
        if (!media.Remove(name))
            return std::nullopt;
        return Expected{false, false, QStringLiteral("Resource not found."), {}};
    case Kind::Empty:
        return replaceWith({}) ? std::optional(anyError) : std::nullopt;
    case Kind::TruncatedHeader:
        return replaceWith(real.left(20)) ? std::optional(anyError) : std::nullopt;
    case Kind::RandomBytes: {
        std::mt19937 random(20240611);
        QByteArray bytes(4096, '\0');
        for (char& byte : bytes)
            byte = char(random() & 0xFF);
        return replaceWith(bytes) ? std::optional(anyError) : std::nullopt;
    }
    case Kind::ValidWav: {
        // Another cue's sound; under the clip's name, the bell.
        const QString donor =
            name == QStringLiteral("bell.wav") ? QStringLiteral("WATCHTHIS.WAV") : QStringLiteral("bell.wav");
        const QByteArray wav = ReadAll(media.Path(donor));
        if (wav.isEmpty() || !replaceWith(wav))
            return std::nullopt;
        return Expected{true, false, {}, {}};
    }
    case Kind::DamagedIndex: {
        const QByteArray clip = ReadAll(media.Path(QStringLiteral("speedis.avi")));
        const QByteArray damaged = ClipWithDamagedIndex(clip);
        if (damaged.isEmpty() || !replaceWith(damaged))
            return std::nullopt;
        // GStreamer's demuxer believes the index, finds no frame through it
        // and reports none: the file opens and ends at once, without a picture.
        return Expected{true, false, {}, {}};
    }
    case Kind::Directory:
        if (!media.Remove(name) || !QDir().mkdir(path))
            return std::nullopt;
        return Expected{false, false, {}, QStringLiteral("is a directory")};
    case Kind::Unreadable: {
        if (::chmod(QFile::encodeName(path).constData(), 0) != 0)
            return std::nullopt;
        // The super-user reads it all the same, and so does the player.
        const int probe = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (probe >= 0)
            ::close(probe);
        return probe >= 0 ? Expected{true, isClip, {}, {}}
                          : Expected{false, false, {}, QStringLiteral("Could not open file")};
    }
    case Kind::Fifo:
        if (!media.Remove(name) || ::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            return std::nullopt;
        fifo = path;
        return Expected{false, false, QStringLiteral("\"%1\" is not a regular file.").arg(path), {}};
    case Kind::HugeSparse: {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            ::ftruncate(file.handle(), off_t(8) << 30) != 0)
            return std::nullopt;
        return anyError;
    }
    }
    Q_UNREACHABLE();
}

// Removes the FIFO however the case ends; the temporary folder takes the rest.
struct FifoRemover
{
    QString path;
    ~FifoRemover()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

// ---- Helpers ----------------------------------------------------------------

template <typename Event> std::chrono::milliseconds Duration(Event&& event)
{
    QElapsedTimer clock;
    clock.start();
    event();
    return std::chrono::milliseconds(clock.elapsed());
}

// The player's open is bounded; an event that opens a file returns soon after.
bool ReturnedInBound(std::chrono::milliseconds duration)
{
    return duration < platform::MediaSettings{}.openTimeout + std::chrono::seconds(5);
}

QWidget* VideoIn(QWidget* panel, const QWidget* player)
{
    for (QWidget* child : panel->findChildren<QWidget*>())
        if (child != player && child->isVisible())
            return child;
    return nullptr;
}

QRect SquareAt(int x, int y)
{
    return {x - 5, y - 5, 10, 10};
}

QRect RedOnField()
{
    return WindowsFixture::RedSquare(WindowsFixture::Field()).rect;
}

// Moves the square the way the program does: erased, moved, drawn.
void PlaceSquare(int x, int y)
{
    Form1->Ris(navy);
    Form1->ObjectX = x;
    Form1->ObjectY = y;
    Form1->Ris(red);
}

bool ButtonsEnabled(bool enabled)
{
    for (QWidget* button : {Form1->BitBtn1, Form1->BitBtn2, Form1->BitBtn3, Form1->BitBtn4})
        if (button->isEnabled() != enabled)
            return false;
    return true;
}

} // namespace

// What an event that opened the bad file came to, against what was expected:
// no new error box when it plays, exactly one readable one when it fails.
#define VERIFY_OUTCOME(windows, errorsBefore, expected, duration)                                            \
    do {                                                                                                     \
        QVERIFY2(ReturnedInBound(duration),                                                                  \
                 qPrintable(QStringLiteral("the event took %1 ms").arg(duration.count())));                  \
        const QStringList shown = (windows).errors.mid(errorsBefore);                                        \
        if ((expected).plays) {                                                                              \
            QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('|'))));                             \
        } else {                                                                                             \
            QCOMPARE(shown.size(), 1);                                                                       \
            QVERIFY(!shown.first().isEmpty());                                                               \
            QVERIFY2(shown.first().endsWith(QLatin1Char('.')), qPrintable(shown.first()));                   \
            if (!(expected).text.isEmpty())                                                                  \
                QCOMPARE(shown.first(), (expected).text);                                                    \
            if (!(expected).part.isEmpty())                                                                  \
                QVERIFY2(shown.first().contains((expected).part), qPrintable(shown.first()));                \
        }                                                                                                    \
    } while (false)

class BadMediaTest : public QObject
{
    Q_OBJECT

private slots:
    void survived_data();
    void survived();

private:
    void clip(WindowsFixture& windows, const Expected& expected);
    void startUp(WindowsFixture& windows, const Expected& expected, const QString& path);
    void goAuto(WindowsFixture& windows, const Expected& expected);
    void goKey(WindowsFixture& windows, const Expected& expected);
    void wall(WindowsFixture& windows, const Expected& expected);
    void farewell(WindowsFixture& windows, const Expected& expected);
};

void BadMediaTest::survived_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Target>("target");
    for (const KindEntry& kind : kinds)
        for (const TargetEntry& target : targets)
            QTest::addRow("%s, %s", kind.tag, target.tag) << kind.kind << target.target;
}

void BadMediaTest::survived()
{
    QFETCH(Kind, kind);
    QFETCH(Target, target);
    MediaCopy media;
    const QString name = QString::fromUtf8(EntryOf(target).file);
    FifoRemover fifo;
    const std::optional<Expected> expected = Spoil(kind, media, name, fifo.path);
    QVERIFY2(expected, "could not put the bad file in place");

    WindowsFixture windows;
    // The two files named by absolute paths, redirected into the copy.
    if (target == Target::Clip)
        Form2->MediaPlayer1->setFileName(media.Path(name));
    if (target == Target::StartUp)
        Form1->MediaPlayer1->setFileName(media.Path(name));

    switch (target) {
    case Target::Clip:
        return clip(windows, *expected);
    case Target::StartUp:
        return startUp(windows, *expected, media.Path(name));
    case Target::GoAuto:
        return goAuto(windows, *expected);
    case Target::GoKey:
        return goKey(windows, *expected);
    case Target::Wall:
        return wall(windows, *expected);
    case Target::Farewell:
        return farewell(windows, *expected);
    }
}

// The splash opens the clip as it shows; its panel click still brings the
// main window.
void BadMediaTest::clip(WindowsFixture& windows, const Expected& expected)
{
    QSignalSpy frames(Form2->MediaPlayer1, &MediaPlayer::FrameShown);
    QSignalSpy finished(Form2->MediaPlayer1, &MediaPlayer::Finished);
    const auto took = Duration([&] { windows.ShowSplash(); });
    VERIFY_OUTCOME(windows, 0, expected, took);
    QVERIFY(Form2->isVisible());
    QCOMPARE(Form2->MediaPlayer1->isOpen(), expected.plays);
    if (expected.showsFrames) {
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 10000);
        QVERIFY(VideoIn(Form2->Panel1, Form2->MediaPlayer1));
    } else {
        if (expected.plays) // a sound under the clip's name: heard to its end, no picture
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
        QVERIFY(frames.isEmpty());
        QVERIFY(!VideoIn(Form2->Panel1, Form2->MediaPlayer1));
    }

    QTest::mouseClick(Form2->Panel1, Qt::LeftButton);
    QVERIFY(!Form2->isVisible());
    QVERIFY(Form1->isVisible());
    QVERIFY(!Form2->MediaPlayer1->isOpen());
    QCOMPARE(windows.played.size(), 1); // the start-up sound
    QCOMPARE(windows.errors.size(), expected.plays ? 0 : 1);
}

// The main window opens the start-up sound as it shows; it comes up working.
void BadMediaTest::startUp(WindowsFixture& windows, const Expected& expected, const QString& path)
{
    windows.ShowSplash();
    QVERIFY(windows.errors.isEmpty());
    const auto took = Duration([] { QTest::mouseClick(Form2->Panel1, Qt::LeftButton); });
    VERIFY_OUTCOME(windows, 0, expected, took);
    QCOMPARE(windows.played, expected.plays ? QStringList{path} : QStringList{});
    QVERIFY(!Form2->isVisible());
    QVERIFY(Form1->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QCOMPARE(RedOnField(), SquareAt(worked::Start.x, worked::Start.y));

    QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton);
    QVERIFY(Form1->Timer1->isEnabled());
    QCOMPARE(windows.played.last(), goAutoCue);
    QTest::mouseClick(Form1->BitBtn3, Qt::LeftButton);
    QVERIFY(!Form1->Timer1->isEnabled());
    QCOMPARE(windows.errors.size(), expected.plays ? 0 : 1);
}

// Go Auto starts the walk whether or not its cue plays.
void BadMediaTest::goAuto(WindowsFixture& windows, const Expected& expected)
{
    windows.ShowMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QVERIFY(windows.errors.isEmpty());
    const qsizetype playedBefore = windows.played.size();
    const auto took = Duration([] { QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton); });
    VERIFY_OUTCOME(windows, 0, expected, took);
    QVERIFY(Form1->Timer1->isEnabled());
    QCOMPARE(windows.played.mid(playedBefore), expected.plays ? QStringList{goAutoCue} : QStringList{});

    // The walk goes on: the first tick moves the square by the first step and draws it.
    platform::TestSeams::tick(*Form1->Timer1);
    QCOMPARE(Form1->ObjectX, worked::FirstWalk[0].lands.x);
    QCOMPARE(Form1->ObjectY, worked::FirstWalk[0].lands.y);
    QCOMPARE(RedOnField(), SquareAt(Form1->ObjectX, Form1->ObjectY));
    QTest::mouseClick(Form1->BitBtn3, Qt::LeftButton);
    QVERIFY(!Form1->Timer1->isEnabled());
    QCOMPARE(windows.errors.size(), expected.plays ? 0 : 1);
}

// Go Key: a cue that fails ends the handler before anything changes.
void BadMediaTest::goKey(WindowsFixture& windows, const Expected& expected)
{
    windows.ShowMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QVERIFY(windows.errors.isEmpty());
    Form1->Timer1->setEnabled(true); // a walk is running
    const qsizetype playedBefore = windows.played.size();
    const auto took = Duration([] { QTest::mouseClick(Form1->BitBtn4, Qt::LeftButton); });
    VERIFY_OUTCOME(windows, 0, expected, took);
    if (expected.plays) {
        QCOMPARE(windows.played.mid(playedBefore), QStringList{goKeyCue});
        QVERIFY(ButtonsEnabled(false));
        QVERIFY(!Form1->Timer1->isEnabled());
        QCOMPARE(Form1->Label1->text(), keyboardHint);
        // Esc gives the buttons back.
        QTest::keyClick(Form1, Qt::Key_Escape);
        QVERIFY(ButtonsEnabled(true));
        QVERIFY(Form1->Label1->text().isEmpty());
    } else {
        QVERIFY(windows.played.mid(playedBefore).isEmpty());
        QVERIFY(ButtonsEnabled(true));
        QVERIFY(Form1->Timer1->isEnabled());
        QVERIFY(!Form1->Timer2->isEnabled());
        QVERIFY(Form1->Label1->text().isEmpty());
        // Stop still stops the walk.
        QTest::mouseClick(Form1->BitBtn3, Qt::LeftButton);
        QVERIFY(!Form1->Timer1->isEnabled());
    }
    QCOMPARE(windows.errors.size(), expected.plays ? 0 : 1);
}

// The wall's cue: an arrow key refused at the edge, then a walk tick pushed
// back from it. A failed cue leaves the square erased until the next draw.
void BadMediaTest::wall(WindowsFixture& windows, const Expected& expected)
{
    windows.ShowMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QTest::mouseClick(Form1->BitBtn4, Qt::LeftButton); // the bell is sound
    QVERIFY(ButtonsEnabled(false));
    QVERIFY(windows.errors.isEmpty());

    PlaceSquare(8, 116);
    QCOMPARE(RedOnField(), SquareAt(8, 116));
    const qsizetype playedBefore = windows.played.size();
    const auto keyTook = Duration([] { QTest::keyClick(Form1, Qt::Key_Left); });
    VERIFY_OUTCOME(windows, 0, expected, keyTook);
    QCOMPARE(Form1->ObjectX, 8);
    QCOMPARE(windows.played.mid(playedBefore), expected.plays ? QStringList{wallCue} : QStringList{});
    if (expected.plays) {
        QCOMPARE(RedOnField(), SquareAt(8, 116));
    } else {
        QVERIFY(RedOnField().isEmpty());
        const PaintWatch flushed(Form1->PaintBox1);
        Form1->PaintBox1->update();
        QTRY_VERIFY(!flushed.regions().isEmpty());
        QCOMPARE(RedOnField(), SquareAt(8, 116));
    }
    // The keys still steer.
    QTest::keyClick(Form1, Qt::Key_Right);
    QCOMPARE(Form1->ObjectX, 13);
    QCOMPARE(RedOnField(), SquareAt(13, 116));
    const qsizetype errorsAfterKey = windows.errors.size();
    QCOMPARE(errorsAfterKey, expected.plays ? 0 : 1);

    // The walk's first tick from x = 5: its step goes left, past the wall, and
    // is pushed back; the cue is due there, before the move down.
    static_assert(worked::FirstWalk[0].dx < 0);
    QTest::keyClick(Form1, Qt::Key_Escape);
    PlaceSquare(5, 116);
    const qsizetype playedBeforeTick = windows.played.size();
    const auto tickTook = Duration([] { platform::TestSeams::tick(*Form1->Timer1); });
    QVERIFY(ReturnedInBound(tickTook));
    // The same failure of the same file was shown at the key: not again, but
    // the tick still ends there.
    QCOMPARE(windows.errors.size(), errorsAfterKey);
    QCOMPARE(windows.quiet, expected.plays ? QStringList{} : windows.errors.mid(0, 1));
    QCOMPARE(Form1->ObjectX, 5);
    if (expected.plays) {
        QCOMPARE(windows.played.mid(playedBeforeTick), QStringList{wallCue});
        QCOMPARE(Form1->ObjectY, 116 + worked::FirstWalk[0].dy);
        QCOMPARE(RedOnField(), SquareAt(Form1->ObjectX, Form1->ObjectY));
    } else {
        QVERIFY(windows.played.mid(playedBeforeTick).isEmpty());
        QCOMPARE(Form1->ObjectY, 116); // the tick ended at the failed cue
        QVERIFY(RedOnField().isEmpty());
        // The next tick, silenced, takes the second step and draws the square again.
        Form1->CheckBox1->setChecked(false);
        platform::TestSeams::tick(*Form1->Timer1);
        QCOMPARE(Form1->ObjectX, 5 + worked::FirstWalk[1].dx);
        QCOMPARE(Form1->ObjectY, 116 + worked::FirstWalk[1].dy);
        QCOMPARE(RedOnField(), SquareAt(Form1->ObjectX, Form1->ObjectY));
    }
    QCOMPARE(windows.errors.size(), expected.plays ? 0 : 1);
}

// Closing the main window: a farewell that fails is reported and the program
// ends at once; one that plays ends it once it has been heard.
void BadMediaTest::farewell(WindowsFixture& windows, const Expected& expected)
{
    windows.ShowMainWindow();
    QVERIFY(windows.errors.isEmpty());
    const qsizetype playedBefore = windows.played.size();
    bool closed = false;
    const auto took = Duration([&] { closed = Form1->close(); });
    QVERIFY(closed);
    VERIFY_OUTCOME(windows, 0, expected, took);
    QVERIFY(!Form1->isVisible());
    if (expected.plays) {
        QCOMPARE(windows.played.mid(playedBefore), QStringList{farewellCue});
        QTRY_VERIFY_WITH_TIMEOUT(windows.programEnded, 15000);
    } else {
        QVERIFY(windows.played.mid(playedBefore).isEmpty());
        QVERIFY(windows.programEnded);
    }
    QVERIFY(!Form2->isVisible());
}

MOTION_DEMO_TEST_MAIN(BadMediaTest)
#include "tst_badmedia.moc"
