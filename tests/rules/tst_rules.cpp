#include "motion/rules.h"
#include "worked_examples.h"

#include <QStringList>
#include <QtTest>
#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace rules;

namespace {

constexpr FieldSize designField{worked::FieldWidth, worked::FieldHeight};

constexpr Point toPoint(worked::Xy p)
{
    return {p.x, p.y};
}

// "x,y" per stage, a "!" marking a push back, stages separated by spaces.
QString Describe(const std::vector<WalkStage>& stages)
{
    QStringList parts;
    for (const WalkStage& stage : stages)
        parts << QStringLiteral("%1,%2%3").arg(stage.at.x).arg(stage.at.y).arg(stage.pushedBack ? "!" : "");
    return parts.join(QLatin1Char(' '));
}

QString Describe(Point p)
{
    return QStringLiteral("%1,%2").arg(p.x).arg(p.y);
}

// How often a sweep pushed the square back from each wall.
struct WallPushes
{
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// One axis of a tick's stages, from stages[index] (the move, unflagged) up to
// the next unflagged stage: every stage after the move is a push back that
// changes only this axis, comes from beyond a margin and lands exactly on it,
// the low wall before the high one, each wall at most once; the axis ends
// inside the margins. Advances index past the axis's stages, counts the
// pushes, and returns what is broken, or nothing.
QString axisProblem(const std::vector<WalkStage>& stages, std::size_t& index, int Point::*axis,
                    int Point::*other, int extent, int& lowPushes, int& highPushes)
{
    const int low = WalkMargin;
    const int high = extent - WalkMargin;
    bool pushedLow = false;
    bool pushedHigh = false;
    std::size_t i = index + 1;
    for (; i < stages.size() && stages[i].pushedBack; ++i) {
        const Point before = stages[i - 1].at;
        const Point after = stages[i].at;
        if (after.*other != before.*other)
            return QStringLiteral("stage %1 pushed back along the wrong axis").arg(i);
        if (before.*axis < low && after.*axis == low && !pushedLow && !pushedHigh) {
            pushedLow = true;
            ++lowPushes;
        } else if (before.*axis > high && after.*axis == high && !pushedHigh) {
            pushedHigh = true;
            ++highPushes;
        } else {
            return QStringLiteral("stage %1 is not a push back onto a margin").arg(i);
        }
    }
    const int end = stages[i - 1].at.*axis;
    if (low <= high && (end < low || end > high))
        return QStringLiteral("stage %1 ends outside the margins").arg(i - 1);
    index = i;
    return {};
}

// What a walk tick must never break: across first, by the step; its push
// backs; then down from where across ended, by the step; its push backs.
// A stage is flagged (the wall sound) exactly when it is a push back.
QString walkTickProblem(Point from, Step step, FieldSize field, const std::vector<WalkStage>& stages,
                        WallPushes& pushes)
{
    if (stages.size() < 2)
        return QStringLiteral("fewer than two stages");
    if (stages[0].pushedBack || !(stages[0].at == Point{from.x + step.dx, from.y}))
        return QStringLiteral("the first stage is not the move across");
    std::size_t index = 0;
    if (QString problem =
            axisProblem(stages, index, &Point::x, &Point::y, field.width, pushes.left, pushes.right);
        !problem.isEmpty())
        return problem;
    if (index >= stages.size())
        return QStringLiteral("no move down");
    const Point across = stages[index - 1].at;
    if (stages[index].pushedBack || !(stages[index].at == Point{across.x, across.y + step.dy}))
        return QStringLiteral("stage %1 is not the move down from where across ended").arg(index);
    if (QString problem =
            axisProblem(stages, index, &Point::y, &Point::x, field.height, pushes.top, pushes.bottom);
        !problem.isEmpty())
        return problem;
    if (index != stages.size())
        return QStringLiteral("stages after the push backs down");
    return {};
}

} // namespace

class TestRules : public QObject
{
    Q_OBJECT

private slots:
    void generatorDraws_data();
    void generatorDraws();
    void generatorLongRun();
    void firstTicksFromTheCentre();

    void walkStages_data();
    void walkStages();
    void walkSweepKeepsTheSquareInside();

    void keyMove_data();
    void keyMove();
    void keysRepeatedStopAtTheEdge_data();
    void keysRepeatedStopAtTheEdge();

    void seekTick_data();
    void seekTick();
    void seekingAcrossTheField();
};

void TestRules::generatorDraws_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("range");
    QTest::addColumn<quint32>("nextSeed");
    QTest::addColumn<int>("value");

    // The walk's first six draws from the unseeded generator: the steps
    // -25,-24 / 18,-15 / -12,8 of the first three ticks.
    QTest::newRow("first draw") << quint32(0) << 50 << quint32(1) << 0;
    QTest::newRow("second draw") << quint32(1) << 50 << quint32(134775814) << 1;
    QTest::newRow("third draw") << quint32(134775814) << 50 << quint32(3698175007u) << 43;
    QTest::newRow("fourth draw") << quint32(3698175007u) << 50 << quint32(870078620) << 10;
    QTest::newRow("fifth draw") << quint32(870078620) << 50 << quint32(1172187917) << 13;
    QTest::newRow("sixth draw") << quint32(1172187917) << 50 << quint32(2884733762u) << 33;
    QTest::newRow("seed wraps past 2^32") << quint32(0xFFFFFFFFu) << 50 << quint32(4160191484u) << 48;
    QTest::newRow("range 1") << quint32(0x80000000u) << 1 << quint32(2147483649u) << 0;
    QTest::newRow("largest range") << quint32(12345) << 0x7FFFFFFF << quint32(1655067934) << 827533966;
    QTest::newRow("largest range, high seed")
        << quint32(0xFFFFFFFFu) << 0x7FFFFFFF << quint32(4160191484u) << 2080095741;
    QTest::newRow("range 433") << quint32(0xDEADBEEFu) << 433 << quint32(1599076012) << 161;
}

void TestRules::generatorDraws()
{
    QFETCH(quint32, seed);
    QFETCH(int, range);
    QFETCH(quint32, nextSeed);
    QFETCH(int, value);

    WalkRandom random;
    random.WalkSeed = seed;
    QCOMPARE(random.Random(range), value);
    QCOMPARE(random.WalkSeed, nextSeed);
}

// A long run: the same seed after a thousand draws, every value in range,
// and every value of the walk's range drawn.
void TestRules::generatorLongRun()
{
    WalkRandom random;
    QCOMPARE(random.WalkSeed, quint32(0)); // never seeded: every run walks the same way
    std::vector<int> seen(50, 0);
    for (int draw = 0; draw < 1000; ++draw) {
        const int value = random.Random(50);
        QVERIFY2(value >= 0 && value < 50, qPrintable(QString::number(value)));
        ++seen[std::size_t(value)];
    }
    QCOMPARE(random.WalkSeed, quint32(1995684248));
    QVERIFY(std::find(seen.begin(), seen.end(), 0) == seen.end());
}

void TestRules::firstTicksFromTheCentre()
{
    QCOMPARE(Centre(designField), toPoint(worked::Start));

    WalkRandom random;
    Point at = toPoint(worked::Start);
    for (const worked::WalkTick& tick : worked::FirstWalk) {
        const Step step = NextWalkStep(random);
        QCOMPARE(step.dx, tick.dx);
        QCOMPARE(step.dy, tick.dy);
        const std::vector<WalkStage> stages = WalkStages(at, step, designField);
        QCOMPARE(stages.size(), std::size_t(2)); // no wall touched
        at = stages.back().at;
        QCOMPARE(Describe(at), Describe(toPoint(tick.lands)));
    }

    // The first push back: across, down past the top wall, back onto its margin.
    const Step step = NextWalkStep(random);
    QCOMPARE(step.dx, worked::FirstPush.dx);
    QCOMPARE(step.dy, worked::FirstPush.dy);
    const std::vector<WalkStage> stages = WalkStages(at, step, designField);
    QCOMPARE(stages.size(), std::size_t(3));
    QVERIFY(!stages[1].pushedBack && stages[2].pushedBack);
    QCOMPARE(Describe(stages.back().at), Describe(toPoint(worked::FirstPush.lands)));
}

void TestRules::walkStages_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("stages");

    QTest::newRow("inside") << 216 << 116 << -25 << -24 << 433 << 233 << "191,116 191,92";
    QTest::newRow("lands on the left margin") << 20 << 116 << -15 << 0 << 433 << 233 << "5,116 5,116";
    QTest::newRow("past the left wall") << 20 << 116 << -16 << 0 << 433 << 233 << "4,116 5,116! 5,116";
    QTest::newRow("lands on the right margin") << 420 << 116 << 8 << 0 << 433 << 233 << "428,116 428,116";
    QTest::newRow("past the right wall") << 420 << 116 << 9 << 3 << 433 << 233 << "429,116 428,116! 428,119";
    QTest::newRow("past the top wall") << 100 << 10 << 1 << -6 << 433 << 233 << "101,10 101,4 101,5!";
    QTest::newRow("past the bottom wall") << 100 << 220 << -1 << 24 << 433 << 233 << "99,220 99,244 99,228!";
    QTest::newRow("corner: across then down")
        << 8 << 8 << -25 << -25 << 433 << 233 << "-17,8 5,8! 5,-17 5,5!";
    QTest::newRow("far corner") << 425 << 225 << 24 << 24 << 433 << 233
                                << "449,225 428,225! 428,249 428,228!";
    QTest::newRow("start outside, pushed in without a step")
        << -40 << 300 << 0 << 0 << 433 << 233 << "-40,300 5,300! 5,300 5,228!";
    // Narrower than two margins: the low wall pushes first, then the high one.
    QTest::newRow("field 8 wide") << 4 << 50 << 0 << 0 << 8 << 100 << "4,50 5,50! 3,50! 3,50";
}

void TestRules::walkStages()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, stages);

    QCOMPARE(Describe(WalkStages({x, y}, {dx, dy}, {width, height})), stages);
}

// Seeking can leave the square anywhere, even outside the field; from any
// place a walk tick must keep its order and end inside the margins. The
// sweep checks what must never break rather than the arithmetic itself.
void TestRules::walkSweepKeepsTheSquareInside()
{
    const FieldSize fields[] = {designField, {40, 30}, {10, 10}, {11, 200}};
    WalkRandom random;
    random.WalkSeed = 20240611u; // any fixed seed: the sweep is repeatable
    int minStep = 0;
    int maxStep = 0;
    WallPushes pushes;
    for (const FieldSize field : fields) {
        for (int startX = -30; startX <= field.width + 30; startX += 7) {
            for (int startY = -30; startY <= field.height + 30; startY += 11) {
                Point at{startX, startY};
                for (int tick = 0; tick < 30; ++tick) {
                    const Step step = NextWalkStep(random);
                    minStep = std::min({minStep, step.dx, step.dy});
                    maxStep = std::max({maxStep, step.dx, step.dy});
                    const std::vector<WalkStage> stages = WalkStages(at, step, field);
                    const QString problem = walkTickProblem(at, step, field, stages, pushes);
                    QVERIFY2(problem.isEmpty(),
                             qPrintable(QStringLiteral("from %1 by %2,%3 in %4x%5 -> %6: %7")
                                            .arg(Describe(at))
                                            .arg(step.dx)
                                            .arg(step.dy)
                                            .arg(field.width)
                                            .arg(field.height)
                                            .arg(Describe(stages), problem)));
                    at = stages.back().at;
                }
            }
        }
    }
    QCOMPARE(minStep, -25);
    QCOMPARE(maxStep, 24);
    // The sweep reached every wall.
    QVERIFY(pushes.left > 0 && pushes.right > 0 && pushes.top > 0 && pushes.bottom > 0);
}

void TestRules::keyMove_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("toX");
    QTest::addColumn<int>("toY");

    const int moved = KeyOutcome::Moved;
    const int refused = KeyOutcome::Refused;
    QTest::newRow("left") << 216 << 116 << key::Left << moved << 211 << 116;
    QTest::newRow("up") << 216 << 116 << key::Up << moved << 216 << 111;
    QTest::newRow("right") << 216 << 116 << key::Right << moved << 221 << 116;
    QTest::newRow("down") << 216 << 116 << key::Down << moved << 216 << 121;
    QTest::newRow("left from 11") << 11 << 116 << key::Left << moved << 6 << 116;
    QTest::newRow("left from 10") << 10 << 116 << key::Left << refused << 10 << 116;
    QTest::newRow("left from 8") << 8 << 116 << key::Left << refused << 8 << 116;
    QTest::newRow("up from 11") << 216 << 11 << key::Up << moved << 216 << 6;
    QTest::newRow("up from 10") << 216 << 10 << key::Up << refused << 216 << 10;
    QTest::newRow("right from 422") << 422 << 116 << key::Right << moved << 427 << 116;
    QTest::newRow("right from 423") << 423 << 116 << key::Right << refused << 423 << 116;
    QTest::newRow("down from 222") << 216 << 222 << key::Down << moved << 216 << 227;
    QTest::newRow("down from 223") << 216 << 223 << key::Down << refused << 216 << 223;
    QTest::newRow("left at the right edge") << 426 << 116 << key::Left << moved << 421 << 116;
    QTest::newRow("escape") << 30 << 40 << key::Escape << int(KeyOutcome::GiveBack) << 30 << 40;
    QTest::newRow("letter A") << 30 << 40 << 65 << int(KeyOutcome::Ignored) << 30 << 40;
    QTest::newRow("shift") << 30 << 40 << 16 << int(KeyOutcome::Ignored) << 30 << 40;
    QTest::newRow("unmapped key") << 30 << 40 << 0 << int(KeyOutcome::Ignored) << 30 << 40;
    QTest::newRow("home") << 30 << 40 << 36 << int(KeyOutcome::Ignored) << 30 << 40;
    QTest::newRow("page down") << 30 << 40 << 34 << int(KeyOutcome::Ignored) << 30 << 40;
}

void TestRules::keyMove()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, key);
    QFETCH(int, kind);
    QFETCH(int, toX);
    QFETCH(int, toY);

    const KeyOutcome outcome = KeyMove({x, y}, key, designField);
    QCOMPARE(int(outcome.kind), kind);
    QCOMPARE(Describe(outcome.to), Describe(Point{toX, toY}));
}

void TestRules::keysRepeatedStopAtTheEdge_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("moves");
    QTest::addColumn<int>("stopX");
    QTest::addColumn<int>("stopY");

    const auto row = [](const char* name, int key, worked::KeyStop stop) {
        QTest::newRow(name) << key << stop.moves << stop.at.x << stop.at.y;
    };
    row("left", key::Left, worked::LeftStop);
    row("right", key::Right, worked::RightStop);
    row("up", key::Up, worked::UpStop);
    row("down", key::Down, worked::DownStop);
}

// From the start, an arrow held down moves the square step by step and then
// is refused at the edge, again and again.
void TestRules::keysRepeatedStopAtTheEdge()
{
    QFETCH(int, key);
    QFETCH(int, moves);
    QFETCH(int, stopX);
    QFETCH(int, stopY);

    Point at = toPoint(worked::Start);
    int presses = 0;
    KeyOutcome outcome;
    while ((outcome = KeyMove(at, key, designField)).kind == KeyOutcome::Moved) {
        QCOMPARE(std::abs(outcome.to.x - at.x) + std::abs(outcome.to.y - at.y), KeyStep);
        at = outcome.to;
        QVERIFY(++presses < 100);
    }
    QCOMPARE(presses, moves);
    QCOMPARE(int(outcome.kind), int(KeyOutcome::Refused));
    QCOMPARE(Describe(outcome.to), Describe(at));
    QCOMPARE(Describe(at), Describe(Point{stopX, stopY}));
    // Refused again and again: the square stays at the edge.
    QCOMPARE(int(KeyMove(at, key, designField).kind), int(KeyOutcome::Refused));
}

void TestRules::seekTick_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("targetX");
    QTest::addColumn<int>("targetY");
    QTest::addColumn<bool>("arrived");
    QTest::addColumn<int>("toX");
    QTest::addColumn<int>("toY");

    QTest::newRow("right, far") << 216 << 116 << 300 << 116 << false << 221 << 116;
    QTest::newRow("left and up") << 216 << 116 << 100 << 20 << false << 211 << 111;
    QTest::newRow("right and down") << 216 << 116 << 400 << 200 << false << 221 << 121;
    QTest::newRow("on the target") << 216 << 116 << 216 << 116 << true << 216 << 116;
    QTest::newRow("5 off on both axes") << 216 << 116 << 221 << 111 << true << 216 << 116;
    QTest::newRow("6 off across") << 216 << 116 << 222 << 116 << false << 221 << 116;
    QTest::newRow("6 off upwards") << 216 << 116 << 216 << 110 << false << 216 << 111;
    QTest::newRow("x there, y far") << 216 << 116 << 219 << 200 << false << 216 << 121;
    QTest::newRow("y there, x far") << 216 << 116 << 10 << 113 << false << 211 << 116;
    QTest::newRow("target beyond the field") << 6 << 6 << -40 << -1 << false << 1 << 1;
    QTest::newRow("centre beyond the field") << -3 << 240 << 100 << 100 << false << 2 << 235;
}

void TestRules::seekTick()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, targetX);
    QFETCH(int, targetY);
    QFETCH(bool, arrived);
    QFETCH(int, toX);
    QFETCH(int, toY);

    const SeekOutcome outcome = SeekTick({x, y}, {targetX, targetY});
    QCOMPARE(outcome.arrived, arrived);
    QCOMPARE(Describe(outcome.to), Describe(Point{toX, toY}));
}

void TestRules::seekingAcrossTheField()
{
    // From the start to the pressed point: the moving ticks, then the tick
    // that finds the square there and does not move it.
    Point at = toPoint(worked::Start);
    const Point target = toPoint(worked::SeekTarget);
    int moves = 0;
    SeekOutcome outcome;
    while (!(outcome = SeekTick(at, target)).arrived) {
        QVERIFY(!(outcome.to == at));
        at = outcome.to;
        QVERIFY(++moves < 100);
    }
    QCOMPARE(moves, worked::SeekMoves);
    QCOMPARE(Describe(at), Describe(toPoint(worked::SeekArrival)));
    QCOMPARE(Describe(outcome.to), Describe(at));
}

QTEST_APPLESS_MAIN(TestRules)
#include "tst_rules.moc"
