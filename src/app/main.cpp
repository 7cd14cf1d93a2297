#include "app/unit2.h"
#include "motion/unit1.h"
#include "platform/application.h"
#include "platform/desktop.h"

int main(int argc, char** argv)
{
    platform::Application application(argc, argv);
    platform::PresentToDesktop();
    // The splash comes first: as the first window it is the main one, and the
    // program lives as long as it is not closed.
    application.CreateForm(Form2);
    application.CreateForm(Form1);
    return application.Run();
}
