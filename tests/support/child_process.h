#pragma once

// A program the tests start beside themselves (a sound server, pactl,
// parec), through posix_spawn.
//
// Not QProcess: Qt 6.4 starts its children vfork-style, and the child runs
// Qt's code in the parent's memory until it execs. ThreadSanitizer's record
// of the parent's main thread is left in the state the child's calls put it
// in, and from then on it no longer sees that thread take a lock: every
// hand-over from the GUI thread to a media thread reads as a data race.
// glibc's posix_spawn runs its child inside libc, which leaves that record
// alone.
//
// Header-only, for one source file of a test executable.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct ChildProcessOptions
{
    // Set or (with a null value) removed in the child's environment.
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> environment;
    bool captureOutput = false;
    QString errorFile; // its standard error appended there; empty: dropped
};

class ChildProcess
{
public:
    using Options = ChildProcessOptions;

    ChildProcess() = default;
    ~ChildProcess() { kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const QString& program, const QStringList& arguments, const Options& options = {})
    {
        kill();
        int output[2] = {-1, -1};
        if (options.captureOutput && ::pipe2(output, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (options.captureOutput)
            posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const QByteArray errorFile =
            options.errorFile.isEmpty() ? QByteArray("/dev/null") : options.errorFile.toLocal8Bit();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.constData(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);

        std::vector<QByteArray> argumentBytes{program.toLocal8Bit()};
        for (const QString& argument : arguments)
            argumentBytes.push_back(argument.toLocal8Bit());
        const std::vector<QByteArray> environmentBytes = environmentWith(options);
        pid_t pid = -1;
        const int error = posix_spawnp(&pid, argumentBytes.front().constData(), &actions, nullptr,
                                       pointers(argumentBytes).data(), pointers(environmentBytes).data());
        posix_spawn_file_actions_destroy(&actions);
        if (options.captureOutput)
            ::close(output[1]);
        if (error != 0) {
            if (options.captureOutput)
                ::close(output[0]);
            return false;
        }
        pid_ = pid;
        output_ = options.captureOutput ? output[0] : -1;
        if (output_ >= 0) {
            ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
            // Room for a recording's seconds while the test looks elsewhere.
            ::fcntl(output_, F_SETPIPE_SZ, 1 << 20);
        }
        return true;
    }

    pid_t pid() const { return pid_; }
    bool isRunning()
    {
        reap(WNOHANG);
        return pid_ > 0;
    }
    void signal(int number) const
    {
        if (pid_ > 0)
            ::kill(pid_, number);
    }
    // Killed (a stopped one too) and reaped.
    void kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            reap(0);
        }
        closeOutput();
    }
    // Its exit status once it ended within `bound` (-1 if it was killed by a
    // signal); nullopt if it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            readOutput();
            if (!reap(WNOHANG))
                return status_;
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            QThread::msleep(5);
        }
    }
    // What it wrote so far (with captureOutput).
    const QByteArray& output()
    {
        readOutput();
        return collected_;
    }

    // Runs `program` to its end within `bound`: its output if it exited 0.
    static std::optional<QByteArray> run(const QString& program, const QStringList& arguments,
                                         std::chrono::milliseconds bound, Options options = {})
    {
        options.captureOutput = true;
        ChildProcess child;
        if (!child.start(program, arguments, options) || child.waitForExit(bound) != 0)
            return std::nullopt;
        return child.output();
    }

private:
    // Whether it still runs; the status is kept once it ended.
    bool reap(int flags)
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, flags);
        if (got == 0)
            return true;
        if (got == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        readOutput();
        return false;
    }
    void readOutput()
    {
        if (output_ < 0)
            return;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got > 0) {
                collected_.append(buffer, got);
                continue;
            }
            if (got == 0)
                closeOutput();
            return;
        }
    }
    void closeOutput()
    {
        if (output_ >= 0)
            ::close(output_);
        output_ = -1;
    }

    static std::vector<QByteArray> environmentWith(const Options& options)
    {
        std::vector<QByteArray> entries;
        for (char** entry = environ; *entry; ++entry) {
            const QByteArray text(*entry);
            const QByteArray name = text.left(text.indexOf('='));
            const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                              [&](const auto& change) { return change.first == name; });
            if (!replaced)
                entries.push_back(text);
        }
        for (const auto& [name, value] : options.environment)
            if (value)
                entries.push_back(name + '=' + *value);
        return entries;
    }
    static std::vector<char*> pointers(const std::vector<QByteArray>& texts)
    {
        std::vector<char*> result;
        for (const QByteArray& text : texts)
            result.push_back(const_cast<char*>(text.constData()));
        result.push_back(nullptr);
        return result;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    QByteArray collected_;
    std::optional<int> status_;
};
