// The square's three ways of moving in the real main window: the random walk,
// keyboard steering and seeking a pressed point; their sounds, their failures,
// what they draw and where the keyboard focus goes.

#include "media_copy.h"
#include "paint_watch.h"
#include "platform/paintbox.h"
#include "platform/testseams.h"
#include "platform/timer.h"
#include "sound_server.h"
#include "windows_fixture.h"
#include "worked_examples.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <random>

namespace {

const QString goAutoSound = QStringLiteral("Media_Files\\WATCHTHIS.WAV");
const QString goKeySound = QStringLiteral("Media_Files\\bell.wav");
const QString wallSound = QStringLiteral("Media_Files\\YOULLREGRETTHAT.WAV");
const QString farewellSound = QStringLiteral("Media_Files\\BYEBYE.WAV");
const QString notFound = QStringLiteral("Resource not found.");
const QString keyboardHint = QStringLiteral("<Esc> - выход.");

const QRect field(0, 0, worked::FieldWidth, worked::FieldHeight);

QPoint PointOf(worked::Xy at)
{
    return {at.x, at.y};
}

const QPoint start = PointOf(worked::Start);

// One arrow key's move, and one seeking tick's along an axis.
const QPoint stepLeft(-5, 0);
const QPoint stepRight(5, 0);
const QPoint stepUp(0, -5);
const QPoint stepDown(0, 5);

// How far the walk keeps the centre from every edge.
constexpr int walkMargin = 5;

QPoint WalkStep(const worked::WalkTick& tick)
{
    return {tick.dx, tick.dy};
}

// The walk's first step from where the Left key stops goes past the left
// wall: pushed back onto the margin, then down by the step.
static_assert(worked::LeftStop.at.x + worked::FirstWalk[0].dx < walkMargin);
static_assert(worked::LeftStop.at.y + worked::FirstWalk[0].dy >= walkMargin);
const QPoint firstTickFromLeftStop(walkMargin, worked::LeftStop.at.y + worked::FirstWalk[0].dy);

// Where the square with this centre is drawn, clipped to the field.
QRect SquareAt(int x, int y)
{
    return QRect(x - 5, y - 5, 10, 10) & field;
}

// The picture holds exactly one red square, at the given place.
bool ShowsSquareAt(int x, int y)
{
    const auto square = WindowsFixture::RedSquare(WindowsFixture::Field());
    if (square.clean && square.rect == SquareAt(x, y))
        return true;
    qWarning() << "red at" << square.rect << "clean" << square.clean << "; expected" << SquareAt(x, y);
    return false;
}

bool ShowsSquareAt(QPoint at)
{
    return ShowsSquareAt(at.x(), at.y());
}

bool ShowsNoSquare()
{
    const auto square = WindowsFixture::RedSquare(WindowsFixture::Field());
    return square.clean && square.rect.isEmpty();
}

// Puts the square's centre at `at` and has the field repainted, as when the
// platform uncovers it.
bool PlaceSquare(QPoint at)
{
    Form1->ObjectX = at.x();
    Form1->ObjectY = at.y();
    Form1->PaintBox1->repaint();
    QCoreApplication::processEvents();
    return ShowsSquareAt(at.x(), at.y());
}

QList<QAbstractButton*> Buttons()
{
    return {Form1->BitBtn1, Form1->BitBtn2, Form1->BitBtn3, Form1->BitBtn4};
}

bool ButtonsEnabled(bool enabled)
{
    for (QAbstractButton* button : Buttons())
        if (button->isEnabled() != enabled)
            return false;
    return true;
}

// A key as the user types it: to whatever holds the focus.
void Type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focused = QApplication::focusWidget();
    QVERIFY2(focused, "no widget holds the focus");
    QTest::keyClick(focused, key, modifiers);
}

// The main window shown and active, its first paint done, and the recorded
// sounds cleared. Its timers tick only when a test calls TestSeams::tick(): their real
// periods are made too long to come round while a test runs.
bool ShowMainWindow(WindowsFixture& windows)
{
    windows.ShowMainWindow();
    Form1->Timer1->setInterval(3600 * 1000);
    Form1->Timer2->setInterval(3600 * 1000);
    if (!QTest::qWaitForWindowActive(Form1) || !QTest::qWaitForWindowExposed(Form1))
        return false;
    QCoreApplication::processEvents();
    windows.opened.clear();
    windows.played.clear();
    return windows.errors.isEmpty() && ShowsSquareAt(start);
}

// Keyboard steering, started the way a user does: a click on "&Go Key".
bool StartKeyboardMode()
{
    QTest::mouseClick(Form1->BitBtn4, Qt::LeftButton);
    QCoreApplication::processEvents();
    return QApplication::focusWidget() == Form1;
}

void PressOnField(QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(Form1->PaintBox1, button, Qt::NoModifier, at);
    QTest::mouseRelease(Form1->PaintBox1, button, Qt::NoModifier, at);
}

// One thing a test does to the windows, as a row of a table.
using Action = std::function<void()>;

} // namespace

Q_DECLARE_METATYPE(Action)

class MotionTest : public QObject
{
    Q_OBJECT

private slots:
    // The random walk.
    void walkFromTheStart();
    void stopAndGoAgainContinueTheWalk();

    // Which cue sounds, with the sound switch on and off.
    void soundSwitch_data();
    void soundSwitch();
    void missingWallSound_data();
    void missingWallSound();
    void missingStartSounds();
    void unplayableWallSound_data();
    void unplayableWallSound();

    // Keyboard steering.
    void goKeyHandsTheKeysToTheWindow();
    void steering_data();
    void steering();
    void escapeWithButtonsEnabledOnlyClearsTheHint();
    void arrowsBeforeGoKeyMoveTheFocus();
    void enterOrSpaceOnFirstFocusCloses_data();
    void enterOrSpaceOnFirstFocusCloses();
    void steeringSurvivesTheFocus_data();
    void steeringSurvivesTheFocus();
    void altGStartsTheWalk();

    // Seeking.
    void seeking_data();
    void seeking();
    void newPressRedirects();
    void pressInKeyboardModeSeeks();
    void walkAndSeekTogether();

    // Drawing.
    void moveRedrawsOnlyTheSquare_data();
    void moveRedrawsOnlyTheSquare();
};

void MotionTest::walkFromTheStart()
{
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));

    QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton);
    QVERIFY(Form1->Timer1->isEnabled());
    QCOMPARE(windows.played, QStringList{goAutoSound});

    for (const worked::WalkTick& tick : worked::FirstWalk) {
        platform::TestSeams::tick(*Form1->Timer1);
        QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), PointOf(tick.lands));
        QVERIFY(ShowsSquareAt(PointOf(tick.lands)));
        // Every tick names the wall sound, played or not.
        QCOMPARE(Form1->MediaPlayer1->FileName(), wallSound);
    }
    QCOMPARE(windows.played, QStringList{goAutoSound}); // no wall reached
    QVERIFY(Form1->Timer1->isEnabled());
    QVERIFY(!Form1->Timer2->isEnabled());

    // The next tick is the first push back from a wall: its sound, once.
    platform::TestSeams::tick(*Form1->Timer1);
    QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), PointOf(worked::FirstPush.lands));
    QVERIFY(ShowsSquareAt(PointOf(worked::FirstPush.lands)));
    QCOMPARE(windows.played, (QStringList{goAutoSound, wallSound}));
    QVERIFY(Form1->Timer1->isEnabled());
    QVERIFY(windows.errors.isEmpty());
}

void MotionTest::stopAndGoAgainContinueTheWalk()
{
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    const auto landsAt = [](int tick) { return PointOf(worked::FirstWalk[tick].lands); };
    const auto at = [] { return QPoint(Form1->ObjectX, Form1->ObjectY); };

    QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton);
    platform::TestSeams::tick(*Form1->Timer1);
    QCOMPARE(at(), landsAt(0));
    // "&Go Auto" again while walking: still walking, the start sound again,
    // and the walk goes on where it was.
    QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton);
    QVERIFY(Form1->Timer1->isEnabled());
    QCOMPARE(windows.played, (QStringList{goAutoSound, goAutoSound}));
    platform::TestSeams::tick(*Form1->Timer1);
    QCOMPARE(at(), landsAt(1));

    QTest::mouseClick(Form1->BitBtn3, Qt::LeftButton);
    QVERIFY(!Form1->Timer1->isEnabled());
    QCOMPARE(at(), landsAt(1));
    QCOMPARE(windows.played.size(), 2); // Stop makes no sound

    // Going again continues the walk's sequence from where it stood.
    QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton);
    QVERIFY(Form1->Timer1->isEnabled());
    for (int tick = 2; tick < 5; ++tick) {
        platform::TestSeams::tick(*Form1->Timer1);
        QCOMPARE(at(), landsAt(tick));
    }
    QVERIFY(ShowsSquareAt(landsAt(4)));
}

void MotionTest::soundSwitch_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("soundOn");
    QTest::addColumn<QStringList>("sounds");

    const Action goAuto = [] {
        QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton);
        QVERIFY(Form1->Timer1->isEnabled());
    };
    const Action wallTick = [] {
        QVERIFY(PlaceSquare(PointOf(worked::LeftStop.at)));
        platform::TestSeams::tick(*Form1->Timer1);
        QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), firstTickFromLeftStop);
        QVERIFY(ShowsSquareAt(firstTickFromLeftStop));
    };
    // The first walk step goes past both walls of the corner where the Left
    // and Up keys stop.
    static_assert(worked::LeftStop.at.x + worked::FirstWalk[0].dx < walkMargin &&
                  worked::UpStop.at.y + worked::FirstWalk[0].dy < walkMargin);
    const Action cornerTick = [] {
        QVERIFY(PlaceSquare(QPoint(worked::LeftStop.at.x, worked::UpStop.at.y)));
        platform::TestSeams::tick(*Form1->Timer1);
        QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), QPoint(walkMargin, walkMargin));
    };
    const Action goKey = [] {
        QTest::mouseClick(Form1->BitBtn4, Qt::LeftButton);
        QVERIFY(ButtonsEnabled(false));
        QCOMPARE(Form1->Label1->text(), keyboardHint);
    };
    const Action refusedKey = [] {
        QVERIFY(PlaceSquare(QPoint(8, 116)));
        QVERIFY(StartKeyboardMode());
        Type(Qt::Key_Left);
        QCOMPARE(Form1->ObjectX, 8);
        QVERIFY(ShowsSquareAt(8, 116));
    };
    const Action closing = [] {
        QVERIFY(Form1->close());
        QVERIFY(!Form1->isVisible());
    };

    const QStringList none;
    QTest::newRow("go auto, on") << goAuto << true << QStringList{goAutoSound};
    QTest::newRow("go auto, off") << goAuto << false << none;
    QTest::newRow("wall tick, on") << wallTick << true << QStringList{wallSound};
    QTest::newRow("wall tick, off") << wallTick << false << none;
    QTest::newRow("corner tick, on") << cornerTick << true << QStringList{wallSound, wallSound};
    QTest::newRow("corner tick, off") << cornerTick << false << none;
    QTest::newRow("go key, on") << goKey << true << QStringList{goKeySound};
    QTest::newRow("go key, off") << goKey << false << none;
    QTest::newRow("refused key, on") << refusedKey << true << QStringList{goKeySound, wallSound};
    QTest::newRow("refused key, off") << refusedKey << false << none;
    QTest::newRow("closing, on") << closing << true << QStringList{farewellSound};
    QTest::newRow("closing, off") << closing << false << QStringList{farewellSound};
}

void MotionTest::soundSwitch()
{
    QFETCH(Action, action);
    QFETCH(bool, soundOn);
    QFETCH(QStringList, sounds);

    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    if (!soundOn)
        QTest::mouseClick(Form1->CheckBox1, Qt::LeftButton);
    QCOMPARE(Form1->CheckBox1->isChecked(), soundOn);

    action();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(windows.played, sounds);
    QCOMPARE(windows.opened, sounds);
    QVERIFY(windows.errors.isEmpty());
}

void MotionTest::missingWallSound_data()
{
    QTest::addColumn<bool>("keyboard");
    QTest::addColumn<Action>("refused"); // a move the wall refuses
    QTest::addColumn<Action>("next");    // the move after it
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QPoint>("stopsAt"); // where the failed handler left the centre
    QTest::addColumn<QPoint>("drawnAt"); // where the next move draws it

    const Action tick = [] { platform::TestSeams::tick(*Form1->Timer1); };
    const Action left = [] { Type(Qt::Key_Left); };
    const Action right = [] { Type(Qt::Key_Right); };
    // The first walk step goes past the left wall: the tick ends at the push
    // back, before its move down. The second step starts from there.
    const QPoint leftStop = PointOf(worked::LeftStop.at);
    const QPoint pushedBack(walkMargin, leftStop.y());
    QTest::newRow("walk past the left wall")
        << false << tick << tick << leftStop << pushedBack << pushedBack + WalkStep(worked::FirstWalk[1]);
    // Down would pass the top wall too, but the tick has ended before.
    static_assert(20 + worked::FirstWalk[0].dy < walkMargin && 20 + worked::FirstWalk[1].dy >= walkMargin);
    QTest::newRow("walk into a corner")
        << false << tick << tick << QPoint(leftStop.x(), 20) << QPoint(walkMargin, 20)
        << QPoint(walkMargin, 20) + WalkStep(worked::FirstWalk[1]);
    QTest::newRow("key refused at the left edge")
        << true << left << right << QPoint(8, 116) << QPoint(8, 116) << QPoint(13, 116);
}

void MotionTest::missingWallSound()
{
    QFETCH(bool, keyboard);
    QFETCH(Action, refused);
    QFETCH(Action, next);
    QFETCH(QPoint, start);
    QFETCH(QPoint, stopsAt);
    QFETCH(QPoint, drawnAt);

    MediaCopy media;
    QVERIFY(media.Remove(QStringLiteral("YOULLREGRETTHAT.WAV")));
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    if (keyboard)
        QVERIFY(StartKeyboardMode());
    QVERIFY(PlaceSquare(start));

    refused();
    QCOMPARE(windows.errors, QStringList{notFound});
    QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), stopsAt);
    QVERIFY2(ShowsNoSquare(), "the failed handler ends between erasing and drawing");

    next();
    QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), drawnAt);
    QVERIFY(ShowsSquareAt(drawnAt.x(), drawnAt.y()));
    QCOMPARE(windows.errors.size(), 1);

    // With the sound off the missing file is never opened. (Switched off
    // without a click, which would take the focus to the switch.)
    Form1->CheckBox1->setChecked(false);
    QVERIFY(PlaceSquare(start));
    refused();
    QCOMPARE(windows.errors.size(), 1);
    QVERIFY(ShowsSquareAt(Form1->ObjectX, Form1->ObjectY));
    QCOMPARE(Form1->MediaPlayer1->FileName(), wallSound);
}

void MotionTest::missingStartSounds()
{
    MediaCopy media;
    QVERIFY(media.Remove(QStringLiteral("WATCHTHIS.WAV")));
    QVERIFY(media.Remove(QStringLiteral("bell.wav")));
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));

    // The walk has started before its sound fails.
    QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton);
    QCOMPARE(windows.errors, QStringList{notFound});
    QVERIFY(Form1->Timer1->isEnabled());
    platform::TestSeams::tick(*Form1->Timer1);
    QVERIFY(ShowsSquareAt(PointOf(worked::FirstWalk[0].lands)));

    // The bell fails first: keyboard steering does not start.
    PressOnField(QPoint(300, 200));
    QVERIFY(Form1->Timer2->isEnabled());
    QTest::mouseClick(Form1->BitBtn4, Qt::LeftButton);
    QCOMPARE(windows.errors, (QStringList{notFound, notFound}));
    QVERIFY(ButtonsEnabled(true));
    QVERIFY(Form1->Timer1->isEnabled());
    QVERIFY(Form1->Timer2->isEnabled());
    QVERIFY(Form1->Label1->text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), Form1->BitBtn4);
    Type(Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), Form1->BitBtn3);
    QVERIFY(ShowsSquareAt(PointOf(worked::FirstWalk[0].lands)));
    QVERIFY(windows.played.isEmpty());
}

void MotionTest::unplayableWallSound_data()
{
    QTest::addColumn<QByteArray>("content"); // what the wall sound's file holds
    QTest::addColumn<bool>("repaired");      // a good sound put back, or the window closed

    std::mt19937 random(20240611);
    QByteArray noise(4096, '\0');
    for (char& byte : noise)
        byte = char(random() & 0xFF);
    for (const bool repaired : {false, true}) {
        const char* then = repaired ? "then a good sound" : "then Close";
        QTest::addRow("empty, %s", then) << QByteArray() << repaired;
        QTest::addRow("random bytes, %s", then) << noise << repaired;
    }
}

// A wall sound that cannot be played is reported once, not at every wall the
// walk runs into: the walk goes on, Close still ends the program after its
// farewell, and a good sound put in the file's place plays at the next wall.
void MotionTest::unplayableWallSound()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, repaired);

    MediaCopy media;
    const QString wallFile = media.Path(QStringLiteral("YOULLREGRETTHAT.WAV"));
    const QByteArray good = ReadAll(wallFile);
    QVERIFY(!good.isEmpty());
    QVERIFY(WriteAll(wallFile, content));
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton);
    QCOMPARE(windows.played, QStringList{goAutoSound});

    // Each tick starts at the side wall its step heads for, and runs into it.
    const auto hitWall = [](const worked::WalkTick& tick) {
        const int wall = tick.dx < 0 ? walkMargin : worked::FieldWidth - walkMargin;
        QVERIFY(PlaceSquare(QPoint(wall, start.y())));
        platform::TestSeams::tick(*Form1->Timer1);
        QCOMPARE(Form1->ObjectX, wall);
        QVERIFY(Form1->Timer1->isEnabled());
    };
    for (const worked::WalkTick& tick : worked::FirstWalk) {
        hitWall(tick);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(windows.errors.size(), 1);
    QCOMPARE(windows.played, QStringList{goAutoSound});

    if (repaired) {
        QVERIFY(WriteAll(wallFile, good));
        hitWall(worked::FirstPush);
        QCOMPARE(windows.played, (QStringList{goAutoSound, wallSound}));
        QVERIFY(ShowsSquareAt(worked::FieldWidth - walkMargin, start.y() + worked::FirstPush.dy));
    } else {
        QVERIFY(Form1->close());
        QCOMPARE(windows.played, (QStringList{goAutoSound, farewellSound}));
        QVERIFY(Form2->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(windows.programEnded, 10000);
    }
    QCOMPARE(windows.errors.size(), 1);
}

void MotionTest::goKeyHandsTheKeysToTheWindow()
{
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton);
    PressOnField(QPoint(20, 20));
    QVERIFY(Form1->Timer1->isEnabled());
    QVERIFY(Form1->Timer2->isEnabled());
    windows.played.clear();

    QVERIFY(StartKeyboardMode());
    QCOMPARE(windows.played, QStringList{goKeySound});
    QVERIFY(ButtonsEnabled(false));
    QVERIFY(!Form1->Timer1->isEnabled());
    QVERIFY(!Form1->Timer2->isEnabled());
    QCOMPARE(Form1->Label1->text(), keyboardHint);
    QVERIFY(Form1->CheckBox1->isEnabled());

    Type(Qt::Key_Down);
    QVERIFY(ShowsSquareAt(start + stepDown));

    Type(Qt::Key_Escape);
    QVERIFY(ButtonsEnabled(true));
    QVERIFY(Form1->Label1->text().isEmpty());
    QVERIFY(ShowsSquareAt(start + stepDown));
    QVERIFY(!Form1->Timer1->isEnabled());
    QVERIFY(!Form1->Timer2->isEnabled());
    QCOMPARE(windows.played, QStringList{goKeySound});
    QVERIFY(windows.errors.isEmpty());
}

void MotionTest::steering_data()
{
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QPoint>("end");
    QTest::addColumn<int>("walls");

    const int none = Qt::NoModifier;
    QTest::newRow("left once") << start << int(Qt::Key_Left) << none << 1 << start + stepLeft << 0;
    QTest::newRow("up once") << start << int(Qt::Key_Up) << none << 1 << start + stepUp << 0;
    QTest::newRow("right once") << start << int(Qt::Key_Right) << none << 1 << start + stepRight << 0;
    QTest::newRow("down once") << start << int(Qt::Key_Down) << none << 1 << start + stepDown << 0;
    // The moves that reach the edge, then one press more, refused.
    const auto toTheEdge = [](const char* name, Qt::Key key, worked::KeyStop stop) {
        QTest::newRow(name) << start << int(key) << int(Qt::NoModifier) << stop.moves + 1 << PointOf(stop.at)
                            << 1;
    };
    toTheEdge("left to the edge", Qt::Key_Left, worked::LeftStop);
    toTheEdge("right to the edge", Qt::Key_Right, worked::RightStop);
    toTheEdge("up to the edge", Qt::Key_Up, worked::UpStop);
    toTheEdge("down to the edge", Qt::Key_Down, worked::DownStop);
    QTest::newRow("left from 8") << QPoint(8, 116) << int(Qt::Key_Left) << none << 1 << QPoint(8, 116) << 1;
    QTest::newRow("up from 10") << QPoint(50, 10) << int(Qt::Key_Up) << none << 2 << QPoint(50, 10) << 2;
    QTest::newRow("shift+left") << start << int(Qt::Key_Left) << int(Qt::ShiftModifier) << 1
                                << start + stepLeft << 0;
    QTest::newRow("letter") << QPoint(100, 50) << int(Qt::Key_A) << none << 1 << QPoint(100, 50) << 0;
    QTest::newRow("shift alone") << QPoint(100, 50) << int(Qt::Key_Shift) << none << 1 << QPoint(100, 50)
                                 << 0;
}

void MotionTest::steering()
{
    QFETCH(QPoint, start);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, presses);
    QFETCH(QPoint, end);
    QFETCH(int, walls);

    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    QVERIFY(StartKeyboardMode());
    windows.played.clear();
    QVERIFY(PlaceSquare(start));

    for (int press = 0; press < presses; ++press)
        Type(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), end);
    QVERIFY(ShowsSquareAt(end.x(), end.y()));
    QCOMPARE(windows.played, QStringList(walls, wallSound));
    QCOMPARE(Form1->MediaPlayer1->FileName(), wallSound);
    QVERIFY(ButtonsEnabled(false)); // only Esc gives them back
    QCOMPARE(Form1->Label1->text(), keyboardHint);
    QCOMPARE(QApplication::focusWidget(), Form1);
    QVERIFY(windows.errors.isEmpty());
}

void MotionTest::escapeWithButtonsEnabledOnlyClearsTheHint()
{
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    QVERIFY(StartKeyboardMode());
    Type(Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), Form1); // the window keeps the keys

    Form1->Label1->SetCaption(keyboardHint);
    Type(Qt::Key_Escape);
    QVERIFY(ButtonsEnabled(true));
    QVERIFY(Form1->Label1->text().isEmpty());
    QVERIFY(ShowsSquareAt(start));
    // The arrows still steer until a control takes the focus.
    Type(Qt::Key_Up);
    QVERIFY(ShowsSquareAt(start + stepUp));
}

void MotionTest::arrowsBeforeGoKeyMoveTheFocus()
{
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    QCOMPARE(QApplication::focusWidget(), Form1->BitBtn1);

    const struct
    {
        Qt::Key key;
        QWidget* focus;
    } steps[] = {
        {Qt::Key_Right, Form1->BitBtn2},  {Qt::Key_Down, Form1->BitBtn3}, {Qt::Key_Right, Form1->BitBtn4},
        {Qt::Key_Down, Form1->CheckBox1}, {Qt::Key_Left, Form1->BitBtn4}, {Qt::Key_Up, Form1->BitBtn3},
        {Qt::Key_Up, Form1->BitBtn2},     {Qt::Key_Left, Form1->BitBtn1},
    };
    for (const auto& step : steps) {
        Type(step.key);
        QCOMPARE(QApplication::focusWidget(), step.focus);
    }
    QVERIFY(ShowsSquareAt(start));
    QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), start);
    QVERIFY(windows.played.isEmpty());
    QVERIFY(!Form1->Timer1->isEnabled());
}

void MotionTest::enterOrSpaceOnFirstFocusCloses_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("enter") << int(Qt::Key_Return);
    QTest::newRow("space") << int(Qt::Key_Space);
}

void MotionTest::enterOrSpaceOnFirstFocusCloses()
{
    QFETCH(int, key);
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    QCOMPARE(QApplication::focusWidget(), Form1->BitBtn1);

    Type(Qt::Key(key));
    QVERIFY(!Form1->isVisible());
    QCOMPARE(windows.played, QStringList{farewellSound});
    QVERIFY(!Form1->Timer1->isEnabled()); // not "&Go Auto", the default button
}

void MotionTest::steeringSurvivesTheFocus_data()
{
    QTest::addColumn<bool>("wallSoundMissing");
    QTest::addColumn<Action>("focusAway"); // what takes the focus to a control in keyboard mode

    QTest::newRow("a click on the sound switch") << false << Action([] {
        QTest::mouseClick(Form1->CheckBox1, Qt::LeftButton);
        QVERIFY(!Form1->CheckBox1->isChecked());
    });
    QTest::newRow("another window active and back") << false << Action([] {
        QWidget other;
        other.setWindowTitle(QStringLiteral("another program"));
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
    });
    QTest::newRow("a failed wall sound's error box") << true << Action([] {
        // The real box, dismissed with its OK button as the user does.
        const auto previous = platform::TestSeams::setErrorReporter(nullptr);
        QString shown;
        QTimer dismiss;
        QObject::connect(&dismiss, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) {
                    shown = box->text();
                    box->button(QMessageBox::Ok)->click();
                }
        });
        dismiss.start(10);
        QVERIFY(PlaceSquare(QPoint(8, 116)));
        Type(Qt::Key_Left);
        platform::TestSeams::setErrorReporter(previous);
        QCOMPARE(shown, notFound);
        QVERIFY2(ShowsNoSquare(), "the failed key's erase is on the screen");
        // A desktop hands the activation back to the window the box came from.
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
    });
}

// In keyboard mode the arrows and Esc steer whichever control holds the
// focus; Space still works the switch, and once Esc has given the buttons
// back the arrows move the focus again.
void MotionTest::steeringSurvivesTheFocus()
{
    QFETCH(bool, wallSoundMissing);
    QFETCH(Action, focusAway);

    MediaCopy media;
    if (wallSoundMissing)
        QVERIFY(media.Remove(QStringLiteral("YOULLREGRETTHAT.WAV")));
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    QVERIFY(StartKeyboardMode());
    focusAway();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(QApplication::focusWidget(), Form1->CheckBox1);
    const QPoint from(Form1->ObjectX, Form1->ObjectY);
    windows.played.clear();

    Type(Qt::Key_Right);
    Type(Qt::Key_Down);
    QVERIFY(ShowsSquareAt(from.x() + 5, from.y() + 5));
    Type(Qt::Key_Up);
    Type(Qt::Key_Left);
    QVERIFY(ShowsSquareAt(from.x(), from.y()));
    QCOMPARE(QApplication::focusWidget(), Form1->CheckBox1);

    const bool soundOn = Form1->CheckBox1->isChecked();
    Type(Qt::Key_Space);
    QCOMPARE(Form1->CheckBox1->isChecked(), !soundOn);
    QVERIFY(ButtonsEnabled(false));
    QCOMPARE(Form1->Label1->text(), keyboardHint);

    Type(Qt::Key_Escape);
    QVERIFY(ButtonsEnabled(true));
    QVERIFY(Form1->Label1->text().isEmpty());
    Type(Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), Form1->BitBtn4);
    QVERIFY(ShowsSquareAt(from.x(), from.y()));
    QVERIFY(windows.played.isEmpty());
}

void MotionTest::altGStartsTheWalk()
{
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    Type(Qt::Key_G, Qt::AltModifier);
    QVERIFY(Form1->Timer1->isEnabled());
    QCOMPARE(windows.played, QStringList{goAutoSound});
    QVERIFY(ButtonsEnabled(true)); // not "&Go Key"
    QVERIFY(Form1->Label1->text().isEmpty());
}

void MotionTest::seeking_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<int>("moves");
    QTest::addColumn<QPoint>("end");

    QTest::newRow("left button, to the right") << int(Qt::LeftButton) << PointOf(worked::SeekTarget)
                                               << worked::SeekMoves << PointOf(worked::SeekArrival);
    QTest::newRow("right button, on the centre") << int(Qt::RightButton) << start << 0 << start;
    QTest::newRow("middle button, up and left")
        << int(Qt::MiddleButton) << QPoint(100, 50) << 23 << QPoint(101, 51);
    // No margin: the square ends partly outside and is drawn clipped.
    // (QTest takes a press at 0,0 for one at the centre.)
    QTest::newRow("top-left corner") << int(Qt::LeftButton) << QPoint(0, 1) << 43 << QPoint(1, 6);
    QTest::newRow("bottom-right pixel") << int(Qt::LeftButton) << QPoint(432, 232) << 43 << QPoint(431, 231);
}

void MotionTest::seeking()
{
    QFETCH(int, button);
    QFETCH(QPoint, press);
    QFETCH(int, moves);
    QFETCH(QPoint, end);

    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    PressOnField(press, Qt::MouseButton(button));
    QVERIFY(Form1->Timer2->isEnabled());
    QCOMPARE(QPoint(Form1->TargetX, Form1->TargetY), press);

    for (int tick = 0; tick < moves; ++tick) {
        const QPoint before(Form1->ObjectX, Form1->ObjectY);
        platform::TestSeams::tick(*Form1->Timer2);
        const QPoint step = QPoint(Form1->ObjectX, Form1->ObjectY) - before;
        QVERIFY2(step.manhattanLength() > 0 && qAbs(step.x()) <= 5 && qAbs(step.y()) <= 5,
                 qPrintable(QStringLiteral("tick %1").arg(tick)));
        QVERIFY(Form1->Timer2->isEnabled());
        QVERIFY(ShowsSquareAt(Form1->ObjectX, Form1->ObjectY));
    }
    QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), end);
    // The tick that finds the square there stops seeking without a move.
    platform::TestSeams::tick(*Form1->Timer2);
    QVERIFY(!Form1->Timer2->isEnabled());
    QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), end);
    QVERIFY(ShowsSquareAt(end.x(), end.y()));
    QVERIFY(!Form1->Timer1->isEnabled());
    QVERIFY(windows.played.isEmpty());
}

void MotionTest::newPressRedirects()
{
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    PressOnField(PointOf(worked::SeekTarget));
    platform::TestSeams::tick(*Form1->Timer2);
    platform::TestSeams::tick(*Form1->Timer2);
    const QPoint twoTicksOn = start + 2 * stepRight;
    QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), twoTicksOn);

    // The running timer keeps its rhythm: it is not started anew.
    const auto* rhythm = Form1->Timer2->findChild<QTimer*>();
    QVERIFY(rhythm && rhythm->isActive());
    const int dueBefore = rhythm->remainingTime();
    QTest::qWait(10);
    // A press far above it and a little to the right: the next tick goes up.
    const QPoint above = twoTicksOn + QPoint(2, -96);
    PressOnField(above, Qt::RightButton);
    QVERIFY(Form1->Timer2->isEnabled());
    QVERIFY(rhythm->remainingTime() < dueBefore); // a restart would put the next tick a whole period away
    QCOMPARE(QPoint(Form1->TargetX, Form1->TargetY), above);
    platform::TestSeams::tick(*Form1->Timer2);
    QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), twoTicksOn + stepUp);
    QVERIFY(ShowsSquareAt(twoTicksOn + stepUp));
}

void MotionTest::pressInKeyboardModeSeeks()
{
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    QVERIFY(StartKeyboardMode());
    PressOnField(start + QPoint(0, 84));
    QVERIFY(Form1->Timer2->isEnabled());
    platform::TestSeams::tick(*Form1->Timer2);
    QVERIFY(ShowsSquareAt(start + stepDown));
    // The keys still steer.
    Type(Qt::Key_Right);
    QVERIFY(ShowsSquareAt(start + stepDown + stepRight));
    QVERIFY(ButtonsEnabled(false));
}

void MotionTest::walkAndSeekTogether()
{
    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton);
    PressOnField(PointOf(worked::SeekTarget));
    QVERIFY(Form1->Timer1->isEnabled());
    QVERIFY(Form1->Timer2->isEnabled());

    // Each walk tick takes the walk's next step from wherever seeking left the
    // square; each seeking tick heads from wherever the walk left it for the
    // target, which stays below and to the right.
    const QPoint seekStep = stepRight + stepDown;
    const struct
    {
        platform::Timer* timer;
        QPoint by;
    } ticks[] = {
        {Form1->Timer1, WalkStep(worked::FirstWalk[0])},
        {Form1->Timer2, seekStep},
        {Form1->Timer1, WalkStep(worked::FirstWalk[1])},
        {Form1->Timer2, seekStep},
    };
    QPoint at = start;
    for (const auto& tick : ticks) {
        platform::TestSeams::tick(*tick.timer);
        at += tick.by;
        QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), at);
        QVERIFY(ShowsSquareAt(at));
    }
    QVERIFY(Form1->Timer1->isEnabled());
    QVERIFY(Form1->Timer2->isEnabled());
}

void MotionTest::moveRedrawsOnlyTheSquare_data()
{
    QTest::addColumn<bool>("keyboard");
    QTest::addColumn<QPoint>("press"); // where seeking heads, if anywhere
    QTest::addColumn<Action>("move");
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QPoint>("end");

    const QPoint noPress(-1, -1);
    const Action walk = [] { platform::TestSeams::tick(*Form1->Timer1); };
    const Action seek = [] { platform::TestSeams::tick(*Form1->Timer2); };
    const Action right = [] { Type(Qt::Key_Right); };
    const Action letter = [] { Type(Qt::Key_B); };
    QTest::newRow("walk tick") << false << noPress << walk << start << PointOf(worked::FirstWalk[0].lands);
    QTest::newRow("walk tick at the wall")
        << false << noPress << walk << PointOf(worked::LeftStop.at) << firstTickFromLeftStop;
    QTest::newRow("seek tick") << false << PointOf(worked::SeekTarget) << seek << start << start + stepRight;
    QTest::newRow("seek tick in the corner") << false << QPoint(0, 1) << seek << QPoint(6, 7) << QPoint(1, 2);
    QTest::newRow("arrow key") << true << noPress << right << start << start + stepRight;
    QTest::newRow("letter key") << true << noPress << letter << start << start;
    QTest::newRow("arrow refused, sound on")
        << true << noPress << Action([] { Type(Qt::Key_Left); }) << QPoint(8, 116) << QPoint(8, 116);
}

// A move changes the field only where the square was and is, and its erase
// and redraw reach the screen together: one flush of just those pixels.
void MotionTest::moveRedrawsOnlyTheSquare()
{
    QFETCH(bool, keyboard);
    QFETCH(QPoint, press);
    QFETCH(Action, move);
    QFETCH(QPoint, start);
    QFETCH(QPoint, end);

    WindowsFixture windows;
    QVERIFY(ShowMainWindow(windows));
    if (keyboard)
        QVERIFY(StartKeyboardMode());
    if (press != QPoint(-1, -1))
        PressOnField(press);
    QVERIFY(PlaceSquare(start));

    const QImage before = WindowsFixture::Field();
    QList<QImage> shown; // what each flush put on the screen
    const PaintWatch flushed(Form1->PaintBox1, [&](const QRegion&) { shown << WindowsFixture::Field(); });
    move();
    const QImage after = WindowsFixture::Field();
    QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), end);
    QVERIFY(ShowsSquareAt(end.x(), end.y()));

    const QRect oldPlace = SquareAt(start.x(), start.y());
    const QRect newPlace = SquareAt(end.x(), end.y());
    const QRegion places = QRegion(oldPlace) + QRegion(newPlace);
    for (int y = 0; y < field.height(); ++y)
        for (int x = 0; x < field.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                QVERIFY2(places.contains(QPoint(x, y)), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    for (const QRect& rect : QRegion(oldPlace) - QRegion(newPlace))
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                QCOMPARE(after.pixel(x, y) & 0xFFFFFF, 0x000080u);

    QCOMPARE(flushed.regions().size(), 1);
    const QRegion region = flushed.regions().first();
    QVERIFY2((region - places).isEmpty(), "flushed beyond the square's two places");
    QVERIFY2((places - region).isEmpty(), "both places reach the screen");
    int area = 0;
    for (const QRect& rect : region)
        area += rect.width() * rect.height();
    QVERIFY2(area <= 200, qPrintable(QString::number(area)));
    // The one flush shows the finished move, never an empty field.
    const auto square = WindowsFixture::RedSquare(shown.first());
    QCOMPARE(square.rect, newPlace);
    QVERIFY(square.clean);
}

MOTION_DEMO_TEST_MAIN(MotionTest)
#include "tst_motion.moc"
