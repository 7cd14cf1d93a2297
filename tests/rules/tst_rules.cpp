#include "motion/rules.h"

#include <QStringList>
#include <QtTest>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace rules;

namespace {

constexpr FieldSize designField{433, 233};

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

} // namespace

class TestRules : public QObject
{
    Q_OBJECT

private slots:
    void generatorFollowsItsRecurrence_data();
    void generatorFollowsItsRecurrence();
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

void TestRules::generatorFollowsItsRecurrence_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("range");

    QTest::newRow("unseeded, range 50") << quint32(0) << 50;
    QTest::newRow("seed wraps past 2^32") << quint32(0xFFFFFFFFu) << 50;
    QTest::newRow("high seed, range 1") << quint32(0x80000000u) << 1;
    QTest::newRow("large range") << quint32(12345) << 0x7FFFFFFF;
    QTest::newRow("range 433") << quint32(0xDEADBEEFu) << 433;
}

void TestRules::generatorFollowsItsRecurrence()
{
    QFETCH(quint32, seed);
    QFETCH(int, range);

    WalkRandom random;
    random.WalkSeed = seed;
    std::uint64_t expectedSeed = seed;
    for (int draw = 0; draw < 200; ++draw) {
        expectedSeed = (expectedSeed * 134775813u + 1u) % (std::uint64_t(1) << 32);
        const int expectedValue = int((expectedSeed * std::uint64_t(range)) >> 32);
        const int value = random.Random(range);
        QCOMPARE(random.WalkSeed, quint32(expectedSeed));
        QCOMPARE(value, expectedValue);
        QVERIFY2(value >= 0 && value < range, qPrintable(QString::number(value)));
    }
}

void TestRules::firstTicksFromTheCentre()
{
    QCOMPARE(Centre(designField), (Point{216, 116}));

    WalkRandom random;
    QCOMPARE(random.WalkSeed, quint32(0));
    const Step expectedSteps[] = {{-25, -24}, {18, -15}, {-12, 8}};
    const Point expectedLandings[] = {{191, 92}, {209, 77}, {197, 85}};
    Point at = Centre(designField);
    for (int tick = 0; tick < 3; ++tick) {
        const Step step = NextWalkStep(random);
        QCOMPARE(step.dx, expectedSteps[tick].dx);
        QCOMPARE(step.dy, expectedSteps[tick].dy);
        const std::vector<WalkStage> stages = WalkStages(at, step, designField);
        QCOMPARE(stages.size(), std::size_t(2)); // no wall touched near the centre
        at = stages.back().at;
        QCOMPARE(Describe(at), Describe(expectedLandings[tick]));
    }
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
// place a walk tick ends inside the margins, pushing back once per wall passed.
void TestRules::walkSweepKeepsTheSquareInside()
{
    const FieldSize fields[] = {designField, {40, 30}, {10, 10}, {11, 200}};
    WalkRandom random;
    random.WalkSeed = 20240611u; // any fixed seed: the sweep is repeatable
    int minStep = 0;
    int maxStep = 0;
    int pushes = 0;
    for (const FieldSize field : fields) {
        const int low = WalkMargin;
        const int highX = field.width - WalkMargin;
        const int highY = field.height - WalkMargin;
        for (int startX = -30; startX <= field.width + 30; startX += 7) {
            for (int startY = -30; startY <= field.height + 30; startY += 11) {
                Point at{startX, startY};
                for (int tick = 0; tick < 30; ++tick) {
                    const Step step = NextWalkStep(random);
                    minStep = std::min({minStep, step.dx, step.dy});
                    maxStep = std::max({maxStep, step.dx, step.dy});
                    const std::vector<WalkStage> stages = WalkStages(at, step, field);
                    const Point end = stages.back().at;
                    const QByteArray where = QStringLiteral("from %1 by %2,%3 in %4x%5 -> %6")
                                                 .arg(Describe(at))
                                                 .arg(step.dx)
                                                 .arg(step.dy)
                                                 .arg(field.width)
                                                 .arg(field.height)
                                                 .arg(Describe(stages))
                                                 .toUtf8();
                    QVERIFY2(end.x >= low && end.x <= highX, where);
                    QVERIFY2(end.y >= low && end.y <= highY, where);

                    const int rawX = at.x + step.dx;
                    const int rawY = at.y + step.dy;
                    const int expectedPushes = (rawX < low) + (rawX > highX) + (rawY < low) + (rawY > highY);
                    const auto pushed = std::count_if(stages.begin(), stages.end(),
                                                      [](const WalkStage& s) { return s.pushedBack; });
                    QVERIFY2(pushed == expectedPushes, where);
                    QVERIFY2(stages.size() == std::size_t(2 + expectedPushes), where);
                    QVERIFY2(stages.front().at == (Point{rawX, at.y}), where);
                    QVERIFY2(!stages.front().pushedBack, where);
                    const int xPushes = (rawX < low) + (rawX > highX);
                    // Down starts from where across ended: the y move is not pushed.
                    const WalkStage& down = stages[std::size_t(1 + xPushes)];
                    QVERIFY2(down.at == (Point{stages[std::size_t(xPushes)].at.x, rawY}), where);
                    QVERIFY2(!down.pushedBack, where);
                    pushes += int(pushed);
                    at = end;
                }
            }
        }
    }
    QCOMPARE(minStep, -25);
    QCOMPARE(maxStep, 24);
    QVERIFY(pushes > 0);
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
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("stopX");
    QTest::addColumn<int>("stopY");

    QTest::newRow("left") << key::Left << 216 << 116 << 6 << 116;
    QTest::newRow("right") << key::Right << 216 << 116 << 426 << 116;
    QTest::newRow("up") << key::Up << 216 << 116 << 216 << 6;
    QTest::newRow("down") << key::Down << 216 << 116 << 216 << 226;
}

void TestRules::keysRepeatedStopAtTheEdge()
{
    QFETCH(int, key);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, stopX);
    QFETCH(int, stopY);

    Point at{x, y};
    int presses = 0;
    KeyOutcome outcome;
    while ((outcome = KeyMove(at, key, designField)).kind == KeyOutcome::Moved) {
        QCOMPARE(std::abs(outcome.to.x - at.x) + std::abs(outcome.to.y - at.y), KeyStep);
        at = outcome.to;
        QVERIFY(++presses < 100);
    }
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
    // From the centre to a press at 300,116: sixteen moving ticks, then the
    // tick that finds the square there and does not move it.
    Point at = Centre(designField);
    const Point target{300, 116};
    int moves = 0;
    SeekOutcome outcome;
    while (!(outcome = SeekTick(at, target)).arrived) {
        QVERIFY(!(outcome.to == at));
        at = outcome.to;
        QVERIFY(++moves < 100);
    }
    QCOMPARE(moves, 16);
    QCOMPARE(Describe(at), QStringLiteral("296,116"));
    QCOMPARE(Describe(outcome.to), Describe(at));
}

QTEST_APPLESS_MAIN(TestRules)
#include "tst_rules.moc"
