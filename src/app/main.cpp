#include "app/commandline.h"
#include "app/unit2.h"
#include "motion/unit1.h"
#include "platform/application.h"
#include "platform/desktop.h"
#include "platform/mediaplayer.h"

#include <malloc.h>

int main(int argc, char** argv)
{
    if (const std::optional<int> status = app::HandleCommandLine(argc, argv))
        return *status;
    // Lower peak memory (measured in bench/): without a limit every thread
    // that allocates (GStreamer starts several) gets a malloc arena of its
    // own, whose freed memory stays with that thread. Two, not one: with a
    // single arena the GUI thread and the media thread, both busy with
    // allocations while the program starts, keep waiting for its lock.
    mallopt(M_ARENA_MAX, 2);
    platform::PrepareDisplayConnection();
    // The splash's clip loads while Qt starts up, and the main window's
    // start-up sound (with the plugins every cue needs) once the splash is on
    // screen, so that loading it does not hold up the splash: their windows'
    // show handlers then find them ready.
    platform::MediaPlayer::prepare(TForm2::ClipFileName());
    platform::Application application(argc, argv);
    platform::PresentToDesktop();
    // The splash comes first: as the first window it is the main one, and the
    // program lives as long as it is not closed.
    application.CreateForm(Form2);
    application.CreateForm(Form1);
    QObject::connect(
        Form2, &platform::Form::shownOnScreen, Form1,
        [] {
            // Not once the main window has had its say (a click before the
            // splash was up, or the farewell's splash).
            if (!Form1->isVisible() && !Form1->MediaPlayer1->isOpen())
                platform::MediaPlayer::prepare(Form1->MediaPlayer1->FileName());
        },
        Qt::SingleShotConnection);
    return application.Run();
}
