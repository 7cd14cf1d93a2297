// The window layer: handlers bound by name from layout data, and the error
// boundary around every kind of event.

#include "platform/errorboundary.h"
#include "platform/form.h"
#include "platform/glyphbutton.h"
#include "platform/media/mediaplayer.h"
#include "platform/paintbox.h"
#include "platform/testseams.h"
#include "platform/timer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>

namespace {

// A window with one control of each kind that raises events, each bound by
// name to a handler that records its run and fails when asked to.
class ProbeForm : public platform::Form
{
    Q_OBJECT

public:
    // An empty failing name lets every handler succeed. Passing clickHandler lets a test bind a
    // slot that does not exist.
    explicit ProbeForm(QString failing, QString clickHandler = QStringLiteral("ButtonClick"))
        : failing_(std::move(failing))
    {
        // Set before bind(), which keeps a name already given and otherwise falls back to the
        // class name.
        setObjectName(QStringLiteral("Probe"));
        resize(200, 120);
        bind(this, {{"OnCreate", "FormCreate"},
                    {"OnShow", "FormShow"},
                    {"OnClose", "FormClose"},
                    {"OnKeyDown", "FormKeyDown"}});
        Button = new platform::GlyphButton(this);
        Button->setGeometry(10, 80, 80, 25);
        bind(Button, {{"OnClick", clickHandler}});
        Box = new platform::PaintBox(this);
        Box->setGeometry(10, 10, 50, 50);
        bind(Box, {{"OnPaint", "BoxPaint"}, {"OnMouseDown", "BoxMouseDown"}});
        Ticker = new platform::Timer(this);
        bind(Ticker, {{"OnTimer", "TickerTimer"}});
        // Comes last, once the controls and their handler names exist. FormCreate has run by the
        // time construction ends, and it can already use ran and failing_, since members are
        // initialised before the constructor's body. Called here, the object's meta-object is
        // ProbeForm's, so the slots below are visible to it.
        loadLayout();
    }

    platform::GlyphButton* Button;
    platform::PaintBox* Box;
    platform::Timer* Ticker;
    // Handlers in the order they ran, failed ones included.
    QStringList ran;
    QPoint pressedAt;
    // Holds the 16-bit code the handler gets, not a Qt::Key: Qt::Key_Left would not fit, and
    // arrives as 37.
    quint16 lastKey = 0;

public slots:
    // Being slots puts these names in the meta-object, where they can be found at run time. The
    // compiler does not check them against the strings in the constructor, so a rename has to be
    // made in both places.
    void FormCreate() { run("FormCreate"); }
    void FormShow() { run("FormShow"); }
    void FormClose() { run("FormClose"); }
    void FormKeyDown(quint16 Key, Qt::KeyboardModifiers)
    {
        lastKey = Key;
        run("FormKeyDown");
    }
    void ButtonClick() { run("ButtonClick"); }
    void BoxPaint() { run("BoxPaint"); }
    void BoxMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y)
    {
        pressedAt = {X, Y};
        run("BoxMouseDown");
    }
    void TickerTimer() { run("TickerTimer"); }

private:
    // Stores each pair as a property on the control, event name to handler name. Nothing is
    // connected here.
    static void bind(QObject* control, std::initializer_list<std::pair<const char*, QString>> handlers)
    {
        control->setObjectName(control->objectName().isEmpty()
                                   ? QString::fromLatin1(control->metaObject()->className())
                                   : control->objectName());
        for (const auto& [event, handler] : handlers)
            control->setProperty(event, handler);
    }

    void run(const char* handler)
    {
        // Recorded before the throw, so tests can count a failing handler's runs too.
        ran << QString::fromLatin1(handler);
        if (failing_ == QLatin1String(handler))
            throw platform::MediaError(std::string(handler) + " failed");
    }

    // The handler that throws on every run, not just the first; the tests that trigger it twice
    // rely on this.
    QString failing_;
};

using Trigger = std::function<void(ProbeForm&)>;

} // namespace

// QTest::addColumn accepts only declared metatypes. The macro specialises a template of the global
// namespace, so it has to stand outside the anonymous one.
Q_DECLARE_METATYPE(Trigger)

class FormTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs init() and cleanup() around every test function, and around every row of a
    // data-driven one, so errors_ starts empty each time.
    void init();
    void cleanup();
    void failingHandlerIsReportedAndLoopGoesOn_data();
    void failingHandlerIsReportedAndLoopGoesOn();
    void failingShowStillShows();
    void failingCloseKeepsWindowOpen();
    void shownOnScreenComesOncePerShowingAfterItsPaint();
    void handlerReceivesItsEventArguments();
    void layoutNamingMissingHandlerIsRefused();
    void errorBoxIsModalWithOneOkAndNeverStacks();
    void errorBoxText_data();
    void errorBoxText();
    void errorBoxTitle_data();
    void errorBoxTitle();

private:
    QStringList errors_;
    platform::ErrorBoundary::Reporter previous_;
};

void FormTest::init()
{
    errors_.clear();
    // Collects the texts instead of opening a modal box that would hold up the run. The reporter
    // captures this test object, so cleanup() puts the earlier one back.
    previous_ = platform::TestSeams::setErrorReporter(
        [this](const platform::ErrorReport& report) { errors_ << report.text; });
}

void FormTest::cleanup()
{
    platform::TestSeams::setErrorReporter(previous_);
}

// The handler's name serves three times: it picks the slot that throws, is counted in ran, and
// gives the expected message.
void FormTest::failingHandlerIsReportedAndLoopGoesOn_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<Trigger>("trigger");
    QTest::newRow("click") << "ButtonClick"
                           << Trigger([](ProbeForm& f) { QTest::mouseClick(f.Button, Qt::LeftButton); });
    QTest::newRow("mouse") << "BoxMouseDown"
                           << Trigger([](ProbeForm& f) { QTest::mousePress(f.Box, Qt::RightButton); });
    QTest::newRow("timer") << "TickerTimer"
                           << Trigger([](ProbeForm& f) { platform::TestSeams::tick(*f.Ticker); });
    // repaint() paints before it returns, where update() would only queue the paint and leave the
    // count at 0.
    QTest::newRow("paint") << "BoxPaint" << Trigger([](ProbeForm& f) { f.Box->repaint(); });
    QTest::newRow("key") << "FormKeyDown" << Trigger([](ProbeForm& f) {
        f.setFocus();
        QTest::keyClick(&f, Qt::Key_X);
    });
}

void FormTest::failingHandlerIsReportedAndLoopGoesOn()
{
    QFETCH(QString, handler);
    QFETCH(Trigger, trigger);
    ProbeForm form(handler);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Showing the form already runs handlers; in the paint row it already reports failures.
    // Waiting for exposure and then clearing leaves only what the trigger causes.
    errors_.clear();
    form.ran.clear();

    trigger(form);
    // Counts one handler rather than comparing the whole list, as other handlers, such as a paint,
    // may run alongside it.
    QCOMPARE(form.ran.count(handler), 1);
    QCOMPARE(errors_, QStringList{handler + QStringLiteral(" failed.")});

    // The next event of the same kind is handled, and reported, again.
    trigger(form);
    QCOMPARE(form.ran.count(handler), 2);
    QCOMPARE(errors_.size(), 2);
}

void FormTest::failingShowStillShows()
{
    ProbeForm form(QStringLiteral("FormShow"));
    form.show();
    QVERIFY(form.isVisible());
    QCOMPARE(errors_, QStringList{QStringLiteral("FormShow failed.")});
}

void FormTest::failingCloseKeepsWindowOpen()
{
    ProbeForm form(QStringLiteral("FormClose"));
    QSignalSpy closed(&form, &platform::Form::closed);
    form.show();
    // close() returns false when the close was refused: a throwing FormClose keeps the window up
    // and closed() unsent.
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QCOMPARE(errors_, QStringList{QStringLiteral("FormClose failed.")});
    QVERIFY(closed.isEmpty());

    // The same steps with a handler that succeeds, showing that the failure alone held the window
    // open.
    ProbeForm healthy{QString()};
    QSignalSpy healthyClosed(&healthy, &platform::Form::closed);
    healthy.show();
    QVERIFY(healthy.close());
    QCOMPARE(healthyClosed.size(), 1);
}

// Work held back until a window is up waits for this signal: it must come
// after the window's first paint, once per showing.
void FormTest::shownOnScreenComesOncePerShowingAfterItsPaint()
{
    ProbeForm form{QString()};
    QStringList ranBefore; // the handlers that had run by each signal
    connect(&form, &platform::Form::shownOnScreen, &form, [&] { ranBefore << form.ran.join(u' '); });
    for (int showing = 1; showing <= 2; ++showing) {
        // Without this, a BoxPaint left from the first showing would satisfy the check in the
        // second.
        form.ran.clear();
        form.show();
        QTRY_COMPARE(ranBefore.size(), showing);
        QVERIFY2(ranBefore.last().contains(QStringLiteral("BoxPaint")), qPrintable(ranBefore.last()));
        // Painting again while it stays up is not a new showing.
        form.Box->repaint();
        // Gives a wrongly queued second signal the chance to arrive before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(ranBefore.size(), showing);
        form.hide();
    }
}

void FormTest::handlerReceivesItsEventArguments()
{
    ProbeForm form{QString()};
    QCOMPARE(form.ran, QStringList{QStringLiteral("FormCreate")});
    form.show();
    // The position is relative to the box, not the form, where the box sits at (10, 10). X and Y
    // differ so that swapped arguments would show.
    QTest::mousePress(form.Box, Qt::MiddleButton, Qt::ShiftModifier, QPoint(7, 42));
    QCOMPARE(form.pressedAt, QPoint(7, 42));
    form.setFocus();
    QTest::keyClick(&form, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(form.lastKey, quint16(37));
    QVERIFY(errors_.isEmpty());
}

void FormTest::layoutNamingMissingHandlerIsRefused()
{
    // The exception leaves the constructor itself; it does not go to the error reporter.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, ProbeForm(QString(), QStringLiteral("NoSuchHandler")));
}

void FormTest::errorBoxIsModalWithOneOkAndNeverStacks()
{
    platform::TestSeams::setErrorReporter(nullptr); // the real box
    // Filled in while the box is open and checked after it closes. A failed QCOMPARE inside the
    // timer's lambda would only return from the lambda, leaving the box open and the test stuck.
    struct Seen
    {
        int boxes = 0;
        bool secondReported = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString text, title;
        int buttons = 0;
        bool okButton = false;
        Qt::WindowModality modality = Qt::NonModal;
    } seen;
    const auto openBoxes = [] {
        QList<QMessageBox*> boxes;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
                boxes << box;
        return boxes;
    };
    // Queued before the first failure, because the guard() below does not return until the box is
    // closed; the timer fires in the box's own event loop.
    QTimer::singleShot(0, [&] {
        // A failure while the box is up (a timer's handler, say) adds no box.
        seen.secondReported = !platform::ErrorBoundary::guard([] { throw platform::MediaError("Second"); });
        const QList<QMessageBox*> boxes = openBoxes();
        seen.boxes = int(boxes.size());
        if (boxes.isEmpty())
            return;
        QMessageBox* box = boxes.first();
        seen.icon = box->icon();
        seen.text = box->text();
        seen.title = box->windowTitle();
        seen.buttons = int(box->buttons().size());
        seen.okButton = box->button(QMessageBox::Ok) != nullptr;
        seen.modality = box->windowModality();
        // Last, after everything has been read from the box: the click closes it and lets the
        // outer guard() return.
        box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(!platform::ErrorBoundary::guard([] { throw platform::MediaError("Resource not found."); }));

    QCOMPARE(seen.boxes, 1);
    QVERIFY(seen.secondReported);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.text, QStringLiteral("Resource not found."));
    QCOMPARE(seen.title, QStringLiteral("tst_form")); // named after this test's program
    QCOMPARE(seen.buttons, 1);
    QVERIFY(seen.okButton);
    QCOMPARE(seen.modality, Qt::ApplicationModal);
    QVERIFY(openBoxes().isEmpty());
}

void FormTest::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("full stop added") << "No MCI device open"
                                     << "No MCI device open.";
    QTest::newRow("full stop kept") << "Resource not found."
                                    << "Resource not found.";
    // A message that already ends in a dot is left alone, so three dots stay three.
    QTest::newRow("only one") << "Ends with dots..."
                              << "Ends with dots...";
}

// The box's text is the error's message with exactly one full stop at its end,
// whichever handler failed.
void FormTest::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(platform::ErrorBoundary::messageText(message), text);
    // Runs the same message through a real failure, so the reporter must receive what
    // messageText() returns.
    QVERIFY(!platform::ErrorBoundary::guard([&] { throw platform::MediaError(message.toStdString()); }));
    QCOMPARE(errors_, QStringList{text});
}

void FormTest::errorBoxTitle_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/motion-demo"
                           << "motion-demo";
    // The directory goes first, leaving Motion-Demo.bin.old; the cut at the first dot gives
    // Motion-Demo, and lower-casing all but the first letter gives Motion-demo.
    QTest::newRow("up to the first dot") << "/opt/Motion-Demo.bin.old"
                                         << "Motion-demo";
    // The dot in the leading "./" must not count, or the title would be empty.
    QTest::newRow("capitals") << "./PROJECT1.EXE"
                              << "Project1";
}

// The box's title: the executable's file name up to its first dot, every
// letter after the first in lower case.
void FormTest::errorBoxTitle()
{
    QFETCH(QString, executable);
    QFETCH(QString, title);
    QCOMPARE(platform::ErrorBoundary::title(executable), title);
}

QTEST_MAIN(FormTest)
#include "tst_form.moc"
