// The command line as the program reads it before anything else starts:
// what ends the program at once, with which status and words, and what
// lets it go on to its windows (Qt's own options among them).

#include "app/commandline.h"

#include <QRegularExpression>
#include <QTest>

using Answer = app::CommandLineAnswer;

// Qt Test pairs each slot with the one of the same name plus "_data": the data slot fills a table,
// then the test slot runs once per row. A new case is therefore a new row, and QFETCH must use the
// column names exactly as declared.
class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void goesOn_data();
    void goesOn();
    void answersAndEnds_data();
    void answersAndEnds();
    void refuses_data();
    void refuses();
};

namespace {

// Splits the words at spaces and drops empty parts, so "" leaves the program's path alone. An
// argument that itself holds a space can't be written this way. The path has directories, yet the
// expected texts start with plain "motion-demo".
Answer Read(const QString& arguments)
{
    return app::ReadCommandLine(QStringList{QStringLiteral("/usr/bin/motion-demo")} +
                                arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts));
}

} // namespace

void CommandLineTest::goesOn_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::newRow("nothing") << "";
    QTest::newRow("Qt's platform") << "-platform offscreen";
    QTest::newRow("with two dashes") << "--platform wayland";
    QTest::newRow("X11's display and name") << "-display :1 -name demo";
    QTest::newRow("style, as one word") << "-style=fusion -reverse";
    QTest::newRow("QML debugger") << "-qmljsdebugger=port:1234";
}

void CommandLineTest::goesOn()
{
    QFETCH(QString, arguments);
    const Answer answer = Read(arguments);
    // An empty optional means "go on". A status of 0 would fail here, because it means the program
    // answered and ended.
    QVERIFY(!answer.exitStatus);
    QCOMPARE(answer.out, QString());
    QCOMPARE(answer.err, QString());
}

void CommandLineTest::answersAndEnds_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("pattern"); // the whole of standard output
    // Has no "$", so rows may add what must follow. The parts must appear in this order.
    const QString help = QStringLiteral("^Usage: motion-demo \\[options\\]\\n.*demonstration.*"
                                        "-h, --help.*--help-all.*-v, --version.*");
    QTest::newRow("--help") << "--help" << help + "Qt's own options.*-platform NAME.*-style NAME.*\\n$";
    QTest::newRow("-h") << "-h" << help + "-platform NAME.*";
    QTest::newRow("--help wins over Qt's options") << "-platform offscreen --help" << help;
    QTest::newRow("--help-all lists Qt's")
        << "--help-all" << help + "--platform <name>.*--display <display>.*";
    QTest::newRow("--version") << "--version"
                               << "^motion-demo \\d+\\.\\d+\\.\\d+\\n$";
    QTest::newRow("-v") << "-v"
                        << "^motion-demo \\d+\\.\\d+\\.\\d+\\n$";
}

void CommandLineTest::answersAndEnds()
{
    QFETCH(QString, arguments);
    QFETCH(QString, pattern);
    const Answer answer = Read(arguments);
    QCOMPARE(answer.exitStatus, std::optional<int>(0));
    // Lets ".*" run across line ends; without it no pattern could span the many lines of the help.
    const QRegularExpression expected(pattern, QRegularExpression::DotMatchesEverythingOption);
    QVERIFY2(expected.match(answer.out).hasMatch(), qPrintable(answer.out));
    QCOMPARE(answer.err, QString());
}

void CommandLineTest::refuses_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << "--frobnicate"
                                    << "motion-demo: Unknown option 'frobnicate'.\n";
    QTest::newRow("unknown one-letter option") << "-x"
                                               << "motion-demo: Unknown option 'x'.\n";
    // A bad option is refused even when help was asked for before it.
    QTest::newRow("unknown beside --help") << "--help --frobnicate"
                                           << "motion-demo: Unknown option 'frobnicate'.\n";
    // Here the option is quoted with its dash, unlike the unknown options above.
    QTest::newRow("Qt's option without its value") << "-platform"
                                                   << "motion-demo: Missing value after '-platform'.\n";
    QTest::newRow("an argument") << "file.avi"
                                 << "motion-demo: Unexpected argument 'file.avi'.\n";
}

// Refused on standard error with the way to the help, and a status that says so.
void CommandLineTest::refuses()
{
    QFETCH(QString, arguments);
    QFETCH(QString, message);
    const Answer answer = Read(arguments);
    QCOMPARE(answer.exitStatus, std::optional<int>(app::usageErrorStatus));
    // Reading through the optional relies on the comparison above, which leaves the function when
    // there is no status.
    QVERIFY(*answer.exitStatus != 0);
    QCOMPARE(answer.out, QString());
    QCOMPARE(answer.err, message + QStringLiteral("Try 'motion-demo --help' for more information.\n"));
}

// Creates no application object, so the command line is read here without one.
QTEST_APPLESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
