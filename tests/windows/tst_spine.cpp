// The program's life on the offscreen platform: the splash and its clip, the
// switch to the main window, the field, and the ending through the splash.

#include "media_copy.h"
#include "paint_watch.h"
#include "platform/events.h"
#include "platform/paintbox.h"
#include "platform/testseams.h"
#include "platform/timer.h"
#include "sound_server.h"
#include "windows_fixture.h"
#include "worked_examples.h"

#include <QApplication>
#include <QCheckBox>
#include <QDataStream>
#include <QMap>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <functional>

namespace {

const QString farewellSound = QStringLiteral("Media_Files\\BYEBYE.WAV");
const QString notFound = QStringLiteral("Resource not found.");

// One of the two windows, once the fixture has made them.
using WindowOf = std::function<QWidget*()>;

// Which events of a control name which handlers: {"OnClick", "BitBtn2Click"}.
using Bindings = QMap<QString, QString>;

// How the program's ending ends.
enum class EndsBy
{
    AtOnce,          // no farewell to wait for
    FarewellEnd,     // the farewell has played to its end
    FarewellFailure, // the farewell failed while playing
    Bound,           // the farewell still plays when the bound runs out
};

// A copy of the media files the case may spoil, and the windows with their
// sound server: the test program's, or one of the scene's own that a step
// may kill (with a bound for the farewell's try again well inside the
// farewell's own).
struct EndingScene
{
    explicit EndingScene(bool ownServer)
        : server(ownServer ? std::make_unique<PrivateSoundServer>() : nullptr),
          windows(platform::MediaSettings{std::chrono::milliseconds(ownServer ? 1000 : 5000)})
    {
    }
    std::unique_ptr<PrivateSoundServer> server;
    MediaCopy media;
    WindowsFixture windows;
};
using Step = std::function<void(EndingScene&)>;

// Counts the times a window is shown.
struct ShowCounter : QObject
{
    explicit ShowCounter(QWidget* window) { window->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Show;
        return false;
    }
    int count = 0;
};

// A 16-bit mono WAV of a quiet tone, `milliseconds` long.
bool WriteTone(const QString& path, int milliseconds)
{
    constexpr quint32 rate = 8000;
    const quint32 samples = rate * quint32(milliseconds) / 1000;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples * 2);
    for (quint32 i = 0; i < samples; ++i)
        out << qint16((i / 20) % 2 == 0 ? 2000 : -2000);
    return out.status() == QDataStream::Ok;
}

// What shows the clip inside the splash's panel, if anything does.
const QWidget* ClipPicture()
{
    for (const QWidget* child : Form2->Panel1->findChildren<QWidget*>())
        if (child != Form2->MediaPlayer1 && child->isVisible())
            return child;
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(WindowOf)
Q_DECLARE_METATYPE(Bindings)
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(EndsBy)

class SpineTest : public QObject
{
    Q_OBJECT

private slots:
    void windowsAsDesigned();
    void controlsNamesBindingsAndTabOrder_data();
    void controlsNamesBindingsAndTabOrder();
    void tabOrder();
    void fieldAfterSplashClick();
    void repaintRedrawsFieldAndSquare();
    void splashPlaysItsClip();
    void resizedSplashKeepsTheClipInPlace();
    void startUpSoundPlaysWhenMainWindowShows();
    void closingPlaysFarewellThenEndsThroughSplash();
    void splashCentredOnlyAtFirstShowing();
    void closingSplashFirstEndsWithoutMainWindow();
    void closingSplashDuringFarewellEndsAtOnce();
    void ending_data();
    void ending();
};

void SpineTest::windowsAsDesigned()
{
    WindowsFixture windows;
    QVERIFY(!Form1->isVisible());
    windows.ShowSplash();
    QCOMPARE(Form2->windowTitle(), QStringLiteral("ЛР14. Видеозаставка."));
    QCOMPARE(Form2->size(), QSize(244, 189));
    QCOMPARE(Form2->Panel1->geometry(), Form2->rect());
    QVERIFY(!Form2->MediaPlayer1->isVisible());

    Form2->Panel1Click();
    QCOMPARE(Form1->windowTitle(), QStringLiteral("Графика. Движение объекта."));
    QCOMPARE(Form1->size(), QSize(536, 314));
    QCOMPARE(Form1->minimumSize(), Form1->maximumSize()); // a fixed-size dialog border
    QVERIFY(!(Form1->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(Form1->CheckBox1->isChecked());
    QVERIFY(Form1->Label1->text().isEmpty());
    QVERIFY(!Form1->Timer1->isEnabled());
    QVERIFY(!Form1->Timer2->isEnabled());
    QVERIFY(!Form1->MediaPlayer1->isVisible());
    QCOMPARE(Form1->Timer1->interval(), 100);
    QCOMPARE(Form1->Timer2->interval(), 100);
}

void SpineTest::controlsNamesBindingsAndTabOrder_data()
{
    QTest::addColumn<WindowOf>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("caption"); // of a button; a bkClose button takes its kind's
    QTest::addColumn<bool>("shown");
    QTest::addColumn<Bindings>("bindings");

    const WindowOf splash = [] { return static_cast<QWidget*>(Form2); };
    const WindowOf main = [] { return static_cast<QWidget*>(Form1); };

    QTest::newRow("Form2") << splash << "Form2"
                           << "TForm2" << QString() << true << Bindings{{"OnShow", "FormShow"}};
    QTest::newRow("Panel1") << splash << "Panel1"
                            << "platform::Panel" << QString() << true << Bindings{{"OnClick", "Panel1Click"}};
    QTest::newRow("Form2's player") << splash << "MediaPlayer1"
                                    << "platform::MediaPlayer" << QString() << false << Bindings{};
    QTest::newRow("Form1") << main << "Form1"
                           << "TForm1" << QString() << true
                           << Bindings{{"OnCreate", "FormCreate"},
                                       {"OnShow", "FormShow"},
                                       {"OnClose", "FormClose"},
                                       {"OnKeyDown", "FormKeyDown"}};
    QTest::newRow("PaintBox1") << main << "PaintBox1"
                               << "platform::PaintBox" << QString() << true
                               << Bindings{{"OnPaint", "PaintBox1Paint"},
                                           {"OnMouseDown", "PaintBox1MouseDown"}};
    QTest::newRow("Label1") << main << "Label1"
                            << "platform::Label" << QString() << true << Bindings{};
    QTest::newRow("BitBtn1") << main << "BitBtn1"
                             << "platform::GlyphButton"
                             << "&Close" << true << Bindings{};
    QTest::newRow("BitBtn2") << main << "BitBtn2"
                             << "platform::GlyphButton"
                             << "&Go Auto" << true << Bindings{{"OnClick", "BitBtn2Click"}};
    QTest::newRow("BitBtn3") << main << "BitBtn3"
                             << "platform::GlyphButton"
                             << "Stop" << true << Bindings{{"OnClick", "BitBtn3Click"}};
    QTest::newRow("BitBtn4") << main << "BitBtn4"
                             << "platform::GlyphButton"
                             << "&Go Key" << true << Bindings{{"OnClick", "BitBtn4Click"}};
    QTest::newRow("CheckBox1") << main << "CheckBox1"
                               << "QCheckBox"
                               << "Звук" << true << Bindings{};
    QTest::newRow("Form1's player") << main << "MediaPlayer1"
                                    << "platform::MediaPlayer" << QString() << false << Bindings{};
    QTest::newRow("Timer1") << main << "Timer1"
                            << "platform::Timer" << QString() << false
                            << Bindings{{"OnTimer", "Timer1Timer"}};
    QTest::newRow("Timer2") << main << "Timer2"
                            << "platform::Timer" << QString() << false
                            << Bindings{{"OnTimer", "Timer2Timer"}};
}

// What the layout data says beyond Qt's own properties, as the loaded windows
// carry it: each control's name and kind, its caption, and exactly the events
// it binds to which handlers (that each names a slot of its window, the
// window checked when it loaded its layout).
void SpineTest::controlsNamesBindingsAndTabOrder()
{
    QFETCH(WindowOf, window);
    QFETCH(QString, control);
    QFETCH(QString, className);
    QFETCH(QString, caption);
    QFETCH(bool, shown);
    QFETCH(Bindings, bindings);

    WindowsFixture windows;
    windows.ShowMainWindow();
    Form2->show();
    QWidget* owner = window();
    QWidget* widget = control == owner->objectName() ? owner : owner->findChild<QWidget*>(control);
    QVERIFY(widget);
    QVERIFY2(widget->inherits(qPrintable(className)), widget->metaObject()->className());
    QCOMPARE(widget->isVisible(), shown);
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        QCOMPARE(button->text(), caption);

    Bindings bound;
    for (const QByteArray& property : widget->dynamicPropertyNames())
        if (property.startsWith("On"))
            bound[QString::fromLatin1(property)] = widget->property(property).toString();
    QCOMPARE(bound, bindings);
}

// Tab goes round the main window's controls in their tab order; the field,
// label, player and timers never take the focus.
void SpineTest::tabOrder()
{
    WindowsFixture windows;
    windows.ShowMainWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    QCOMPARE(QApplication::focusWidget(), Form1->BitBtn1);
    for (QWidget* next : std::initializer_list<QWidget*>{Form1->BitBtn2, Form1->BitBtn3, Form1->BitBtn4,
                                                         Form1->CheckBox1, Form1->BitBtn1}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), Form1->CheckBox1);
}

void SpineTest::fieldAfterSplashClick()
{
    WindowsFixture windows;
    windows.ShowMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QCOMPARE(Form1->ObjectX, worked::Start.x);
    QCOMPARE(Form1->ObjectY, worked::Start.y);
    QCOMPARE(Form1->TargetX, 0);
    QCOMPARE(Form1->TargetY, 0);

    // What the screen shows, not only the kept picture: on a scaled screen
    // every logical pixel is a whole block of device pixels of one colour.
    const QImage shown = Form1->PaintBox1->grab().toImage();
    const int scale = qRound(shown.devicePixelRatio());
    QCOMPARE(scale, qMax(1, qEnvironmentVariableIntValue("QT_SCALE_FACTOR")));
    QCOMPARE(shown.size(), QSize(worked::FieldWidth, worked::FieldHeight) * scale);
    const auto square = WindowsFixture::RedSquare(shown);
    QCOMPARE(square.rect,
             QRect((worked::Start.x - 5) * scale, (worked::Start.y - 5) * scale, 10 * scale, 10 * scale));
    QVERIFY2(square.clean, "the field is navy everywhere but the square; nothing black");
}

void SpineTest::repaintRedrawsFieldAndSquare()
{
    WindowsFixture windows;
    windows.ShowMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));

    // A handler that failed between erasing and drawing leaves no square...
    Form1->Ris(QColor(0, 0, 128));
    Form1->ObjectX = 30;
    Form1->ObjectY = 40;
    QVERIFY(WindowsFixture::RedSquare(WindowsFixture::Field()).rect.isEmpty());

    // ...until the platform asks for the field again (uncovered, exposed).
    const PaintWatch painted(Form1->PaintBox1);
    Form1->PaintBox1->update();
    QTRY_VERIFY(!painted.regions().isEmpty());
    const auto square = WindowsFixture::RedSquare(WindowsFixture::Field());
    QCOMPARE(square.rect, QRect(QPoint(25, 35), QPoint(34, 44)));
    QVERIFY(square.clean);
}

void SpineTest::splashPlaysItsClip()
{
    WindowsFixture windows;
    QSignalSpy frames(Form2->MediaPlayer1, &platform::MediaPlayer::FrameShown);
    windows.ShowSplash();
    QVERIFY(Form2->MediaPlayer1->isOpen());
    QVERIFY(Form2->MediaPlayer1->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 3, 10000);
    QVERIFY(windows.errors.isEmpty());

    // The picture sits at the panel's top-left at the clip's own size.
    const QWidget* video = ClipPicture();
    QVERIFY(video);
    QCOMPARE(video->geometry(), QRect(0, 0, 160, 120));

    // A click anywhere on the splash stops the clip and brings the main window.
    QTest::mouseClick(Form2->Panel1, Qt::LeftButton, {}, QPoint(200, 170));
    QVERIFY(!Form2->MediaPlayer1->isOpen());
    QVERIFY(!Form2->isVisible());
    QVERIFY(Form1->isVisible());
}

void SpineTest::resizedSplashKeepsTheClipInPlace()
{
    WindowsFixture windows;
    QSignalSpy frames(Form2->MediaPlayer1, &platform::MediaPlayer::FrameShown);
    windows.ShowSplash();
    QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 10000);
    Form2->resize(400, 300);
    QTRY_COMPARE(Form2->Panel1->geometry(), Form2->rect());
    const QWidget* video = ClipPicture();
    QVERIFY(video);
    QCOMPARE(video->geometry(), QRect(0, 0, 160, 120));
}

void SpineTest::startUpSoundPlaysWhenMainWindowShows()
{
    WindowsFixture windows;
    windows.ShowSplash();
    QVERIFY(windows.played.isEmpty());
    Form2->Panel1Click();
    QCOMPARE(windows.played.size(), 1);
    const QString startUp = windows.played.first();
    QVERIFY2(QDir::isAbsolutePath(startUp), qPrintable(startUp));
    QVERIFY(startUp.endsWith(QStringLiteral("/Media_Files/Windows XP - запуск.wav")));
    QVERIFY(windows.errors.isEmpty());
}

void SpineTest::closingPlaysFarewellThenEndsThroughSplash()
{
    WindowsFixture windows;
    windows.ShowMainWindow();
    Form1->CheckBox1->setChecked(false); // the farewell ignores the switch

    QVERIFY(Form1->close());
    QCOMPARE(windows.played.last(), QStringLiteral("Media_Files\\BYEBYE.WAV"));
    QVERIFY(!Form1->isVisible());
    // The splash is back with its clip while the farewell plays...
    QVERIFY(Form2->isVisible());
    QVERIFY(Form2->MediaPlayer1->isOpen());
    QVERIFY(!windows.programEnded);
    // ...and the program ends once the farewell has been heard to its end.
    QTRY_VERIFY_WITH_TIMEOUT(windows.programEnded, 15000);
    QVERIFY(!Form1->MediaPlayer1->isPlaying());
    QVERIFY(!Form2->isVisible());
    QVERIFY(windows.errors.isEmpty());
}

void SpineTest::splashCentredOnlyAtFirstShowing()
{
    WindowsFixture windows;
    windows.ShowSplash();
    const QPoint desktopCentre = Form2->screen()->availableGeometry().center();
    // Within the window frame's few pixels.
    QVERIFY((Form2->geometry().center() - desktopCentre).manhattanLength() <= 4);

    const QPoint moved = Form2->pos() + QPoint(40, -30); // the user dragged it
    Form2->move(moved);
    Form2->Panel1Click();
    Form1->close();
    QCOMPARE(Form2->pos(), moved);
}

void SpineTest::closingSplashFirstEndsWithoutMainWindow()
{
    WindowsFixture windows;
    windows.ShowSplash();
    QVERIFY(Form2->close());
    QVERIFY(windows.programEnded);
    QVERIFY(!Form1->isVisible());
    QVERIFY(windows.opened.isEmpty());
}

void SpineTest::closingSplashDuringFarewellEndsAtOnce()
{
    WindowsFixture windows;
    windows.ShowMainWindow();
    Form1->close();
    QVERIFY(!windows.programEnded);
    QVERIFY(Form2->close());
    QVERIFY(windows.programEnded);
}

void SpineTest::ending_data()
{
    QTest::addColumn<Step>("before"); // what runs in the main window before Close
    QTest::addColumn<Step>("during"); // what comes while the farewell plays
    QTest::addColumn<EndsBy>("endsBy");
    QTest::addColumn<bool>("ownServer"); // a sound server of the scene's own

    const Step nothing = [](EndingScene&) {};
    const bool silent = false;
    QTest::newRow("walk running towards a wall") << Step([](EndingScene&) {
        // Where the Left key stops, the first step across passes the wall:
        // the next tick would sound it.
        static_assert(worked::LeftStop.at.x + worked::FirstWalk[0].dx < 5);
        Form1->ObjectX = worked::LeftStop.at.x;
        QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton);
    }) << nothing << EndsBy::FarewellEnd << silent;
    QTest::newRow("seek running") << Step([](EndingScene&) {
        QTest::mousePress(Form1->PaintBox1, Qt::LeftButton, {}, QPoint(420, 220));
    }) << nothing << EndsBy::FarewellEnd
                                  << silent;
    QTest::newRow("clicks on the splash") << nothing << Step([](EndingScene&) {
        for (const QPoint at : {QPoint(10, 10), QPoint(122, 94), QPoint(230, 180)})
            QTest::mouseClick(Form2->Panel1, Qt::LeftButton, {}, at);
    }) << EndsBy::FarewellEnd << silent;
    QTest::newRow("keys on the splash") << nothing << Step([](EndingScene&) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Escape, Qt::Key_Left, Qt::Key_G})
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : Form2, key);
        // A key that presses the panel raises its click through the same boundary.
        platform::fireEvent(Form2->Panel1, "OnClick");
    }) << EndsBy::FarewellEnd << silent;
    // The sound server dies as the farewell plays, and does not come back
    // for its try again.
    QTest::newRow("farewell failing while it plays")
        << nothing << Step([](EndingScene& scene) { scene.server->kill(); }) << EndsBy::FarewellFailure << true;
    QTest::newRow("farewell missing")
        << Step([](EndingScene& scene) { QVERIFY(scene.media.Remove(QStringLiteral("BYEBYE.WAV"))); })
        << nothing << EndsBy::AtOnce << silent;
    QTest::newRow("farewell outlasting the bound") << Step([](EndingScene& scene) {
        QVERIFY(WriteTone(scene.media.Path(QStringLiteral("BYEBYE.WAV")), 20000));
    }) << nothing << EndsBy::Bound << silent;
}

// Once the main window's close is accepted the program is ending: its timers
// stop, the splash ignores clicks and keys, nothing plays but the farewell,
// the main window never shows again, and the program ends as the farewell
// does - or at once without one, or at the bound.
void SpineTest::ending()
{
    QFETCH(Step, before);
    QFETCH(Step, during);
    QFETCH(EndsBy, endsBy);
    QFETCH(bool, ownServer);

    EndingScene scene(ownServer);
    WindowsFixture& windows = scene.windows;
    windows.ShowMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    before(scene);
    if (QTest::currentTestFailed())
        return;
    const QPoint square(Form1->ObjectX, Form1->ObjectY);

    platform::MediaPlayer* player = Form1->MediaPlayer1;
    QSignalSpy finished(player, &platform::MediaPlayer::Finished);
    QSignalSpy failed(player, &platform::MediaPlayer::Failed);
    struct
    {
        int ends = 0;
        qsizetype finished = 0, failed = 0;
        bool playing = false;
    } atEnd;
    QObject::connect(Form2, &platform::Form::closed, [&] {
        if (atEnd.ends++ == 0) {
            atEnd.finished = finished.size();
            atEnd.failed = failed.size();
            atEnd.playing = player->isPlaying();
        }
    });
    // Whether the program had ended by the time the farewell's end or failure
    // was handled: it must end at that event, not at a later one.
    bool endedOnFinish = false, endedOnFailure = false;
    const auto watchEndOn = [&](auto signal, bool& ended) {
        QObject::connect(player, signal, [&] { ended = windows.programEnded; });
    };
    ShowCounter mainShown(Form1);
    const qsizetype playedBefore = windows.played.size();
    const qsizetype openedBefore = windows.opened.size();

    QVERIFY(Form1->close());
    watchEndOn(&platform::MediaPlayer::Finished, endedOnFinish);
    watchEndOn(&platform::MediaPlayer::Failed, endedOnFailure);
    QVERIFY(!Form1->isVisible());
    QVERIFY(!Form1->Timer1->isEnabled());
    QVERIFY(!Form1->Timer2->isEnabled());
    const QStringList farewell = endsBy == EndsBy::AtOnce ? QStringList{} : QStringList{farewellSound};
    QCOMPARE(windows.played.mid(playedBefore), farewell);
    QCOMPARE(windows.programEnded, endsBy == EndsBy::AtOnce);
    if (!windows.programEnded) {
        QVERIFY(Form2->isVisible());
        QVERIFY(Form2->MediaPlayer1->isOpen());
    }

    during(scene);
    QVERIFY(windows.programEnded || (Form2->isVisible() && Form2->MediaPlayer1->isOpen()));
    QTRY_VERIFY_WITH_TIMEOUT(windows.programEnded, 20000);

    QCOMPARE(atEnd.ends, 1);
    QCOMPARE(atEnd.finished, qsizetype(endsBy == EndsBy::FarewellEnd));
    QCOMPARE(atEnd.failed, qsizetype(endsBy == EndsBy::FarewellFailure));
    QCOMPARE(atEnd.playing, endsBy == EndsBy::Bound);
    QCOMPARE(endedOnFinish, endsBy == EndsBy::FarewellEnd);
    QCOMPARE(endedOnFailure, endsBy == EndsBy::FarewellFailure);
    QCOMPARE(windows.opened.mid(openedBefore), farewell);
    QCOMPARE(windows.played.mid(playedBefore), farewell);
    QCOMPARE(mainShown.count, 0);
    QVERIFY(!Form1->isVisible());
    QVERIFY(!Form2->isVisible());
    QCOMPARE(QPoint(Form1->ObjectX, Form1->ObjectY), square);
    // A farewell cut off is told, as every sound that fails as it plays.
    QStringList errors;
    if (endsBy == EndsBy::AtOnce)
        errors = {notFound};
    if (endsBy == EndsBy::FarewellFailure)
        errors = {QStringLiteral("No sound output is available: no sound server is running.")};
    QCOMPARE(windows.errors, errors);
}

MOTION_DEMO_TEST_MAIN(SpineTest)
#include "tst_spine.moc"
