#include "platform/application.h"

#include "platform/form.h"
#include "platform/mediaplayer.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

int signalPipe[2] = {-1, -1};
constexpr int terminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onTerminationSignal(int)
{
    MediaPlayer::abortWaits(); // an Open() waiting on a stuck sound server gives up now
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

Application::Application(int& argc, char** argv) : qt_(argc, argv)
{
    QApplication::setQuitOnLastWindowClosed(false);
    watchTerminationSignals();
}

Application::~Application()
{
    while (!forms_.empty()) {
        forms_.back().forget();
        forms_.pop_back();
    }
    for (int signal : terminationSignals)
        std::signal(signal, SIG_DFL);
    for (int& end : signalPipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

void Application::adopt(std::unique_ptr<Form> form, std::function<void()> forget)
{
    if (forms_.empty())
        QObject::connect(form.get(), &Form::Closed, &Application::Terminate);
    forms_.push_back({std::move(form), std::move(forget)});
}

int Application::Run()
{
    if (!forms_.empty())
        forms_.front().form->show();
    return QApplication::exec();
}

void Application::Terminate()
{
    // exit(), not quit(): Qt's quit() first asks every window to close, which
    // would run the main window's close handler on the way out.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void Application::watchTerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return; // the program still runs; only the desktop's polite ending is lost
    signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &qt_);
    QObject::connect(signalNotifier_, &QSocketNotifier::activated, [] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        QCoreApplication::exit(0); // at once: no window's close handler runs
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : terminationSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace platform
