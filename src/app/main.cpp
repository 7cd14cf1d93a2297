#include "app/commandline.h"
#include "app/unit2.h"
#include "motion/unit1.h"
#include "platform/application.h"
#include "platform/desktop.h"
#include "platform/media/mediaplayer.h"
#include "platform/media/mediaservice.h"
#include "platform/terminationsignals.h"

#include <malloc.h>

namespace {

// The program from its command line to its end; everything it made is gone
// when this returns.
int RunProgram(int argc, char** argv, platform::TerminationSignals& termination)
{
    // --help, --version and a refused option answer before anything starts.
    if (const std::optional<int> status = app::HandleCommandLine(argc, argv))
        return *status;
    // Lower peak memory (measured in bench/): without a limit every thread
    // that allocates (GStreamer starts several) gets a malloc arena of its
    // own, whose freed memory stays with that thread. Two, not one: with a
    // single arena the GUI thread and the media workers, both busy with
    // allocations while the program starts, keep waiting for its lock.
    mallopt(M_ARENA_MAX, 2);
    platform::PrepareDisplayConnection();
    // Declared before the application, so it goes after the windows: its
    // last drain then takes in their players' pipelines too.
    platform::MediaService media({}, &termination.received());
    // The splash's clip loads while Qt starts up, and the main window's
    // start-up sound (with the plugins every cue needs) and the connection to
    // the sound server once the splash is on screen, so that neither holds
    // up the splash: their windows' show handlers then find them ready.
    media.prepare(TForm2::ClipFileName());
    platform::Application application(argc, argv, termination, media);
    platform::PresentToDesktop();
    // The splash comes first: as the first window it is the main one, and the
    // program lives as long as it is not closed.
    application.CreateForm(Form2);
    application.CreateForm(Form1);
    platform::AnnounceStartOnScreen(*Form2);
    QObject::connect(
        Form2, &platform::Form::shownOnScreen, Form1,
        [&media] {
            // Not once the main window has had its say (a click before the
            // splash was up, or the farewell's splash).
            if (!Form1->isVisible() && !Form1->MediaPlayer1->isOpen()) {
                media.prepare(Form1->MediaPlayer1->FileName());
                media.connectSound();
            }
        },
        Qt::SingleShotConnection);
    return application.Run();
}

} // namespace

int main(int argc, char** argv)
{
    int status = 0;
    int endingSignal = 0;
    {
        // First, before any thread starts: from here on a termination signal
        // ends the program cleanly, whatever moment it comes at.
        platform::TerminationSignals termination;
        status = RunProgram(argc, argv, termination);
        endingSignal = termination.firstSignal();
    }
    // Shut down cleanly, the program still ends the way the signal asked, so
    // that a shell or a script sees it was stopped rather than done.
    if (endingSignal != 0)
        platform::EndBySignal(endingSignal);
    return status;
}
