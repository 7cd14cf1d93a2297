#pragma once

#include <QApplication>
#include <memory>

class QSocketNotifier;

namespace platform {

class Form;
class MediaService;
class TerminationSignals;

// The program's application object: creates its two windows, runs the message
// loop, and ends the program when its main window - the first one created -
// is closed. Hiding the main window does not end the program.
//
// A termination signal ends the loop at once; no window's close handler runs.
// One that came before the loop runs (while Qt starts, or while a window's
// first showing holds a box of its own loop) ends the program before the loop
// starts.
class Application
{
public:
    // `termination` and `media` outlive the application; its windows' players
    // work through `media`.
    Application(int& argc, char** argv, TerminationSignals& termination, MediaService& media);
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
    void adopt(std::unique_ptr<Form> form);
    bool signalled() const;

    QApplication qt_;
    TerminationSignals& signals_;
    MediaService& media_;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    std::unique_ptr<Form> mainForm_;   // the first window created
    std::unique_ptr<Form> secondForm_; // destroyed first
};

} // namespace platform
