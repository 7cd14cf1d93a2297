// The media work's threads and the completions the GUI thread waits on,
// without GStreamer: jobs that block on a gate stand for a state change stuck
// on a sound server that does not answer. Every wait here is for an event,
// with a generous bound; a test that leaves a job blocked opens its gate on
// every path, so that no thread outlives its test blocked.

#include "platform/latch.h"
#include "platform/media/mediaerror.h"
#include "platform/media/workers.h"

#include <QScopeGuard>
#include <QTest>
#include <future>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <typeinfo>
#include <vector>

using platform::Completion;
using platform::Deadline;
using platform::Workers;
using namespace std::chrono_literals;

namespace {

// Long enough for any event on a loaded machine; a test that fails waits
// this long at most.
constexpr auto kBound = 10s;

Deadline in(std::chrono::milliseconds span)
{
    return std::chrono::steady_clock::now() + span;
}

// A job that blocks until the gate is opened, and says when it has started.
// The job holds what it uses: a test may end, and its gate go, while the job
// is still on its way out.
struct Gate
{
    std::once_flag once;
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();
    std::shared_ptr<std::promise<void>> entered = std::make_shared<std::promise<void>>();
    std::future<void> started = entered->get_future();

    Workers::Job job()
    {
        return [entered = entered, open = open] {
            entered->set_value();
            open.wait();
        };
    }
    bool hasStarted() { return started.wait_for(kBound) == std::future_status::ready; }
    void release()
    {
        std::call_once(once, [this] { opened.set_value(); });
    }
};

// Posts a job that finishes the returned completion.
std::shared_ptr<Completion> Mark(Workers& workers, const std::shared_ptr<Workers::Lane>& lane)
{
    auto done = std::make_shared<Completion>();
    workers.post(lane, [done] { done->finish(); });
    return done;
}

bool Finishes(const Completion& done)
{
    return done.waitUntil(in(kBound)) == Completion::Wait::Done;
}

enum class Failure
{
    Media,
    SoundOutput,
    Timeout,
    Logic, // not a media failure: a fault of the program's own
};

[[noreturn]] void Throw(Failure failure, const std::string& message)
{
    switch (failure) {
    case Failure::Media:
        throw platform::MediaError(message);
    case Failure::SoundOutput:
        throw platform::SoundOutputError(message);
    case Failure::Timeout:
        throw platform::TimeoutError(message);
    case Failure::Logic:
        throw std::logic_error(message);
    }
    throw std::invalid_argument("no such failure");
}

} // namespace

class TestWorkers : public QObject
{
    Q_OBJECT

private slots:
    void laneRunsItsJobsInOrder();
    void stuckLaneHoldsUpNoOther();
    void heldUpUntilCaughtUp();
    void drain_data();
    void drain();
    void idleThreadRunsTheNextLane();
    void capturesGoOnTheWorkerBeforeDrainReturns();
    void stuckJobOutlivesItsWorkers();
    void failureReachesTheWaiter_data();
    void failureReachesTheWaiter();
    void waitEnds_data();
    void waitEnds();
};

// Two lanes, their jobs interleaved as they are posted: each lane's own run
// in its order.
void TestWorkers::laneRunsItsJobsInOrder()
{
    Workers workers;
    const auto first = workers.newLane();
    const auto second = workers.newLane();
    std::mutex mutex;
    std::vector<int> ranFirst, ranSecond;
    for (int i = 0; i < 50; ++i) {
        workers.post(first, [&, i] {
            const std::lock_guard lock(mutex);
            ranFirst.push_back(i);
        });
        workers.post(second, [&, i] {
            const std::lock_guard lock(mutex);
            ranSecond.push_back(i);
        });
    }
    QVERIFY(workers.drain(in(kBound), nullptr, 0ms));
    std::vector<int> expected(50);
    std::iota(expected.begin(), expected.end(), 0);
    QCOMPARE(ranFirst, expected);
    QCOMPARE(ranSecond, expected);
}

// A job stuck in one lane holds up that lane's later jobs, and no other
// lane's: several lanes stuck at once still leave a free lane running.
void TestWorkers::stuckLaneHoldsUpNoOther()
{
    Workers workers;
    Gate gates[3];
    const auto released = qScopeGuard([&] {
        for (Gate& gate : gates)
            gate.release();
    });
    std::vector<std::shared_ptr<Completion>> behind;
    for (Gate& gate : gates) {
        const auto lane = workers.newLane();
        workers.post(lane, gate.job());
        QVERIFY(gate.hasStarted());
        behind.push_back(Mark(workers, lane));
    }
    QVERIFY(Finishes(*Mark(workers, workers.newLane())));
    for (const auto& done : behind)
        QVERIFY(!done->isDone());

    gates[0].release();
    QVERIFY(Finishes(*behind[0]));
    QVERIFY(!behind[1]->isDone());
}

// A lane given up on is held up (and counted) until it has run every job
// posted to it; giving up on an idle lane holds nothing up.
void TestWorkers::heldUpUntilCaughtUp()
{
    Workers workers;
    const auto heldUp = workers.heldUpLanes();
    const auto idle = workers.newLane();
    QVERIFY(Finishes(*Mark(workers, idle)));
    QVERIFY(workers.drain(in(kBound), nullptr, 0ms));
    workers.giveUpOn(idle);
    QVERIFY(!workers.isHeldUp(idle));
    QCOMPARE(heldUp->load(), 0);

    Gate stuck, tearDown;
    const auto released = qScopeGuard([&] {
        stuck.release();
        tearDown.release();
    });
    const auto lane = workers.newLane();
    workers.post(lane, stuck.job());
    workers.post(lane, tearDown.job());
    QVERIFY(stuck.hasStarted());
    workers.giveUpOn(lane);
    QVERIFY(workers.isHeldUp(lane));
    QCOMPARE(heldUp->load(), 1);

    stuck.release();
    QVERIFY(tearDown.hasStarted());
    QVERIFY(workers.isHeldUp(lane));
    QCOMPARE(heldUp->load(), 1);

    // drain() does not wait for a held-up lane: wait for the lane itself.
    tearDown.release();
    QTRY_VERIFY_WITH_TIMEOUT(!workers.isHeldUp(lane), 10000);
    QCOMPARE(heldUp->load(), 0);
}

void TestWorkers::drain_data()
{
    QTest::addColumn<bool>("stuck");
    QTest::addColumn<bool>("givenUp");
    QTest::addColumn<bool>("aborted");
    QTest::addColumn<bool>("allDone");
    QTest::addColumn<int>("deadlineMs");

    QTest::newRow("all done") << false << false << false << true << 10000;
    QTest::newRow("a stuck lane: until the deadline") << true << false << false << false << 300;
    QTest::newRow("a stuck lane given up on") << true << true << false << true << 60000;
    QTest::newRow("latch raised: the short bound") << true << false << true << false << 60000;
}

// drain() waits for every lane but those given up on, at most until its
// deadline, or its short bound once the latch is raised.
void TestWorkers::drain()
{
    QFETCH(bool, stuck);
    QFETCH(bool, givenUp);
    QFETCH(bool, aborted);
    QFETCH(bool, allDone);
    QFETCH(int, deadlineMs);

    Workers workers;
    Gate gate;
    const auto released = qScopeGuard([&] { gate.release(); });
    // A job that takes a while, so that a drain that does not wait for it
    // returns before it is done.
    auto done = std::make_shared<Completion>();
    workers.post(workers.newLane(), [done] {
        std::this_thread::sleep_for(100ms);
        done->finish();
    });
    if (stuck) {
        const auto lane = workers.newLane();
        workers.post(lane, gate.job());
        QVERIFY(gate.hasStarted());
        if (givenUp)
            workers.giveUpOn(lane);
    }
    platform::Latch ending;
    if (aborted)
        ending.raise();

    const auto start = std::chrono::steady_clock::now();
    const Deadline deadline = start + std::chrono::milliseconds(deadlineMs);
    QCOMPARE(workers.drain(deadline, &ending, 100ms), allDone);
    const auto took = std::chrono::steady_clock::now() - start;
    if (allDone)
        QVERIFY(done->isDone());
    if (!allDone && !aborted)
        QVERIFY(took >= std::chrono::milliseconds(deadlineMs));
    if (deadlineMs > 10000)
        QVERIFY(took < kBound);
}

// A thread that has run out of work runs the next lane that has some: lanes
// that take turns (as the files a player keeps open do) do not each cost a
// thread.
void TestWorkers::idleThreadRunsTheNextLane()
{
    Workers workers;
    std::vector<std::shared_ptr<Workers::Lane>> lanes;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 10; ++i) {
        lanes.push_back(workers.newLane());
        workers.post(lanes.back(), [&threads] { threads.insert(std::this_thread::get_id()); });
        QVERIFY(workers.drain(in(kBound), nullptr, 0ms));
    }
    QCOMPARE(threads.size(), std::size_t(1));
}

// What a job holds (a pipeline) is let go on the thread that ran it, before
// drain() reports the lane done.
void TestWorkers::capturesGoOnTheWorkerBeforeDrainReturns()
{
    struct Held
    {
        explicit Held(std::thread::id* releasedOn) : releasedOn(releasedOn) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { *releasedOn = std::this_thread::get_id(); }
        std::thread::id* const releasedOn;
    };
    Workers workers;
    std::thread::id ranOn, releasedOn;
    // Held by the job alone.
    workers.post(workers.newLane(), [&ranOn, held = std::make_shared<Held>(&releasedOn)] {
        ranOn = std::this_thread::get_id();
    });
    QVERIFY(workers.drain(in(kBound), nullptr, 0ms));
    QCOMPARE(releasedOn, ranOn);
    QVERIFY(ranOn != std::this_thread::get_id());
}

// The workers may go while a job is stuck (the program ends with the sound
// server stopped): the job, and the rest of its lane, finish later on their
// own, and the count of held-up lanes stays readable.
void TestWorkers::stuckJobOutlivesItsWorkers()
{
    Gate gate;
    const auto released = qScopeGuard([&] { gate.release(); });
    auto done = std::make_shared<Completion>();
    std::shared_ptr<const std::atomic<int>> heldUp;
    {
        Workers workers;
        heldUp = workers.heldUpLanes();
        const auto lane = workers.newLane();
        workers.post(lane, gate.job());
        workers.post(lane, [done] { done->finish(); });
        QVERIFY(gate.hasStarted());
        workers.giveUpOn(lane);
        QVERIFY(workers.drain(in(kBound), nullptr, 0ms));
    }
    QCOMPARE(heldUp->load(), 1);
    gate.release();
    QVERIFY(Finishes(*done));
    QTRY_COMPARE_WITH_TIMEOUT(heldUp->load(), 0, 10000);
}

void TestWorkers::failureReachesTheWaiter_data()
{
    QTest::addColumn<Failure>("thrown");
    QTest::addColumn<Failure>("met");

    QTest::newRow("media") << Failure::Media << Failure::Media;
    QTest::newRow("sound output") << Failure::SoundOutput << Failure::SoundOutput;
    QTest::newRow("timeout") << Failure::Timeout << Failure::Timeout;
    QTest::newRow("not a media failure") << Failure::Logic << Failure::Media;
}

// The waiter meets the job's failure with its text, as the media failure it
// was (a failure of another kind as a plain media failure), as often as it
// asks, while the worker goes on with its lane.
void TestWorkers::failureReachesTheWaiter()
{
    QFETCH(Failure, thrown);
    QFETCH(Failure, met);

    Workers workers;
    auto done = std::make_shared<Completion>();
    const std::string text = "Failed: \"звук.wav\"";
    workers.post(workers.newLane(), [done, thrown, text] {
        try {
            Throw(thrown, text);
        } catch (...) {
            done->finish(std::current_exception());
        }
    });
    QVERIFY(Finishes(*done));
    for (int twice = 0; twice < 2; ++twice) {
        try {
            done->rethrowFailure();
            QFAIL("no failure");
        } catch (const std::exception& error) {
            QCOMPARE(std::string(error.what()), text);
            try {
                Throw(met, text);
            } catch (const std::exception& expected) {
                QCOMPARE(typeid(error).name(), typeid(expected).name());
            }
        }
    }

    const auto fine = Mark(workers, workers.newLane());
    QVERIFY(Finishes(*fine));
    fine->rethrowFailure();
}

void TestWorkers::waitEnds_data()
{
    QTest::addColumn<bool>("finished");
    QTest::addColumn<bool>("raised");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<Completion::Wait>("wait");

    QTest::newRow("done") << true << false << 60000 << Completion::Wait::Done;
    QTest::newRow("done before the latch") << true << true << 60000 << Completion::Wait::Done;
    QTest::newRow("timed out") << false << false << 200 << Completion::Wait::TimedOut;
    QTest::newRow("latch raised") << false << true << 60000 << Completion::Wait::Aborted;
}

// A wait ends at the first of: the job done (on another thread), the
// deadline, the latch raised (from another thread, as by a signal).
void TestWorkers::waitEnds()
{
    QFETCH(bool, finished);
    QFETCH(bool, raised);
    QFETCH(int, deadlineMs);
    QFETCH(Completion::Wait, wait);

    Completion done;
    platform::Latch ending;
    std::thread other([&] {
        if (finished)
            done.finish();
        if (raised)
            ending.raise();
    });
    const auto joined = qScopeGuard([&] { other.join(); });
    const auto start = std::chrono::steady_clock::now();
    if (finished)
        QVERIFY(Finishes(done)); // so that the latch comes second
    QCOMPARE(done.waitUntil(start + std::chrono::milliseconds(deadlineMs), &ending), wait);
    const auto took = std::chrono::steady_clock::now() - start;
    if (wait == Completion::Wait::TimedOut)
        QVERIFY(took >= std::chrono::milliseconds(deadlineMs));
    else
        QVERIFY(took < kBound);
}

QTEST_GUILESS_MAIN(TestWorkers)
#include "tst_workers.moc"
