#pragma once

#include <QApplication>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace platform {

class Form;

// The program's application object: creates the windows, runs the message
// loop, and ends the program when its main window - the first one created -
// is closed. Hiding the main window does not end the program.
//
// A termination signal (SIGTERM, SIGINT, SIGHUP: the desktop ending the
// program or the session) ends the loop at once; no window's close handler runs.
class Application
{
public:
    Application(int& argc, char** argv);
    ~Application(); // destroys the windows, newest first
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Creates a window of class F and stores it in `reference` as well.
    template <class F> void CreateForm(F*& reference)
    {
        auto form = std::make_unique<F>();
        reference = form.get();
        adopt(std::move(form), [&reference] { reference = nullptr; });
    }

    // Shows the main window and runs the message loop until the program ends.
    int Run();

    // Asks the message loop to end once it has handled the events before this request.
    static void Terminate();

private:
    void adopt(std::unique_ptr<Form> form, std::function<void()> forget);
    void watchTerminationSignals();

    QApplication qt_;
    struct Owned
    {
        std::unique_ptr<Form> form;
        std::function<void()> forget;
    };
    std::vector<Owned> forms_;
    QSocketNotifier* signalNotifier_ = nullptr;
};

} // namespace platform
