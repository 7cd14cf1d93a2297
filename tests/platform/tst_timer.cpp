// The timer the windows hold: it raises OnTimer at its interval exactly while
// it is enabled, and enabling it again does not disturb its rhythm. Observed
// only through its ticks, counted against a plain Qt timer running beside it
// (a yardstick), so no test reads the wall clock; the bounds are generous, for
// a loaded machine.

#include "platform/timer.h"

#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// A window holding one timer bound by name to its handler, which counts the
// ticks and, when asked, disables the timer as the seeking handler does on
// arrival.
class Host : public QWidget
{
    Q_OBJECT

public:
    Host() : ticker(new platform::Timer(this))
    {
        ticker->setObjectName(QStringLiteral("Ticker"));
        ticker->setProperty("OnTimer", QStringLiteral("TickerTimer"));
    }

    platform::Timer* ticker;
    int ticks = 0;
    bool disableOnTick = false;

public slots:
    void TickerTimer()
    {
        ++ticks;
        if (disableOnTick)
            ticker->setEnabled(false);
    }
};

// A Qt timer of a known period that counts its own ticks and can act on
// each; waiting for its ticks is waiting for events, not for a time.
class Yardstick
{
public:
    explicit Yardstick(int milliseconds, std::function<void()> onTick = {})
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(milliseconds);
        QObject::connect(&timer_, &QTimer::timeout, [this, onTick = std::move(onTick)] {
            ++ticks_;
            if (onTick)
                onTick();
        });
        timer_.start();
    }

    // Runs the event loop until this many more ticks have passed.
    bool waitFor(int more)
    {
        const int until = ticks_ + more;
        return QTest::qWaitFor([&] { return ticks_ >= until; }, 60000);
    }

private:
    QTimer timer_;
    int ticks_ = 0;
};

using Setup = std::function<void(Host&)>;

} // namespace

Q_DECLARE_METATYPE(Setup)

class TimerTest : public QObject
{
    Q_OBJECT

private slots:
    void ticksAtItsInterval_data();
    void ticksAtItsInterval();
    void enablingAnEnabledTimerKeepsItsRhythm();
    void disabledTimerIsSilentUntilEnabled_data();
    void disabledTimerIsSilentUntilEnabled();
};

void TimerTest::ticksAtItsInterval_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("yardstick");
    QTest::addColumn<int>("yardstickTicks");
    QTest::addColumn<int>("expected");

    // The windows' 100 ms: ten ticks while a 50 ms timer ticks twenty times.
    QTest::newRow("100 ms") << 100 << 50 << 20 << 10;
    QTest::newRow("250 ms") << 250 << 50 << 30 << 6;
}

// A timer without an Enabled setting starts enabled, and ticks at the rate
// its interval gives, relative to a timer of known period.
void TimerTest::ticksAtItsInterval()
{
    QFETCH(int, interval);
    QFETCH(int, yardstick);
    QFETCH(int, yardstickTicks);
    QFETCH(int, expected);

    Host host;
    host.ticker->setInterval(interval);
    Yardstick clock(yardstick);
    host.ticks = 0;
    QVERIFY(clock.waitFor(yardstickTicks));
    const QByteArray seen =
        QByteArray::number(host.ticks) + " ticks, expected about " + QByteArray::number(expected);
    QVERIFY2(host.ticks >= expected / 2 && host.ticks <= expected * 3 / 2, seen);
}

// The walk's "&Go Auto" enables an enabled timer: that must not restart it.
// Enabled again every 30 ms, a 100 ms timer that restarted would never tick.
void TimerTest::enablingAnEnabledTimerKeepsItsRhythm()
{
    Host host;
    host.ticker->setInterval(100);
    Yardstick clock(30, [&] { host.ticker->setEnabled(true); });
    host.ticks = 0;
    QVERIFY(clock.waitFor(40)); // 1.2 s: about twelve ticks
    QVERIFY2(host.ticks >= 5, QByteArray::number(host.ticks));
}

void TimerTest::disabledTimerIsSilentUntilEnabled_data()
{
    QTest::addColumn<Setup>("setup");

    QTest::newRow("disabled before its interval is set, as a layout does") << Setup([](Host& host) {
        host.ticker->setEnabled(false);
        host.ticker->setInterval(100);
    });
    QTest::newRow("disabled after ticking") << Setup([](Host& host) {
        host.ticker->setInterval(100);
        QVERIFY(QTest::qWaitFor([&] { return host.ticks > 0; }, 60000));
        host.ticker->setEnabled(false);
    });
    QTest::newRow("disabled by its own handler") << Setup([](Host& host) {
        host.ticker->setInterval(100);
        host.disableOnTick = true;
        QVERIFY(QTest::qWaitFor([&] { return host.ticks > 0; }, 60000));
        QCOMPARE(host.ticks, 1);
        host.disableOnTick = false;
    });
    QTest::newRow("disabled twice") << Setup([](Host& host) {
        host.ticker->setInterval(100);
        host.ticker->setEnabled(false);
        host.ticker->setEnabled(false);
    });
}

// Stop, and the seek's arrival, disable the timer: no tick may follow, however
// long it waits. Enabled again, it ticks again.
void TimerTest::disabledTimerIsSilentUntilEnabled()
{
    QFETCH(Setup, setup);

    Host host;
    setup(host);
    if (QTest::currentTestFailed())
        return;
    const int ticks = host.ticks;
    Yardstick clock(100);
    QVERIFY(clock.waitFor(5)); // five of its periods
    QCOMPARE(host.ticks, ticks);

    host.ticker->setEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return host.ticks > ticks; }, 60000));
}

QTEST_MAIN(TimerTest)
#include "tst_timer.moc"
