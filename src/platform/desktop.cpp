#include "platform/desktop.h"

#include "platform/accessibility.h"
#include "platform/form.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QLocale>
#include <QPixmap>
#include <glib.h>

namespace platform {
namespace {

// The windows' own icon: a bitmap built into the program. The scalable one
// the icon theme holds for launchers would load Qt's SVG support into every
// run. It is read as PNG and nothing else: left to guess, Qt's image reader
// first offers a file to every image format plugin installed, loading them
// all (Qt SVG with them) at start-up (measured in bench/).
QIcon builtInIcon()
{
    QImageReader reader(QStringLiteral(":/icons/motion-demo-48.png"), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

} // namespace

void PrepareDisplayConnection()
{
    // The field repaints its square every tick, where it drew it a tick
    // before. Drawn through X shared memory, Qt first waits for the X server
    // to confirm it is done reading that part of the segment: a round trip
    // and three thread wake-ups per tick, about 40 % of the program's CPU
    // while the square walks (measured in bench/). The pictures are small
    // (the square, the splash's clip), so sending them through the
    // connection costs less than that wait.
    qputenv("QT_XCB_NO_MITSHM", "1");
}

void PresentToDesktop()
{
    // On X11 a task bar ties a window to the desktop entry whose
    // StartupWMClass matches the window's WM_CLASS: (resource name, class).
    // Qt takes the class from the application's name, which is argv[0]'s file
    // name unless set. Set, it stays the entry's however the program was
    // started (through a link, as a renamed copy; -name changes the resource
    // name only). It is the program's own name, by which its windows have
    // always been known to window-manager rules.
    QCoreApplication::setApplicationName(QStringLiteral("motion-demo"));
    // The name volume controls show beside the program's sounds (the sound
    // connection, and pulsesink, take GLib's application name): the menu's,
    // in its language. The volume a user sets is kept by the sounds' media
    // role, not by this name.
    const bool russian = QLocale::system().language() == QLocale::Russian;
    g_set_application_name(russian ? "Движение объекта" : "Motion demo");
    QGuiApplication::setDesktopFileName(QStringLiteral(MOTION_DEMO_APP_ID));
    // Wayland compositors take the icon from the desktop entry instead.
    QApplication::setWindowIcon(builtInIcon());
    InstallAccessibility();
}

void AnnounceStartOnScreen(Form& firstWindow)
{
    // On X11 Qt does it all: its xcb plugin takes DESKTOP_STARTUP_ID out of
    // the environment as the application is made (children do not inherit
    // it) and sends the launcher the id's "remove" message when the first
    // window is mapped. Qt 6.4 on Wayland spends the launcher's
    // XDG_ACTIVATION_TOKEN (and takes it out of the environment) only when a
    // window asks to be activated, not when one is shown. Left alone, the
    // feedback would run on until the compositor gives up, and the token would
    // go to the next window that asks, the main window after the splash's click.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
        !qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"))
        return;
    QObject::connect(
        &firstWindow, &Form::shownOnScreen, &firstWindow, [&firstWindow] { firstWindow.activateWindow(); },
        Qt::SingleShotConnection);
}

} // namespace platform
