// A seeded random "monkey" run over the real windows on the offscreen
// platform: tens of thousands of clicks, keys, mouse presses, timer ticks,
// switch toggles, (de)activations, close attempts and repaints, with the
// window's invariants checked after every one of them.
//
// MOTION_DEMO_MONKEY_SEED picks the seed (default below) and
// MOTION_DEMO_MONKEY_EVENTS the number of events over all runs. A failure
// names the seed, the run, the event's index and the event, and lists the
// events before it. The event sequence follows from the seed; the few events
// that let the event loop run (real waits, repaints, (de)activation) may see
// a different number of real timer ticks from one machine to another.

#include "media_copy.h"
#include "paint_watch.h"
#include "platform/events.h"
#include "platform/label.h"
#include "platform/paintbox.h"
#include "platform/testseams.h"
#include "platform/timer.h"
#include "sound_server.h"
#include "windows_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <array>
#include <deque>
#include <memory>
#include <random>

namespace {

// Used when the environment variable is unset or isn't an unsigned 32-bit number. A seed of 0 is
// accepted as given.
constexpr quint32 defaultSeed = 20240611;
constexpr int defaultEvents = 30000;

// Label1 must show this text exactly while the four buttons are disabled, and be empty otherwise;
// checkButtonsAndLabel() compares the two.
const QString keyboardHint = QStringLiteral("<Esc> - выход.");
// Colours without an alpha byte. fieldMismatch() masks the alpha off each pixel before it
// compares, so these must stay plain RGB values.
constexpr QRgb navy = 0x000080;
constexpr QRgb red = 0xFF0000;
// Half the side of the 10x10 square. With the centre at 5 the square covers pixels 0 to 9, and
// with the centre at width - 5 it ends on the last pixel, so a centre within this margin keeps the
// square whole.
constexpr int walkMargin = 5;

// The values index the kinds table, the weights in drawKind() and Stats::events. A new kind goes
// before Count, with its row at the same place in the table and a case in drive().
enum class Kind
{
    ClickClose,
    ClickGoAuto,
    ClickStop,
    ClickGoKey,
    ClickSwitch,
    Key,
    AltG,
    MouseField,
    MouseBackground,
    MouseWindow,
    Tick1,
    Tick2,
    RealWait,
    Repaint,
    SwitchBack,
    Deactivate,
    Reactivate,
    CloseAttempt,
    Count
};

constexpr int kindCount = int(Kind::Count);

struct KindInfo
{
    const char* name;
    int weight; // relative; a tick is drawn only while its timer is enabled
};

// Rows stand in the order of Kind; nothing but that order ties a name and weight to its event. The
// weights add up to 990, so a key has 260 chances in 990 while both timers run, and 260 in 540
// when both are off and their 450 drop out.
constexpr std::array<KindInfo, kindCount> kinds{{
    {"click Close", 2},
    {"click Go Auto", 50},
    {"click Stop", 15},
    {"click Go Key", 30},
    {"click Sound switch", 12},
    {"key", 260},
    {"Alt+G", 12},
    {"mouse on field", 60},
    {"mouse on background", 20},
    {"mouse anywhere in window", 15},
    {"Timer1 tick", 300},
    {"Timer2 tick", 150},
    {"real wait", 6},
    {"repaint", 20},
    {"switch back", 20},
    {"deactivate", 8},
    {"reactivate", 8},
    {"close attempt", 2},
}};

// One run: which media files are missing and where the sound switch is put
// back to (opening a sound really opens it through GStreamer, so most of the
// events run with the switch off).
struct RunPlan
{
    // Becomes the name of the test row and appears in failure messages.
    const char* name;
    QStringList removed;
    bool soundOn;
    double share; // of the events over all runs
};

// The plans are static because Monkey keeps only a reference to its plan. The index must lie from
// 0 to planCount - 1, as it isn't checked, and planCount must be changed by hand with the list.
// The shares add up to 1.
const RunPlan& planOf(int index)
{
    static const RunPlan plans[] = {
        {"quiet", {}, false, 0.50},
        {"with sound", {}, true, 0.10},
        {"no wall sound, no bell",
         {QStringLiteral("YOULLREGRETTHAT.WAV"), QStringLiteral("bell.wav")},
         true,
         0.25},
        {"no go-auto sound, no farewell",
         {QStringLiteral("WATCHTHIS.WAV"), QStringLiteral("BYEBYE.WAV")},
         true,
         0.15},
    };
    return plans[index];
}
constexpr int planCount = 4;

quint32 seedFromEnvironment()
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("MOTION_DEMO_MONKEY_SEED").toUInt(&ok);
    return ok ? seed : defaultSeed;
}

// Zero, a negative number or text that isn't a number gives the default, so the run can't be
// emptied by a bad setting.
int eventsFromEnvironment()
{
    bool ok = false;
    const int events = qEnvironmentVariable("MOTION_DEMO_MONKEY_EVENTS").toInt(&ok);
    return ok && events > 0 ? events : defaultEvents;
}

// Qt messages: a warning about an exception, or any critical message, is a
// fault; other warnings are only counted.
QtMessageHandler previousHandler = nullptr;
// Filled by the message handler, which is a plain function and can't reach a Monkey object, hence
// the globals. step() looks at this list after each event, while monkey() takes the difference of
// otherWarnings before and after its run.
QStringList badMessages;
int otherWarnings = 0;

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg ||
        (type == QtWarningMsg && message.contains(QLatin1String("exception"), Qt::CaseInsensitive)))
        badMessages.append(message);
    else if (type == QtWarningMsg)
        ++otherWarnings;
    // Messages are passed on after they have been noted, so they still reach the test log.
    if (previousHandler)
        previousHandler(type, context, message);
}

// Takes what follows the last separator of either kind. For "Media_Files\BYEBYE.WAV" the backslash
// is at index 11, so the name starts at 12. With no separator both searches give -1, and the whole
// text is returned.
QString baseName(const QString& file)
{
    return file.mid(std::max(file.lastIndexOf(QLatin1Char('\\')), file.lastIndexOf(QLatin1Char('/'))) + 1);
}

// Whether the field shows one red 10x10 square centred at (cx, cy), clipped
// at the field's edge, on navy. Empty when it does; else the first wrong pixel.
QString fieldMismatch(QImage picture, int cx, int cy)
{
    // The pixels are read below as 32-bit QRgb values straight from the scan line, so any other
    // layout has to be converted first.
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32)
        picture = picture.convertToFormat(QImage::Format_RGB32);
    // The square spans cx - 5 to cx + 4. A centre at x = 2 gives -3 to 6, which the intersection
    // cuts to 0 to 6, seven pixels wide.
    const QRect square = QRect(cx - 5, cy - 5, 10, 10) & picture.rect();
    // Also catches an empty picture, whose rectangle meets nothing; otherwise the loops below
    // would find no wrong pixel and report a match.
    if (square.isEmpty())
        return QStringLiteral("the square at (%1,%2) lies outside the field").arg(cx).arg(cy);
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        const bool rowHasSquare = y >= square.top() && y <= square.bottom();
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb want = rowHasSquare && x >= square.left() && x <= square.right() ? red : navy;
            const QRgb got = line[x] & 0xFFFFFF;
            if (got != want)
                return QStringLiteral("pixel (%1,%2) is #%3, expected #%4 (square centred at %5,%6)")
                    .arg(x)
                    .arg(y)
                    .arg(got, 6, 16, QLatin1Char('0'))
                    .arg(want, 6, 16, QLatin1Char('0'))
                    .arg(cx)
                    .arg(cy);
        }
    }
    return {};
}

// A key the monkey pressed, and the window as it was just before.
struct PressedKey
{
    // Taken before the key is sent, since the handler may change all of it. A null target means
    // that the current event pressed no key through pressKey().
    Qt::Key key = Qt::Key_unknown;
    QWidget* target = nullptr;
    bool buttonsEnabled = true;
    bool walking = false;
    QPoint at;
};

// After a close the splash waits for the farewell. The first few endings of a
// run are driven until the program ends by itself (the farewell takes a
// second of real time); later ones get a few events and then the user closes
// the splash, which ends the program at once.
constexpr int fullEndingsPerRun = 3;
// Counted in calls of endingStep(): a short ending makes eight of them and then closes the splash.
constexpr int shortEndingEvents = 8;

const QString farewellCue = QStringLiteral("Media_Files\\BYEBYE.WAV");

// Belongs to the whole run, so the figures carry on across the fresh windows made after each
// close. The array starts at zero and is indexed by Kind.
struct Stats
{
    std::array<int, kindCount> events{};
    int keysToWindow = 0;
    int keysToControls = 0;
    int realTicks1 = 0;
    int realTicks2 = 0;
    int closes = 0;
    int endingEvents = 0; // driven after a close, while the farewell plays
    int fullEndings = 0;  // endings driven until the program ended by itself
    int checks = 0;
    QMap<QString, int> errors; // "text (file)" -> count
};

// One run: a fresh pair of windows (again after every close), driven by the
// generator, checked after every event.
class Monkey : public QObject
{
public:
    // The plan is held by reference and must outlive this object. The generator is seeded here
    // once; later windows go on with the same sequence and don't start it again.
    Monkey(const RunPlan& plan, quint32 seed, int events)
        : plan_(plan), seed_(seed), events_(events), random_(seed)
    {
    }

    // The windows go first, while the other members still exist. The reporter and connections made
    // in start() capture this object and write to its figures and failure text.
    ~Monkey() override { windows_.reset(); }

    // Empty on success; else what went wrong, where, and the events before it.
    QString Run()
    {
        // The files are taken away before the first windows are built, so each pair of windows in
        // this run finds the same ones missing.
        for (const QString& name : plan_.removed)
            if (!media_.Remove(name))
                return QStringLiteral("could not remove %1 from the media copy").arg(name);
        if (!start())
            return failure_;
        // Ends after the step that met a violation. step() may replace the windows in between, so
        // nothing here holds on to them.
        for (index_ = 0; index_ < events_ && failure_.isEmpty(); ++index_)
            step();
        return failure_;
    }

    const Stats& Figures() const { return stats_; }

private:
    // ---- windows ---------------------------------------------------------

    bool start()
    {
        // The old pair is destroyed before the new one is built. Assigning alone would construct
        // the second fixture while the first still existed, and both deal with the same Form1 and
        // Form2.
        windows_.reset();
        windows_ = std::make_unique<WindowsFixture>();
        // Cleared with each new pair of windows, so the same error may be shown once more after a
        // close.
        shownThisRun_.clear();
        // Errors still go to the fixture's list; each is also checked here.
        platform::TestSeams::setErrorReporter([this](const platform::ErrorReport& report) {
            (report.shown ? windows_->errors : windows_->quiet).append(report.text);
            onError(report);
        });
        allowedNesting_ = 2; // a click on the splash shows the main window, whose show handler runs
        fieldPaints_ =
            std::make_unique<PaintWatch>(Form1->PaintBox1, [this](const QRegion&) { onFlushed(); });
        // The players belong to the windows, so these connections have to be made again for each
        // new pair. The probe runs at the moment of the signal and so sees how many handlers are
        // active just then.
        connect(Form1->MediaPlayer1, &platform::MediaPlayer::Opened, this,
                [this] { nestingProbe(QStringLiteral("main window's sound opened")); });
        connect(Form1->MediaPlayer1, &platform::MediaPlayer::Played, this,
                [this] { nestingProbe(QStringLiteral("main window's sound played")); });
        connect(Form2->MediaPlayer1, &platform::MediaPlayer::Opened, this, [this] {
            // Only ever shown from a close handler (or the test itself).
            if (platform::TestSeams::runningHandlers() > 2)
                violation(QStringLiteral("the splash's clip opened %1 handlers deep")
                              .arg(platform::TestSeams::runningHandlers()));
        });
        watchTimer(Form1->Timer1, 1);
        watchTimer(Form1->Timer2, 2);
        // Lets eventFilter() count how often the main window is shown, which checkEnding() uses to
        // notice a showing that is already over.
        Form1->installEventFilter(this);

        windows_->ShowSplash();
        QTest::mouseClick(Form2->Panel1, Qt::LeftButton);
        if (!Form1->isVisible() || Form2->isVisible())
            return violation(QStringLiteral("a click on the splash did not bring the main window"));
        if (!QTest::qWaitForWindowExposed(Form1))
            return violation(QStringLiteral("the main window was never exposed"));
        // Exposure doesn't yet mean that the square has been drawn, so the picture is polled for
        // up to ten seconds. qWait() runs the event loop, without which the drawing could not
        // happen.
        QElapsedTimer waited;
        waited.start();
        while (!fieldMismatch(platform::TestSeams::picture(*Form1->PaintBox1), Form1->ObjectX, Form1->ObjectY)
                    .isEmpty()) {
            if (waited.hasExpired(10000))
                return violation(QStringLiteral("the field was never drawn: ") +
                                 fieldMismatch(platform::TestSeams::picture(*Form1->PaintBox1),
                                               Form1->ObjectX, Form1->ObjectY));
            QTest::qWait(5);
        }
        Form1->CheckBox1->setChecked(plan_.soundOn);
        // The click on the splash is over, so from here a sound or a paint may happen at most one
        // handler deep.
        allowedNesting_ = 1;
        return failure_.isEmpty();
    }

    // A platform::Timer tells no one when its own period elapses (TestSeams::tick() is
    // the tests' way in, not a notice), so the real ticks are watched on the
    // QTimer inside it: each must come while the timer is enabled and outside
    // any running handler, and leave the field and centre right.
    void watchTimer(platform::Timer* timer, int which)
    {
        // The QTimer is found as a child object of the platform timer. Should it no longer be one,
        // the run fails here instead of going on without watching the ticks.
        auto* ticks = timer->findChild<QTimer*>();
        if (!ticks) {
            violation(QStringLiteral("Timer%1 has no QTimer inside").arg(which));
            return;
        }
        // The filter sees the timer event before the QTimer emits its signal, and the connection
        // below runs after the handler. Together they bracket one real tick.
        ticks->installEventFilter(this);
        // Connected after the timer's own connection: runs once the tick's handler has returned.
        connect(ticks, &QTimer::timeout, this, [this, which] { afterRealTick(which); });
    }

    // A real tick is about to run its handler.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == Form1 && event->type() == QEvent::Show)
            ++mainShows_;
        // The watched QTimer's parent is the platform timer that owns it. For a timer event sent
        // to something else the cast gives null, and the enabled check is skipped.
        if (event->type() == QEvent::Timer) {
            auto* owner = qobject_cast<platform::Timer*>(watched->parent());
            const int which = owner == Form1->Timer1 ? 1 : 2;
            if (owner && !owner->isEnabled())
                violation(QStringLiteral("Timer%1 ticked while disabled").arg(which));
            if (platform::TestSeams::runningHandlers() != 0)
                violation(QStringLiteral("Timer%1 ticked inside a running handler").arg(which));
            // Remembered just before the handler runs; afterRealTick() compares with it to tell
            // whether this tick ended in an error.
            failuresAtTick_ = failures();
        }
        // Passes the event on. Returning true would swallow the tick, and the handler would not
        // run.
        return QObject::eventFilter(watched, event);
    }

    // Checks the outcome of a tick that came from the event loop. Such ticks can occur inside
    // other events, such as a real wait, so they are checked at once and not left to step().
    void afterRealTick(int which)
    {
        (which == 1 ? stats_.realTicks1 : stats_.realTicks2)++;
        if (failures() != failuresAtTick_)
            return; // the handler ended at its failure: the square stays erased
        if (which == 1)
            checkCentre(QStringLiteral("real Timer1 tick"));
        checkField(QStringLiteral("real Timer%1 tick").arg(which));
    }

    // Called when the field goes to the screen. step() sets the count to zero before each event
    // and examines the picture only if it has risen.
    void onFlushed()
    {
        ++flushes_;
        nestingProbe(QStringLiteral("field drawn"));
    }

    // allowedNesting_ is 2 during start() and 1 afterwards, so a sound that plays two handlers
    // deep passes while the windows open and fails during the random events.
    void nestingProbe(const QString& what)
    {
        ++stats_.checks;
        if (platform::TestSeams::runningHandlers() > allowedNesting_)
            violation(QStringLiteral("%1 with %2 handlers running")
                          .arg(what)
                          .arg(platform::TestSeams::runningHandlers()));
    }

    void onError(const platform::ErrorReport& report)
    {
        // The report carries no file name here, so the file is the one the main window's player
        // names at this moment. The same text for two files counts as two different errors.
        const QString file = Form1 ? Form1->MediaPlayer1->FileName() : QString();
        const QString error = QStringLiteral("%1 (%2)").arg(report.text, baseName(file));
        stats_.errors[error]++;
        // The files stay as they are: each failure is shown once per run.
        ++stats_.checks;
        // The look-up has to come before the insert below, or the first showing would already
        // count as a repeat. Quiet reports are left out of both.
        if (report.shown && shownThisRun_.contains(error))
            violation(QStringLiteral("error \"%1\" shown again").arg(error));
        if (report.shown)
            shownThisRun_.insert(error);
        ++stats_.checks;
        if (report.text.isEmpty() || !report.text.endsWith(QLatin1Char('.')))
            violation(QStringLiteral("error text \"%1\" is empty or does not end with a full stop")
                          .arg(report.text));
        // An error is expected only for a file that the plan removed. Plans that remove nothing
        // therefore allow no error at all.
        if (!plan_.removed.contains(baseName(file)))
            violation(
                QStringLiteral("unexpected error \"%1\" while the player names %2").arg(report.text, file));
    }

    // ---- invariants ------------------------------------------------------

    bool violation(const QString& what)
    {
        // Keeps the first failure, since later ones may just follow from it. The result is false
        // in both cases, so start() can report and give up in one statement.
        if (!failure_.isEmpty())
            return false;
        QString trace;
        for (const QString& line : recent_)
            trace += QStringLiteral("\n    ") + line;
        // The last three texts go into one arg() call, which fills them in together. A percent
        // sign and digit inside one of them is then not taken for another place to fill.
        failure_ = QStringLiteral("seed %1, run \"%2\", event #%3 (%4): %5\n  events before it:%6")
                       .arg(seed_)
                       .arg(QString::fromLatin1(plan_.name))
                       .arg(index_)
                       .arg(current_, what, trace);
        return false;
    }

    // Both limits are included: in a field 300 wide, the centre may be anywhere from 5 to 295.
    void checkCentre(const QString& after)
    {
        ++stats_.checks;
        const int w = Form1->PaintBox1->width();
        const int h = Form1->PaintBox1->height();
        if (Form1->ObjectX < walkMargin || Form1->ObjectX > w - walkMargin || Form1->ObjectY < walkMargin ||
            Form1->ObjectY > h - walkMargin)
            violation(QStringLiteral("after %1 the centre (%2,%3) is outside %4..%5 x %4..%6")
                          .arg(after)
                          .arg(Form1->ObjectX)
                          .arg(Form1->ObjectY)
                          .arg(walkMargin)
                          .arg(w - walkMargin)
                          .arg(h - walkMargin));
    }

    // Compares the picture with the centre as Form1 holds it now, so it fits only after a handler
    // has both moved and redrawn the square. After an error the two may differ, and callers skip
    // it then.
    void checkField(const QString& after)
    {
        ++stats_.checks;
        const QString mismatch =
            fieldMismatch(platform::TestSeams::picture(*Form1->PaintBox1), Form1->ObjectX, Form1->ObjectY);
        if (!mismatch.isEmpty())
            violation(QStringLiteral("after %1 the field is wrong: %2").arg(after, mismatch));
    }

    // Every handler that ended at a failure, shown or not.
    qsizetype failures() const { return windows_->errors.size() + windows_->quiet.size(); }

    // One button stands for all four, which holds because checkButtonsAndLabel() demands that they
    // agree.
    bool buttonsEnabled() const { return Form1->BitBtn1->isEnabled(); }

    void checkButtonsAndLabel()
    {
        ++stats_.checks;
        const bool enabled = Form1->BitBtn1->isEnabled();
        if (Form1->BitBtn2->isEnabled() != enabled || Form1->BitBtn3->isEnabled() != enabled ||
            Form1->BitBtn4->isEnabled() != enabled)
            violation(QStringLiteral("buttons enabled: %1 %2 %3 %4")
                          .arg(Form1->BitBtn1->isEnabled())
                          .arg(Form1->BitBtn2->isEnabled())
                          .arg(Form1->BitBtn3->isEnabled())
                          .arg(Form1->BitBtn4->isEnabled()));
        const QString want = enabled ? QString() : keyboardHint;
        if (Form1->Label1->text() != want)
            violation(QStringLiteral("Label1 reads \"%1\" while the buttons are %2")
                          .arg(Form1->Label1->text(), enabled ? "enabled" : "disabled"));
    }

    // ---- events ------------------------------------------------------------

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    Kind drawKind()
    {
        // The weights are built anew for each event, as the timers may have changed since the last
        // one. A weight of 0 means the kind can't be drawn, which keeps ticks away from a disabled
        // timer.
        std::array<int, kindCount> weights{};
        for (int k = 0; k < kindCount; ++k)
            weights[k] = kinds[k].weight;
        if (!Form1->Timer1->isEnabled())
            weights[int(Kind::Tick1)] = 0;
        if (!Form1->Timer2->isEnabled())
            weights[int(Kind::Tick2)] = 0;
        std::discrete_distribution<int> pick(weights.begin(), weights.end());
        return Kind(pick(random_));
    }

    // The three draws are independent, so about 69 percent of the calls give no modifier (0.85 x
    // 0.9 x 0.9) and some give several at once.
    Qt::KeyboardModifiers drawModifiers()
    {
        Qt::KeyboardModifiers modifiers;
        if (chance(0.15))
            modifiers |= Qt::ShiftModifier;
        if (chance(0.10))
            modifiers |= Qt::ControlModifier;
        if (chance(0.10))
            modifiers |= Qt::AltModifier;
        return modifiers;
    }

    Qt::MouseButton drawButton()
    {
        // The left button stands twice, so it is drawn half the time and the others a quarter
        // each.
        static constexpr Qt::MouseButton buttons[] = {Qt::LeftButton, Qt::LeftButton, Qt::RightButton,
                                                      Qt::MiddleButton};
        return buttons[uniform(0, 3)];
    }

    static QString describe(Qt::KeyboardModifiers modifiers)
    {
        QString text;
        if (modifiers & Qt::ShiftModifier)
            text += QLatin1String("Shift+");
        if (modifiers & Qt::ControlModifier)
            text += QLatin1String("Ctrl+");
        if (modifiers & Qt::AltModifier)
            text += QLatin1String("Alt+");
        return text;
    }

    // Where a key goes: the control with the focus, else the window.
    static QWidget* keyTarget()
    {
        // The application's focus is null or in another window after a deactivation. The key then
        // goes to the control that Form1 itself remembers as focused.
        QWidget* target = QApplication::focusWidget();
        if (!target || target->window() != Form1)
            target = Form1->focusWidget();
        return target ? target : Form1;
    }

    void click(QWidget* control, const char* name)
    {
        // Written before the click, so that a violation raised inside the handler names the
        // control and the state it had when it was clicked.
        current_ += QStringLiteral(" %1 (%2)")
                        .arg(QLatin1String(name), control->isEnabled() ? "enabled" : "disabled");
        QTest::mouseClick(control, Qt::LeftButton);
    }

    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QWidget* target = keyTarget();
        // The state is saved before the key goes out, because checkKey() works out the expected
        // result from the old position and mode.
        lastKey_ = {
            key, target, buttonsEnabled(), Form1->Timer1->isEnabled(), {Form1->ObjectX, Form1->ObjectY}};
        (target == Form1 ? stats_.keysToWindow : stats_.keysToControls)++;
        current_ += QStringLiteral(" %1%2 to %3")
                        .arg(describe(modifiers), QKeySequence(key).toString(),
                             target->objectName().isEmpty() ? QStringLiteral("?") : target->objectName());
        QTest::keyClick(target, key, modifiers);
    }

    Qt::Key drawKey()
    {
        // The limits are running totals: 48 percent arrows, 10 Esc, 5 Return, 3 Enter, 8 Space, 4
        // Tab and 22 letters. The rolls 0 to 47 taken modulo 4 give each arrow exactly 12, so no
        // second draw is needed for them.
        const int roll = uniform(0, 99);
        if (roll < 48) {
            static constexpr Qt::Key arrows[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down};
            return arrows[roll % 4];
        }
        if (roll < 58)
            return Qt::Key_Escape;
        if (roll < 63)
            return Qt::Key_Return;
        if (roll < 66)
            return Qt::Key_Enter;
        if (roll < 74)
            return Qt::Key_Space;
        if (roll < 78)
            return Qt::Key_Tab;
        return Qt::Key(Qt::Key_A + uniform(0, 25));
    }

    QPoint fieldPoint()
    {
        const int w = Form1->PaintBox1->width();
        const int h = Form1->PaintBox1->height();
        // Edges and corners more often than their share.
        const auto coordinate = [this](int extent) {
            // One draw in ten falls in the first seven pixels and one in the last seven, for
            // example 293 to 299 when the extent is 300. The extent must be at least 7, or the
            // lower bound would be negative.
            const int roll = uniform(0, 9);
            if (roll == 0)
                return uniform(0, 6);
            if (roll == 1)
                return uniform(extent - 7, extent - 1);
            return uniform(0, extent - 1);
        };
        // In a braced list the first value is worked out before the second, so x is drawn before
        // y.
        return {coordinate(w), coordinate(h)};
    }

    QPoint backgroundPoint()
    {
        // Draws again until a point has no child control beneath it. The window must have some
        // bare background, or the loop would not end, and the number of draws used depends on the
        // layout.
        for (;;) {
            const QPoint at(uniform(0, Form1->width() - 1), uniform(0, Form1->height() - 1));
            if (!Form1->childAt(at))
                return at;
        }
    }

    void drive(Kind kind)
    {
        // Each case adds its details to current_ before it acts, so a failure during the event can
        // be read from the message. The case decides only what is done; the results are judged in
        // step().
        switch (kind) {
        case Kind::ClickClose:
            click(Form1->BitBtn1, "BitBtn1");
            break;
        case Kind::ClickGoAuto:
            click(Form1->BitBtn2, "BitBtn2");
            break;
        case Kind::ClickStop:
            click(Form1->BitBtn3, "BitBtn3");
            break;
        case Kind::ClickGoKey:
            click(Form1->BitBtn4, "BitBtn4");
            break;
        case Kind::ClickSwitch:
            click(Form1->CheckBox1, "CheckBox1");
            break;
        case Kind::Key:
            pressKey(drawKey(), drawModifiers());
            break;
        case Kind::AltG:
            pressKey(Qt::Key_G, Qt::AltModifier);
            break;
        case Kind::MouseField: {
            const Qt::MouseButton button = drawButton();
            const Qt::KeyboardModifiers modifiers = drawModifiers();
            const QPoint at = fieldPoint();
            current_ += QStringLiteral(" button %1 %2at (%3,%4)")
                            .arg(int(button))
                            .arg(describe(modifiers))
                            .arg(at.x())
                            .arg(at.y());
            QTest::mouseClick(Form1->PaintBox1, button, modifiers, at);
            break;
        }
        case Kind::MouseBackground: {
            const Qt::MouseButton button = drawButton();
            const QPoint at = backgroundPoint();
            current_ += QStringLiteral(" button %1 at (%2,%3)").arg(int(button)).arg(at.x()).arg(at.y());
            QTest::mouseClick(Form1, button, drawModifiers(), at);
            break;
        }
        case Kind::MouseWindow: {
            // Through the window, to whatever control lies under the point.
            const Qt::MouseButton button = drawButton();
            const QPoint at(uniform(0, Form1->width() - 1), uniform(0, Form1->height() - 1));
            QWidget* under = Form1->childAt(at);
            current_ += QStringLiteral(" button %1 at (%2,%3) on %4")
                            .arg(int(button))
                            .arg(at.x())
                            .arg(at.y())
                            .arg(under ? under->objectName() : QStringLiteral("the window"));
            // Sent to the native window and not to a widget, so Qt itself finds the control under
            // the point. Any button may be hit this way, which is why step() looks at the windows'
            // state and not just at the kind.
            QTest::mouseClick(Form1->windowHandle(), button, {}, at);
            break;
        }
        case Kind::Tick1:
            platform::TestSeams::tick(*Form1->Timer1);
            break;
        case Kind::Tick2:
            platform::TestSeams::tick(*Form1->Timer2);
            break;
        case Kind::RealWait: {
            const int ms = uniform(20, 120);
            current_ += QStringLiteral(" %1 ms").arg(ms);
            // Runs the event loop, so enabled timers tick by themselves here and are checked
            // through watchTimer().
            QTest::qWait(ms);
            break;
        }
        case Kind::Repaint:
            // update() only asks for a paint; the event loop has to run for it to be carried out
            // and for flushes_ to rise.
            Form1->PaintBox1->update();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            break;
        case Kind::SwitchBack:
            // Undoes a toggle from an earlier click or key, so the run keeps returning to the
            // sound setting its plan asks for.
            Form1->CheckBox1->setChecked(plan_.soundOn);
            break;
        case Kind::Deactivate:
            // Made on first use and then kept, also across new main windows; endingStep() shares
            // it.
            if (!elsewhere_) {
                elsewhere_ = std::make_unique<QWidget>();
                elsewhere_->setObjectName(QStringLiteral("elsewhere"));
                elsewhere_->resize(60, 40);
            }
            elsewhere_->show();
            elsewhere_->activateWindow();
            QCoreApplication::processEvents();
            break;
        case Kind::Reactivate:
            Form1->activateWindow();
            QCoreApplication::processEvents();
            break;
        case Kind::CloseAttempt:
            Form1->close();
            break;
        // Can't be drawn, as the weights end one place before it. The case completes the switch
        // over the enum.
        case Kind::Count:
            break;
        }
    }

    void step()
    {
        const Kind kind = drawKind();
        current_ = QString::fromLatin1(kinds[int(kind)].name);
        ++stats_.events[int(kind)];

        // What the event changes is found by comparing with these values, so they must be read
        // before drive(). The key is cleared too, or an old one would be checked again after an
        // event that pressed none.
        const qsizetype failuresBefore = failures();
        const qsizetype playedBefore = windows_->played.size();
        const bool enabledBefore = buttonsEnabled();
        flushes_ = 0;
        lastKey_ = {};

        drive(kind);

        // Added after the event because drive() completes the text. Only the last 15 lines are
        // kept for the failure message.
        recent_.push_back(QStringLiteral("#%1 %2").arg(index_).arg(current_));
        if (recent_.size() > 15)
            recent_.pop_front();
        // True if some handler ended in an error during the event. Checks that expect finished
        // work are skipped then, such as those on the picture or the centre.
        const bool failed = failures() != failuresBefore;

        ++stats_.checks;
        if (platform::TestSeams::runningHandlers() != 0)
            violation(QStringLiteral("%1 handlers still running between events")
                          .arg(platform::TestSeams::runningHandlers()));
        ++stats_.checks;
        if (!badMessages.isEmpty())
            violation(QStringLiteral("Qt said: ") + badMessages.join(QLatin1String(" | ")));

        // Tested by visibility, as a close can come from a button, a key, a mouse press or
        // close(). afterClose() may build new windows, so the values saved above and the key's
        // target no longer belong to Form1; the return keeps them from being used.
        if (!Form1->isVisible()) {
            afterClose(playedBefore);
            return;
        }

        if (lastKey_.target && !failed)
            checkKey(lastKey_);

        checkButtonsAndLabel();
        if (kind == Kind::Tick1 && !failed)
            checkCentre(QStringLiteral("the tick"));
        // Any event that drew the square and met no failure leaves the field whole.
        if (flushes_ > 0 && !failed)
            checkField(QStringLiteral("a completed move or paint"));
        // Recognised by the buttons going from enabled to disabled, so it covers Go Key however it
        // was pressed, by mouse, by Alt+G or by another key.
        if (enabledBefore && !buttonsEnabled() && !failed) {
            // "&Go Key" completed: keyboard steering, both timers off, keys reach the window.
            ++stats_.checks;
            if (Form1->Timer1->isEnabled() || Form1->Timer2->isEnabled())
                violation(QStringLiteral("after Go Key a timer is still enabled (Timer1 %1, Timer2 %2)")
                              .arg(Form1->Timer1->isEnabled())
                              .arg(Form1->Timer2->isEnabled()));
            ++stats_.checks;
            // No focused control at all is also accepted, since keyTarget() then sends keys to the
            // window.
            if (Form1->focusWidget() && Form1->focusWidget() != Form1)
                violation(QStringLiteral("after Go Key the focus is on %1, not on the window")
                              .arg(Form1->focusWidget()->objectName()));
        }
        if (kind == Kind::ClickGoKey && enabledBefore) {
            ++stats_.checks;
            // The equality catches both wrong outcomes: failed with the buttons gone (true ==
            // true), and completed with the buttons still there (false == false).
            if (failed == !buttonsEnabled())
                violation(failed ? QStringLiteral("Go Key failed yet took the buttons away")
                                 : QStringLiteral("Go Key completed yet the buttons are still enabled"));
        }
        // Asked for even if the event met an error: Go Auto must start the walk when its sound
        // can't be opened, as in the plan without WATCHTHIS.WAV.
        if (kind == Kind::ClickGoAuto && enabledBefore) {
            ++stats_.checks;
            if (!Form1->Timer1->isEnabled())
                violation(QStringLiteral("Go Auto left Timer1 disabled"));
        }
        if (kind == Kind::ClickStop && enabledBefore) {
            ++stats_.checks;
            if (Form1->Timer1->isEnabled())
                violation(QStringLiteral("Stop left Timer1 enabled"));
        }
    }

    // What a key did, wherever the focus was. In keyboard mode the arrows and
    // Esc steer from any control; with the buttons enabled, Enter on the
    // sound switch presses the first default button, "&Go Auto", however the
    // focus went round the buttons before.
    void checkKey(const PressedKey& key)
    {
        ++stats_.checks;
        // Compared with the place saved before the key, which shows how far this one key moved the
        // square.
        const QPoint now(Form1->ObjectX, Form1->ObjectY);
        const bool steering = !key.buttonsEnabled;
        const bool arrow = key.key == Qt::Key_Left || key.key == Qt::Key_Right || key.key == Qt::Key_Up ||
                           key.key == Qt::Key_Down;
        if (steering && key.key == Qt::Key_Escape && !buttonsEnabled())
            violation(QStringLiteral("Esc in keyboard mode did not give the buttons back"));
        if (steering && arrow) {
            // The expected place comes from the same rule function, given the old centre and the
            // field's size. Any outcome but Moved means that the square must stay where it was.
            // Modifiers aren't considered, so Shift with an arrow has to steer like the arrow
            // alone.
            const rules::KeyOutcome outcome =
                rules::KeyMove({key.at.x(), key.at.y()}, platform::Form::virtualKey(key.key),
                               {Form1->PaintBox1->width(), Form1->PaintBox1->height()});
            const QPoint expected =
                outcome.kind == rules::KeyOutcome::Moved ? QPoint(outcome.to.x, outcome.to.y) : key.at;
            if (now != expected)
                violation(QStringLiteral("an arrow in keyboard mode left the square at (%1,%2), not (%3,%4)")
                              .arg(now.x())
                              .arg(now.y())
                              .arg(expected.x())
                              .arg(expected.y()));
            if (buttonsEnabled())
                violation(QStringLiteral("an arrow in keyboard mode gave the buttons back"));
        }
        const bool enter = key.key == Qt::Key_Return || key.key == Qt::Key_Enter;
        if (enter && key.target == Form1->CheckBox1) {
            // Two things must hold after Enter: Timer1 runs, so Go Auto was pressed, and the
            // buttons are still enabled, so Go Key was not.
            if (key.buttonsEnabled && (!Form1->Timer1->isEnabled() || !buttonsEnabled()))
                violation(QStringLiteral("Enter on the sound switch did not press \"&Go Auto\""));
            // In keyboard mode the key must leave Timer1 as it was, whether it was running or not.
            if (!key.buttonsEnabled && Form1->Timer1->isEnabled() != key.walking)
                violation(
                    QStringLiteral("Enter on the sound switch in keyboard mode pressed a disabled button"));
        }
    }

    // The main window has been closed: the program is ending. Events keep
    // coming - clicks and keys on the splash, waits, (de)activation - and
    // after each of them nothing but the farewell has played, the main window
    // has stayed hidden, its timers stopped, and the splash shows until the
    // program has ended; it ends by itself within the farewell's bound.
    void afterClose(qsizetype playedBefore)
    {
        ++stats_.closes;
        ++stats_.checks;
        // Only the cues added by the closing event. None is fine too, as the sound may be switched
        // off or the farewell missing; otherwise it must be the farewell, once and alone.
        const QStringList atClose = windows_->played.mid(playedBefore);
        if (!atClose.isEmpty() && atClose != QStringList{farewellCue})
            violation(QStringLiteral("closing played %1").arg(atClose.join(QLatin1String(", "))));
        // Taken after the close, so the farewell itself is included and any later growth is a
        // violation.
        const qsizetype played = windows_->played.size();
        const qsizetype opened = windows_->opened.size();
        const int shows = mainShows_;
        const bool full = stats_.fullEndings < fullEndingsPerRun;
        QElapsedTimer ending;
        ending.start();
        // Checks first and then makes one event. In a short ending, events happen for n = 0 to 7;
        // at n = 8 the state is checked once more and the splash is closed.
        for (int n = 0; failure_.isEmpty(); ++n) {
            checkEnding(played, opened, shows);
            if (windows_->programEnded || !failure_.isEmpty())
                break;
            if (!full && n == shortEndingEvents) {
                current_ = QStringLiteral("ending: the user closes the splash");
                Form2->close();
                ++stats_.checks;
                if (!windows_->programEnded)
                    violation(QStringLiteral("closing the splash did not end the program"));
                break;
            }
            // Six seconds are allowed beyond the splash's own bound, so that a slow machine
            // doesn't fail the run.
            if (ending.hasExpired(TForm2::farewellBoundMs + 6000))
                violation(
                    QStringLiteral("the program has not ended %1 ms after the close").arg(ending.elapsed()));
            endingStep(full);
        }
        if (full)
            ++stats_.fullEndings;
        // Gives the next event a new pair of windows. After a violation there is nothing to go on
        // with, and the old pair is left until this object goes.
        if (failure_.isEmpty())
            start();
    }

    void checkEnding(qsizetype played, qsizetype opened, int shows)
    {
        // One for each of the five conditions below. The show count is compared as well as the
        // visibility, so a window that appeared and went again between two checks is still found.
        stats_.checks += 5;
        if (Form1->isVisible() || mainShows_ != shows)
            violation(QStringLiteral("the main window showed again while the program was ending"));
        if (Form1->Timer1->isEnabled() || Form1->Timer2->isEnabled())
            violation(QStringLiteral("a timer of the main window runs while the program is ending"));
        if (windows_->played.size() != played || windows_->opened.size() != opened)
            violation(QStringLiteral("%1 played while the program was ending")
                          .arg(windows_->played.mid(played).join(QLatin1String(", "))));
        // The splash may disappear only together with the end of the program.
        if (!windows_->programEnded && !Form2->isVisible())
            violation(QStringLiteral("the splash is gone but the program has not ended"));
        if (platform::TestSeams::runningHandlers() != 0)
            violation(QStringLiteral("%1 handlers still running while ending")
                          .arg(platform::TestSeams::runningHandlers()));
    }

    // One event while the farewell plays, as a user may make it.
    void endingStep(bool untilTheEnd)
    {
        ++stats_.endingEvents;
        // Shares out of 100: 30 clicks, 30 keys, 10 presses through the event boundary, 22 waits,
        // 4 changes of active window and 4 repaints.
        const int roll = uniform(0, 99);
        if (roll < 30) {
            const QPoint at(uniform(0, Form2->Panel1->width() - 1), uniform(0, Form2->Panel1->height() - 1));
            current_ = QStringLiteral("ending: click on the splash at (%1,%2)").arg(at.x()).arg(at.y());
            QTest::mouseClick(Form2->Panel1, Qt::LeftButton, {}, at);
        } else if (roll < 60) {
            const Qt::Key key = drawKey();
            const Qt::KeyboardModifiers modifiers = drawModifiers();
            QWidget* target = QApplication::focusWidget();
            if (!target || target->window() != Form2)
                target = Form2;
            current_ = QStringLiteral("ending: %1%2 on the splash")
                           .arg(describe(modifiers), QKeySequence(key).toString());
            QTest::keyClick(target, key, modifiers);
        } else if (roll < 70) {
            // Enter or Space on the splash press its panel through this boundary.
            current_ = QStringLiteral("ending: the splash's panel pressed from the keyboard");
            platform::fireEvent(Form2->Panel1, "OnClick");
        } else if (roll < 92) {
            // A short ending waits at most 15 ms at a time, so even eight waits come to 120 ms,
            // well within the farewell's second. A full ending waits longer, to reach the end in
            // fewer steps.
            const int ms = untilTheEnd ? uniform(20, 120) : uniform(1, 15);
            current_ = QStringLiteral("ending: %1 ms pass").arg(ms);
            QTest::qWait(ms);
        } else if (roll < 96) {
            current_ = QStringLiteral("ending: another window active, then the splash");
            if (!elsewhere_)
                elsewhere_ = std::make_unique<QWidget>();
            elsewhere_->show();
            elsewhere_->activateWindow();
            QCoreApplication::processEvents();
            Form2->activateWindow();
            QCoreApplication::processEvents();
        } else {
            current_ = QStringLiteral("ending: the splash repainted");
            Form2->update();
            QCoreApplication::processEvents();
        }
        recent_.push_back(current_);
        if (recent_.size() > 15)
            recent_.pop_front();
    }

    const RunPlan& plan_;
    const quint32 seed_;
    const int events_;
    // The standard fixes this generator's numbers but not how the distributions use them, so
    // repeating a sequence also needs the same standard library.
    std::mt19937 random_;
    MediaCopy media_;
    std::unique_ptr<WindowsFixture> windows_;
    std::unique_ptr<PaintWatch> fieldPaints_; // the field going to the screen
    std::unique_ptr<QWidget> elsewhere_;
    Stats stats_;

    // Stays -1 until the first event, so a failure during the first start-up reads "event #-1
    // (start-up)".
    int index_ = -1;
    QString current_ = QStringLiteral("start-up");
    std::deque<QString> recent_;
    QString failure_;
    int flushes_ = 0;
    int allowedNesting_ = 1;
    qsizetype failuresAtTick_ = 0;
    QSet<QString> shownThisRun_;
    PressedKey lastKey_;
    // Not reset for new windows; afterClose() notes the value and only looks for a change.
    int mainShows_ = 0;
};

} // namespace

// Runs one Monkey per plan and adds up their figures. The message handler is in place from
// initTestCase() to cleanupTestCase(), so it covers each test slot between them.
class MonkeyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void enterOnSwitchPressesGoAuto_data();
    void enterOnSwitchPressesGoAuto();
    void monkey_data();
    void monkey();

private:
    quint32 seed_ = defaultSeed;
    int events_ = defaultEvents;
    int allEvents_ = 0;
    int allChecks_ = 0;
};

void MonkeyTest::initTestCase()
{
    seed_ = seedFromEnvironment();
    events_ = eventsFromEnvironment();
    // The earlier handler is kept so that watchMessages() can pass messages on and
    // cleanupTestCase() can put it back.
    previousHandler = qInstallMessageHandler(watchMessages);
    qInfo("monkey: seed %u, %d events over %d runs", seed_, events_, planCount);
}

void MonkeyTest::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
    qInfo("monkey: %d events, %d invariant checks in all (seed %u)", allEvents_, allChecks_, seed_);
}

// Found by the monkey: Enter on the sound switch must press the first default
// button ("&Go Auto"), however the focus went around the buttons before.
void MonkeyTest::enterOnSwitchPressesGoAuto_data()
{
    QTest::addColumn<QStringList>("focusedBefore");
    QTest::newRow("straight from Close") << QStringList{};
    QTest::newRow("Go Auto held the focus") << QStringList{QStringLiteral("BitBtn2")};
    QTest::newRow("Go Key held the focus") << QStringList{QStringLiteral("BitBtn4")};
}

void MonkeyTest::enterOnSwitchPressesGoAuto()
{
    QFETCH(QStringList, focusedBefore);
    WindowsFixture windows;
    windows.ShowMainWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1)); // focus changes reach the buttons
    Form1->CheckBox1->setChecked(false);
    // Moves the focus over the named buttons as the Tab key would, then on to the switch. With an
    // empty list it goes straight there.
    for (const QString& name : focusedBefore)
        Form1->findChild<QWidget*>(name)->setFocus(Qt::TabFocusReason);
    Form1->CheckBox1->setFocus(Qt::TabFocusReason);

    // The case means something only while both buttons are default buttons, for then Enter has two
    // to choose from.
    QVERIFY(Form1->BitBtn2->isDefaultButton() && Form1->BitBtn4->isDefaultButton());
    QTest::keyClick(Form1->CheckBox1, Qt::Key_Return);
    QVERIFY(Form1->Timer1->isEnabled());
    QVERIFY(Form1->BitBtn4->isEnabled()); // not "&Go Key"
    QCOMPARE(Form1->Label1->text(), QString());
    QVERIFY(windows.errors.isEmpty());
}

void MonkeyTest::monkey_data()
{
    // The row carries the plan's index and not the plan itself, and the same index shifts the seed
    // in monkey().
    QTest::addColumn<int>("plan");
    for (int i = 0; i < planCount; ++i)
        QTest::newRow(planOf(i).name) << i;
}

void MonkeyTest::monkey()
{
    QFETCH(int, plan);
    const RunPlan& run = planOf(plan);
    // With 30000 events the first plan gets 15000 and the third 7500. A very small total would
    // round a share down to 0, so each run makes at least one event.
    const int events = std::max(1, int(events_ * run.share));
    const int warningsBefore = otherWarnings;
    QElapsedTimer clock;
    clock.start();
    // Each plan gets its own sequence by adding its index to the seed. Failure messages show the
    // sum, so to repeat a failure in the third run, set the environment variable to the seed shown
    // minus 2.
    Monkey monkey(run, seed_ + quint32(plan), events);
    const QString failure = monkey.Run();
    const Stats& figures = monkey.Figures();

    int driven = 0;
    QStringList perKind;
    for (int k = 0; k < kindCount; ++k) {
        driven += figures.events[k];
        perKind << QStringLiteral("%1 %2").arg(QLatin1String(kinds[k].name)).arg(figures.events[k]);
    }
    QStringList errors;
    for (auto it = figures.errors.cbegin(); it != figures.errors.cend(); ++it)
        errors << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    // Printed before the verdict below, so a failed run still reports its figures.
    qInfo().noquote()
        << QStringLiteral("run \"%1\" (seed %2): %3 events in %4 s, %5 invariant checks, %6 closes "
                          "with fresh windows, %7 real ticks of Timer1 and %8 of Timer2, keys to the "
                          "window %9 / to controls %10, %11 other Qt warnings, %12 events during %13 endings "
                          "(%14 until the program ended by itself)")
               .arg(QLatin1String(run.name))
               .arg(seed_ + quint32(plan))
               .arg(driven)
               .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
               .arg(figures.checks)
               .arg(figures.closes)
               .arg(figures.realTicks1)
               .arg(figures.realTicks2)
               .arg(figures.keysToWindow)
               .arg(figures.keysToControls)
               .arg(otherWarnings - warningsBefore)
               .arg(figures.endingEvents)
               .arg(figures.closes)
               .arg(figures.fullEndings);
    qInfo().noquote() << "  events:" << perKind.join(QLatin1String(", "));
    qInfo().noquote() << "  errors:"
                      << (errors.isEmpty() ? QStringLiteral("none") : errors.join(QLatin1String(", ")));
    // Added before the checks, which leave the function on failure, so the totals at the end
    // include failed runs.
    allEvents_ += driven;
    allChecks_ += figures.checks;

    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The failure paths were driven where files were missing.
    if (!run.removed.isEmpty())
        QVERIFY2(!figures.errors.isEmpty(), "no cue failed although media files were missing");
}

MOTION_DEMO_TEST_MAIN(MonkeyTest)
#include "tst_monkey.moc"
