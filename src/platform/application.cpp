#include "platform/application.h"

#include "platform/form.h"
#include "platform/media/mediaplayer.h"
#include "platform/terminationsignals.h"

#include <QSocketNotifier>
#include <stdexcept>

namespace platform {

Application::Application(int& argc, char** argv, TerminationSignals& termination, MediaService& media)
    : qt_(argc, argv), signals_(termination), media_(media)
{
    QApplication::setQuitOnLastWindowClosed(false);
    if (signals_.wakeFd() < 0)
        return; // Run() still looks at the latch before the loop starts
    signalNotifier_ = std::make_unique<QSocketNotifier>(signals_.wakeFd(), QSocketNotifier::Read);
    QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, [this] {
        signals_.takeWakeups();
        // At once: no window's close handler runs. Every loop ends, a box's
        // own as well as the program's.
        QCoreApplication::exit(0);
    });
}

Application::~Application()
{
    secondForm_.reset();
    mainForm_.reset();
    signalNotifier_.reset();
}

void Application::adopt(std::unique_ptr<Form> form)
{
    MediaPlayer::setService(*form, media_);
    if (!mainForm_) {
        QObject::connect(form.get(), &Form::closed, &Application::Terminate);
        mainForm_ = std::move(form);
    } else if (!secondForm_) {
        secondForm_ = std::move(form);
    } else {
        throw std::logic_error("The program has room for two windows");
    }
}

bool Application::signalled() const
{
    return signals_.received().isRaised();
}

int Application::Run()
{
    // A signal's exit() ends only the loops running at that moment (a box's,
    // shown while the main window first shows); exec() would start afresh.
    if (signalled())
        return 0;
    if (mainForm_)
        mainForm_->show();
    if (signalled())
        return 0;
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
