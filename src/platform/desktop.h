#pragma once

namespace platform {

// Introduces the program to the desktop: the desktop entry it belongs to (task
// bars, window switchers and Wayland compositors take its name and icon from
// there), the icon its windows carry (a bitmap built into the program) and
// what screen readers learn about its windows. Call once, after the
// Application is made and before the first window.
void PresentToDesktop();

} // namespace platform
