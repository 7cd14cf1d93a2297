#pragma once

namespace platform {

class Form;

// Chooses how the windows' pictures reach an X server: through the connection
// itself rather than through shared memory. Call before the Application is
// made. No effect on other window systems.
void PrepareDisplayConnection();

// Introduces the program to the desktop: the desktop entry it belongs to (task
// bars, window switchers and Wayland compositors take its name and icon from
// there; on X11 they match the windows' class to the entry's
// StartupWMClass), the icon its windows carry (a bitmap built into the
// program) and what screen readers learn about its windows. Call once, after
// the Application is made and before the first window.
void PresentToDesktop();

// Ends the launcher's start-up feedback (a busy cursor, a spinning task bar
// entry) once `firstWindow` is on screen. Call before showing it.
void AnnounceStartOnScreen(Form& firstWindow);

} // namespace platform
