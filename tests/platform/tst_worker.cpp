// The media threads and the completions the GUI thread waits on: a wait
// ends with the job's own failure (of the same kind it was thrown as), with
// the time-out text when the job is not done in time, or at once with
// InterruptedError once the termination latch is raised; jobs posted to one
// thread run in order, and a job stuck on one thread neither holds up
// another thread nor the program's last drain beyond its bound; a drain
// whose threads all finish returns once they have ended, their exit
// included. The bounds the tests assert are generous, for a loaded machine.

#include "platform/latch.h"
#include "platform/media/worker.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::Completion;
using platform::Deadline;
using platform::Workers;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::function<void(Completion&)>)

namespace {

Deadline In(std::chrono::milliseconds span)
{
    return std::chrono::steady_clock::now() + span;
}

const QString kTimeoutText = QStringLiteral("Timed out opening \"x.wav\".");

// What a wait threw: the kind ("none", "media", "timeout", "interrupted")
// and the text.
struct Outcome
{
    QString kind;
    QString text;
};

Outcome WaitOn(const Completion& done, Deadline deadline, const platform::Latch* ending = nullptr)
{
    try {
        done.wait(deadline, ending, kTimeoutText);
        return {QStringLiteral("none"), {}};
    } catch (const platform::InterruptedError& error) {
        return {QStringLiteral("interrupted"), QString::fromUtf8(error.what())};
    } catch (const platform::TimeoutError& error) {
        return {QStringLiteral("timeout"), QString::fromUtf8(error.what())};
    } catch (const platform::MediaError& error) {
        return {QStringLiteral("media"), QString::fromUtf8(error.what())};
    }
}

// A job that blocks until released, as one stuck on a stopped sound server.
struct Gate
{
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<bool> passed{false};

    std::function<void()> job()
    {
        return [this, opened = opened] {
            opened.wait();
            passed = true;
        };
    }
};

// Outlives its job: destroyed as its thread exits, after the thread has
// told the drain it is done, as GLib's and GStreamer's thread-local data
// are. It takes its time, unless released first.
struct SlowExit
{
    std::shared_future<void> released;
    ~SlowExit() { released.wait_for(500ms); }
};

bool ThreadRuns(pid_t thread)
{
    return QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(thread));
}

} // namespace

class WorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void completionTellsHowTheJobEnded_data();
    void completionTellsHowTheJobEnded();
    void completionFinishedOnAnotherThreadWakesTheWait();
    void completionWaitRunsOutAtItsDeadline();
    void raisedLatchEndsTheWait_data();
    void raisedLatchEndsTheWait();

    void jobsOfOneThreadRunInOrder();
    void stuckThreadHoldsUpNoOther();
    void drainWaitsForTheThreadsToFinish();
    void drainWaitsForTheThreadsToEnd();
    void drainLeavesAStuckThreadBehind_data();
    void drainLeavesAStuckThreadBehind();
};

void WorkerTest::completionTellsHowTheJobEnded_data()
{
    QTest::addColumn<std::function<void(Completion&)>>("settle");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    using Settle = std::function<void(Completion&)>;
    QTest::newRow("done") << Settle([](Completion& done) { done.finish(); }) << QStringLiteral("none")
                          << QString();
    QTest::newRow("file's own failure")
        << Settle([](Completion& done) { done.fail(platform::MediaError("Resource not found.")); })
        << QStringLiteral("media") << QStringLiteral("Resource not found.");
    // The job's own bound ran out: its text, not the waiter's.
    QTest::newRow("job timed out") << Settle([](Completion& done) {
        done.fail(platform::TimeoutError("Timed out opening \"y.wav\"."));
    }) << QStringLiteral("timeout") << QStringLiteral("Timed out opening \"y.wav\".");
}

// The failure crosses to the waiter as the kind it was thrown as, since the
// service treats each kind differently (a file's own failure is remembered,
// the others are not).
void WorkerTest::completionTellsHowTheJobEnded()
{
    QFETCH(std::function<void(Completion&)>, settle);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    Completion done;
    QVERIFY(!done.isDone());
    settle(done);
    QVERIFY(done.isDone());
    const Outcome outcome = WaitOn(done, In(60s));
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.text, text);
    // Waited for again, it says the same.
    QCOMPARE(WaitOn(done, In(60s)).kind, kind);
}

void WorkerTest::completionFinishedOnAnotherThreadWakesTheWait()
{
    Workers workers;
    auto thread = workers.newThread();
    Gate gate;
    auto done = std::make_shared<Completion>();
    thread->post(gate.job());
    thread->post([done] { done->fail(platform::MediaError("lost")); });
    gate.open.set_value();
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = WaitOn(*done, In(60s));
    QCOMPARE(outcome.kind, QStringLiteral("media"));
    QCOMPARE(outcome.text, QStringLiteral("lost"));
    QVERIFY2(clock.elapsed() < 30000, "the wait was not woken by the job's end");
}

void WorkerTest::completionWaitRunsOutAtItsDeadline()
{
    Completion never;
    const Outcome outcome = WaitOn(never, In(50ms));
    QCOMPARE(outcome.kind, QStringLiteral("timeout"));
    QCOMPARE(outcome.text, kTimeoutText);
    // A deadline already passed: the same, at once.
    QCOMPARE(WaitOn(never, In(-1s)).kind, QStringLiteral("timeout"));
    // Settled after a wait ran out, it is read as it ended.
    never.finish();
    QCOMPARE(WaitOn(never, In(-1s)).kind, QStringLiteral("none"));
}

void WorkerTest::raisedLatchEndsTheWait_data()
{
    QTest::addColumn<bool>("raisedBefore"); // else raised by another thread while it waits
    QTest::newRow("raised before the wait") << true;
    QTest::newRow("raised while it waits") << false;
}

void WorkerTest::raisedLatchEndsTheWait()
{
    QFETCH(bool, raisedBefore);
    platform::Latch ending;
    Completion never;
    if (raisedBefore)
        ending.raise();
    // Raised as a signal handler would, from elsewhere, once the wait is on.
    std::thread raiser([&] {
        if (!raisedBefore)
            ending.raise();
    });
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = WaitOn(never, In(120s), &ending);
    raiser.join();
    QCOMPARE(outcome.kind, QStringLiteral("interrupted"));
    QVERIFY2(clock.elapsed() < 60000, "the latch did not end the wait");
    // A job that is done is not a wait: its outcome wins over the latch.
    never.finish();
    QCOMPARE(WaitOn(never, In(120s), &ending).kind, QStringLiteral("none"));
}

void WorkerTest::jobsOfOneThreadRunInOrder()
{
    Workers workers;
    std::mutex mutex;
    std::vector<int> order;
    {
        auto thread = workers.newThread();
        for (int i = 0; i < 200; ++i)
            thread->post([&, i] {
                const std::lock_guard lock(mutex);
                order.push_back(i);
            });
        // Destroyed at once: what was posted still runs.
    }
    workers.drain(60s, nullptr, 60s);
    const std::lock_guard lock(mutex);
    QCOMPARE(int(order.size()), 200);
    for (int i = 0; i < 200; ++i)
        QCOMPARE(order[size_t(i)], i);
}

// A job stuck (in a file that never answers) holds up its own thread: a job
// of another thread runs and finishes meanwhile.
void WorkerTest::stuckThreadHoldsUpNoOther()
{
    Workers workers;
    Gate gate;
    auto stuck = workers.newThread();
    auto other = workers.newThread();
    auto behind = std::make_shared<Completion>();
    auto beside = std::make_shared<Completion>();
    stuck->post(gate.job());
    stuck->post([behind] { behind->finish(); });
    other->post([beside] { beside->finish(); });
    QCOMPARE(WaitOn(*beside, In(60s)).kind, QStringLiteral("none"));
    QVERIFY(!behind->isDone());
    gate.open.set_value();
    QCOMPARE(WaitOn(*behind, In(60s)).kind, QStringLiteral("none"));
}

void WorkerTest::drainWaitsForTheThreadsToFinish()
{
    Workers workers;
    Gate gate;
    auto thread = workers.newThread();
    thread->post(gate.job());
    thread.reset();
    // Released from elsewhere while the drain waits: the drain ends then,
    // long before its bound.
    std::thread releaser([&] { gate.open.set_value(); });
    QElapsedTimer clock;
    clock.start();
    workers.drain(120s, nullptr, 120s);
    releaser.join();
    QVERIFY(gate.passed);
    QVERIFY2(clock.elapsed() < 60000, "the drain waited out its bound");
}

// Finished with its jobs, a thread still has its exit to run: the drain
// returns once that is over too, so none of it runs while the process tears
// itself down.
void WorkerTest::drainWaitsForTheThreadsToEnd()
{
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<pid_t> id{0};
    Workers workers;
    auto thread = workers.newThread();
    thread->post([&id, released] {
        thread_local std::optional<SlowExit> exit;
        exit.emplace(SlowExit{released});
        id = gettid();
    });
    thread.reset();
    workers.drain(120s, nullptr, 120s);
    const bool stillRuns = ThreadRuns(id);
    release.set_value();
    QVERIFY2(!stillRuns, "the drain returned while a thread was still on its way out");
}

void WorkerTest::drainLeavesAStuckThreadBehind_data()
{
    QTest::addColumn<int>("boundMs");
    QTest::addColumn<bool>("ending"); // the latch raised: the ending bound instead
    QTest::newRow("its bound") << 200 << false;
    QTest::newRow("ending: the shorter bound") << 120000 << true;
}

// The program's last drain: a thread still stuck once the bound has passed
// is left behind, holding its job, and the program goes on to its end.
void WorkerTest::drainLeavesAStuckThreadBehind()
{
    QFETCH(int, boundMs);
    QFETCH(bool, ending);
    auto gate = std::make_shared<Gate>();
    // Released on every path, so the thread left behind ends with the test.
    const auto release = qScopeGuard([gate] { gate->open.set_value(); });
    platform::Latch latch;
    if (ending)
        latch.raise();
    QElapsedTimer clock;
    {
        Workers workers;
        auto thread = workers.newThread();
        thread->post([gate] { gate->job()(); });
        clock.start();
        workers.drain(std::chrono::milliseconds(boundMs), &latch, 100ms);
    }
    QVERIFY2(clock.elapsed() < 60000, "the drain waited for the stuck thread");
    QVERIFY(!gate->passed);
}

QTEST_MAIN(WorkerTest)
#include "tst_worker.moc"
