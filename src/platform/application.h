#pragma once

#include <QApplication>
#include <memory>

class QSocketNotifier;

namespace platform {

class Form;

// The program's application object: creates its two windows, runs the message
// loop, and ends the program when its main window - the first one created -
// is closed. Hiding the main window does not end the program.
//
// A termination signal (SIGTERM, SIGINT, SIGHUP: the desktop ending the
// program or the session) ends the loop at once; no window's close handler
// runs. A signal that was ignored when the program started (SIGHUP under
// nohup) stays ignored.
class Application
{
public:
    Application(int& argc, char** argv);
    ~Application(); // destroys the windows, newest first
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Creates a window of class F and stores it in `reference` as well, which
    // is cleared again when the window is destroyed. The first window created
    // is the main one; the program has room for two.
    template <class F> void CreateForm(F*& reference)
    {
        auto form = std::make_unique<F>();
        reference = form.get();
        QObject::connect(form.get(), &QObject::destroyed, [&reference] { reference = nullptr; });
        adopt(std::move(form));
    }

    // Shows the main window and runs the message loop until the program ends.
    int Run();

    // Asks the message loop to end once it has handled the events before this request.
    static void Terminate();

private:
    class TerminationSignals;

    void adopt(std::unique_ptr<Form> form);

    QApplication qt_;
    std::unique_ptr<TerminationSignals> signals_;
    std::unique_ptr<Form> mainForm_;   // the first window created
    std::unique_ptr<Form> secondForm_; // destroyed first
};

} // namespace platform
