#pragma once

// A PulseAudio server of the test's own, in a private runtime folder, whose
// only output is a null sink ("out"): silent, and apart from the user's
// server and any other test's. The program's sounds reach it through
// PULSE_SERVER, which it sets for as long as it lives. A test can stop it
// (as a hung server), kill it, start it again on the same socket (as a
// service manager restarts a crashed one) and ask it things with pactl.
//
// MOTION_DEMO_TEST_MAIN(Class) is QTEST_MAIN with such a server for the whole
// test program, or with the session's (see UsesTheSessionsServer()).
//
// Header-only, for one source file of a test executable.

#include "child_process.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <chrono>
#include <csignal>
#include <optional>

class PrivateSoundServer
{
public:
    PrivateSoundServer()
        : previous_(qgetenv("PULSE_SERVER")), hadPrevious_(qEnvironmentVariableIsSet("PULSE_SERVER"))
    {
        qputenv("PULSE_SERVER", "unix:" + socket().toLocal8Bit());
        start();
    }
    ~PrivateSoundServer()
    {
        kill();
        if (hadPrevious_)
            qputenv("PULSE_SERVER", previous_);
        else
            qunsetenv("PULSE_SERVER");
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Starts a fresh server on the socket, and returns once it answers.
    bool start() { return launch(std::chrono::milliseconds(0)) && waitUntilUp(); }
    // Starts a fresh server on the socket `delay` from now and returns at
    // once, as a service manager restarts a crashed one while the program
    // goes on; waitUntilUp() then waits for it.
    bool startAfter(std::chrono::milliseconds delay) { return launch(delay); }
    // Returns once the server answers on its socket (false if it ended, or
    // is not up within 20 s).
    bool waitUntilUp()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!server_.isRunning())
                return false;
            if (QFile::exists(socket()) && pactl({QStringLiteral("info")}).contains("out"))
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    void kill()
    {
        server_.kill();
        QFile::remove(socket());
    }
    // Dies at once, stopped or not, as a crashed server does.
    void crash() { server_.signal(SIGKILL); }
    // Stopped, it takes connections and never answers them, as a hung server.
    void stop() { server_.signal(SIGSTOP); }
    void resume() { server_.signal(SIGCONT); }
    bool isUp() { return server_.isRunning(); }

    // pactl's output (empty on failure).
    QByteArray pactl(const QStringList& arguments) const
    {
        return ChildProcess::run(QStringLiteral("pactl"), arguments, std::chrono::seconds(10))
            .value_or(QByteArray());
    }

    QString socket() const { return dir_.filePath(QStringLiteral("native")); }

private:
    bool launch(std::chrono::milliseconds delay)
    {
        kill();
        ChildProcess::Options options;
        options.environment = {
            {"XDG_RUNTIME_DIR", dir_.path().toLocal8Bit()},
            {"HOME", dir_.path().toLocal8Bit()},
            {"XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toLocal8Bit()},
            {"DISPLAY", std::nullopt},
            {"PULSE_SERVER", std::nullopt},
            // Off the session's bus: a server there that finds the bus name
            // of another one (the session's own) taken ends itself.
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        };
        options.errorFile = dir_.filePath(QStringLiteral("log"));
        const QStringList arguments{
            QStringLiteral("-n"),
            QStringLiteral("--daemonize=no"),
            QStringLiteral("--system=false"),
            QStringLiteral("--exit-idle-time=-1"),
            QStringLiteral("--realtime=no"),
            QStringLiteral("--high-priority=no"),
            QStringLiteral("--use-pid-file=no"),
            QStringLiteral("--log-target=stderr"),
            QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket(),
            QStringLiteral("--load=module-null-sink sink_name=out")};
        if (delay.count() == 0)
            return server_.start(QStringLiteral("pulseaudio"), arguments, options);
        // The shell becomes the server once it has slept: one process
        // throughout, which kill() ends at either moment.
        const QString script =
            QStringLiteral("sleep %1; exec pulseaudio \"$@\"").arg(double(delay.count()) / 1000.0);
        return server_.start(QStringLiteral("sh"),
                             QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + arguments,
                             options);
    }

    QTemporaryDir dir_;
    ChildProcess server_;
    const QByteArray previous_;
    const bool hadPrevious_;
};

// Resumes (and so ends the stop of) a server on every path out of a scope.
class StoppedServer
{
public:
    explicit StoppedServer(PrivateSoundServer& server) : server_(server) { server_.stop(); }
    ~StoppedServer() { server_.resume(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;

private:
    PrivateSoundServer& server_;
};

// Whether the test program is only asked to list its tests (as the reversed
// run does first): QTest then exits from inside qExec, past every destructor,
// so a server started for it would be left running.
inline bool OnlyListsTests(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        for (const char* option : {"-functions", "-datatags", "-help", "--help"})
            if (qstrcmp(argv[i], option) == 0)
                return true;
    return false;
}

// Whether the test program plays on the session's sound server (PULSE_SERVER
// as tools/test-session sets it, PipeWire's say) instead of a PulseAudio
// server of its own: MOTION_DEMO_TEST_SOUND=session. A test that starts a
// server of its own still does.
inline bool UsesTheSessionsServer()
{
    return qEnvironmentVariable("MOTION_DEMO_TEST_SOUND") == QLatin1String("session");
}

#define MOTION_DEMO_TEST_MAIN(TestObject)                                                                    \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        QApplication app(argc, argv);                                                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        std::optional<PrivateSoundServer> sound;                                                             \
        if (!OnlyListsTests(argc, argv) && !UsesTheSessionsServer()) {                                       \
            sound.emplace();                                                                                 \
            if (!sound->isUp())                                                                              \
                qFatal("The test's own PulseAudio server did not start");                                    \
        }                                                                                                    \
        TestObject test;                                                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
