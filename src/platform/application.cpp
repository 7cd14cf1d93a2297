#include "platform/application.h"

#include "platform/form.h"
#include "platform/mediaplayer.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// The signal handler's one way out: a byte written to this socket pair wakes
// the message loop, which ends the program outside the handler.
int signalSocket[2] = {-1, -1};
constexpr std::array terminationSignals = {SIGTERM, SIGINT, SIGHUP};

void onTerminationSignal(int)
{
    // errno belongs to whatever the signal interrupted. The socket does not
    // block: when it is full a wake-up is pending already.
    const int interrupted = errno;
    MediaPlayer::abortWaits(); // an Open() waiting on a stuck sound server gives up now
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalSocket[1], &byte, 1);
    errno = interrupted;
}

} // namespace

// Ends the message loop when a termination signal arrives, and puts things
// back as they were when it goes: the signals' earlier actions first, then the
// notifier, then the descriptors it watched.
class Application::TerminationSignals
{
public:
    TerminationSignals()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSocket) != 0)
            return; // the program still runs; only the desktop's polite ending is lost
        notifier_ = std::make_unique<QSocketNotifier>(signalSocket[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] {
            char bytes[16];
            while (::read(signalSocket[0], bytes, sizeof bytes) > 0) {
            }
            QCoreApplication::exit(0); // at once: no window's close handler runs
        });
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < terminationSignals.size(); ++i) {
            struct sigaction current = {};
            // Ignored when the program started (nohup): the starter meant it.
            if (::sigaction(terminationSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
                continue;
            installed_[i] = ::sigaction(terminationSignals[i], &action, &previous_[i]) == 0;
        }
    }

    ~TerminationSignals()
    {
        for (std::size_t i = 0; i < terminationSignals.size(); ++i)
            if (installed_[i])
                ::sigaction(terminationSignals[i], &previous_[i], nullptr);
        notifier_.reset();
        for (int& end : signalSocket) {
            if (end >= 0)
                ::close(end);
            end = -1;
        }
    }

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    std::array<struct sigaction, terminationSignals.size()> previous_{};
    std::array<bool, terminationSignals.size()> installed_{};
};

Application::Application(int& argc, char** argv)
    : qt_(argc, argv), signals_(std::make_unique<TerminationSignals>())
{
    QApplication::setQuitOnLastWindowClosed(false);
}

Application::~Application()
{
    secondForm_.reset();
    mainForm_.reset();
    signals_.reset();
}

void Application::adopt(std::unique_ptr<Form> form)
{
    if (!mainForm_) {
        QObject::connect(form.get(), &Form::closed, &Application::Terminate);
        mainForm_ = std::move(form);
    } else if (!secondForm_) {
        secondForm_ = std::move(form);
    } else {
        throw std::logic_error("The program has room for two windows");
    }
}

int Application::Run()
{
    if (mainForm_)
        mainForm_->show();
    return QApplication::exec();
}

void Application::Terminate()
{
    // exit(), not quit(): Qt's quit() first asks every window to close, which
    // would run the main window's close handler on the way out.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace platform
