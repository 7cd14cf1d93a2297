#pragma once

namespace platform {

// Tells screen readers what the platform's windows and controls are:
//   - a window is a window (Qt would call a plain widget a "client" area);
//   - the field (PaintBox) is a canvas;
//   - a Panel is a pane with a press action that does what a click does;
//   - controls a layout hides for good (a media player, a timer) are left out
//     of the tree: the user never meets them.
// A control that shows a caption is named by it, as the screen shows it
// (without the mnemonic's ampersand), so that the name a voice-control user
// says is the one on the screen; the layouts name only what shows no caption
// (the field, the splash's panel) and say in descriptions what a control
// does. Call once, before the first window is made.
void InstallAccessibility();

} // namespace platform
