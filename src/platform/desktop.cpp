#include "platform/desktop.h"

#include "platform/accessibility.h"

#include <QApplication>
#include <QIcon>

namespace platform {

void PresentToDesktop()
{
    QGuiApplication::setDesktopFileName(QStringLiteral(MOTION_DEMO_APP_ID));
    QIcon builtIn;
    builtIn.addFile(QStringLiteral(":/icons/motion-demo.svg"));
    builtIn.addFile(QStringLiteral(":/icons/motion-demo-48.png"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(MOTION_DEMO_ICON), builtIn));
    InstallAccessibility();
}

} // namespace platform
