// The program's life on the offscreen platform: the splash and its clip, the
// switch to the main window, the field, and the ending through the splash.

#include "media_copy.h"
#include "platform/paintbox.h"
#include "platform/timer.h"
#include "windows_fixture.h"

#include <QCheckBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString missingFile = QStringLiteral("/nonexistent/motion-demo/missing.wav");

// What shows the clip inside the splash's panel, if anything does.
const QWidget* ClipPicture()
{
    for (const QWidget* child : Form2->Panel1->findChildren<QWidget*>())
        if (child != Form2->MediaPlayer1 && child->isVisible())
            return child;
    return nullptr;
}

} // namespace

class SpineTest : public QObject
{
    Q_OBJECT

private slots:
    void mainWindowLayout_data();
    void mainWindowLayout();
    void windowsAsDesigned();
    void fieldAfterSplashClick();
    void repaintRedrawsFieldAndSquare();
    void errorBoxWording_data();
    void errorBoxWording();
    void splashPlaysItsClip();
    void resizedSplashKeepsTheClipInPlace();
    void startUpSoundPlaysWhenMainWindowShows();
    void closingPlaysFarewellThenEndsThroughSplash();
    void splashCentredOnlyAtFirstShowing();
    void closingSplashFirstEndsWithoutMainWindow();
    void closingSplashDuringFarewellEndsAtOnce();
    void missingClipReportedOnceMainWindowStillReachable();
    void missingStartUpSoundReportedWindowStillWorks();
    void missingFarewellReportedProgramStillEnds();
};

void SpineTest::mainWindowLayout_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("field") << "PaintBox1" << QRect(56, 32, 433, 233) << QString();
    QTest::newRow("close") << "BitBtn1" << QRect(384, 271, 81, 26) << "&Close";
    QTest::newRow("go auto") << "BitBtn2" << QRect(288, 272, 75, 25) << "&Go Auto";
    QTest::newRow("stop") << "BitBtn3" << QRect(192, 272, 75, 25) << "Stop";
    QTest::newRow("go key") << "BitBtn4" << QRect(96, 272, 75, 25) << "&Go Key";
    QTest::newRow("sound switch") << "CheckBox1" << QRect(368, 8, 81, 17) << "Звук";
}

void SpineTest::mainWindowLayout()
{
    QFETCH(QString, control);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    WindowsFixture windows;
    windows.ShowMainWindow();
    auto* widget = Form1->findChild<QWidget*>(control);
    QVERIFY(widget);
    QVERIFY(widget->isVisible());
    QCOMPARE(widget->geometry(), geometry);
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        QCOMPARE(button->text(), caption);
}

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

void SpineTest::fieldAfterSplashClick()
{
    WindowsFixture windows;
    windows.ShowMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QCOMPARE(Form1->ObjectX, 216);
    QCOMPARE(Form1->ObjectY, 116);
    QCOMPARE(Form1->TargetX, 0);
    QCOMPARE(Form1->TargetY, 0);

    // What the screen shows, not only the kept picture: on a scaled screen
    // every logical pixel is a whole block of device pixels of one colour.
    const QImage shown = Form1->PaintBox1->grab().toImage();
    const int scale = qRound(shown.devicePixelRatio());
    QCOMPARE(scale, qMax(1, qEnvironmentVariableIntValue("QT_SCALE_FACTOR")));
    QCOMPARE(shown.size(), QSize(433, 233) * scale);
    const auto square = WindowsFixture::RedSquare(shown);
    QCOMPARE(square.rect, QRect(211 * scale, 111 * scale, 10 * scale, 10 * scale));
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
    QSignalSpy painted(Form1->PaintBox1, &platform::PaintBox::Flushed);
    Form1->PaintBox1->update();
    QTRY_VERIFY(!painted.isEmpty());
    const auto square = WindowsFixture::RedSquare(WindowsFixture::Field());
    QCOMPARE(square.rect, QRect(QPoint(25, 35), QPoint(34, 44)));
    QVERIFY(square.clean);
}

void SpineTest::errorBoxWording_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("full stop added") << "No MCI device open"
                                     << "No MCI device open.";
    QTest::newRow("full stop kept") << "Resource not found."
                                    << "Resource not found.";
    QTest::newRow("only one") << "Ends with dots..."
                              << "Ends with dots...";
}

void SpineTest::errorBoxWording()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(platform::ErrorBoundary::MessageText(message), text);

    struct
    {
        const char* executable;
        const char* title;
    } const titles[] = {
        {"/usr/bin/motion-demo", "motion-demo"},
        {"/opt/Motion-Demo.bin.old", "Motion-demo"},
        {"./PROJECT1.EXE", "Project1"},
    };
    for (const auto& row : titles)
        QCOMPARE(platform::ErrorBoundary::Title(QString::fromUtf8(row.executable)),
                 QString::fromUtf8(row.title));

    // What a failed handler reports, through the boundary.
    WindowsFixture windows;
    QVERIFY(!platform::ErrorBoundary::Guard([&] { throw platform::MediaError(message.toStdString()); }));
    QCOMPARE(windows.errors, QStringList{text});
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

void SpineTest::missingClipReportedOnceMainWindowStillReachable()
{
    WindowsFixture windows;
    Form2->MediaPlayer1->setFileName(missingFile);
    windows.ShowSplash();
    QCOMPARE(windows.errors, QStringList{QStringLiteral("Resource not found.")});
    QVERIFY(Form2->isVisible());
    QVERIFY(!Form2->MediaPlayer1->isOpen());

    QTest::mouseClick(Form2->Panel1, Qt::LeftButton);
    QVERIFY(Form1->isVisible());
    QVERIFY(!Form2->isVisible());
    QCOMPARE(windows.errors.size(), 1);
}

void SpineTest::missingStartUpSoundReportedWindowStillWorks()
{
    WindowsFixture windows;
    Form1->MediaPlayer1->setFileName(missingFile);
    windows.ShowMainWindow();
    QCOMPARE(windows.errors, QStringList{QStringLiteral("Resource not found.")});
    QVERIFY(Form1->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QCOMPARE(WindowsFixture::RedSquare(WindowsFixture::Field()).rect, QRect(211, 111, 10, 10));

    Form1->BitBtn2Click();
    QVERIFY(Form1->Timer1->isEnabled());
    QCOMPARE(windows.played.last(), QStringLiteral("Media_Files\\WATCHTHIS.WAV"));
}

void SpineTest::missingFarewellReportedProgramStillEnds()
{
    MediaCopy media;
    QVERIFY(media.Remove(QStringLiteral("BYEBYE.WAV")));
    WindowsFixture windows;
    windows.ShowMainWindow();

    QVERIFY(Form1->close());
    QCOMPARE(windows.errors, QStringList{QStringLiteral("Resource not found.")});
    QVERIFY(!Form1->isVisible());
    QVERIFY(windows.programEnded); // nothing to wait for
}

QTEST_MAIN(SpineTest)
#include "tst_spine.moc"
