#include "platform/desktop.h"

#include "platform/accessibility.h"

#include <QApplication>
#include <QIcon>

namespace platform {

void PresentToDesktop()
{
    QGuiApplication::setDesktopFileName(QStringLiteral(MOTION_DEMO_APP_ID));
    // The window's own icon is a bitmap built into the program: the
    // scalable one the icon theme holds for launchers would load Qt's SVG
    // support into every run (half a MiB more resident, measured in bench/).
    // Wayland compositors take the icon from the desktop entry anyway.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/motion-demo-48.png")));
    InstallAccessibility();
}

} // namespace platform
