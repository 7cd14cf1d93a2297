#pragma once

namespace platform {

// Tells screen readers what the platform's windows and controls are:
//   - a window is a window (Qt would call a plain widget a "client" area);
//   - the field (PaintBox) is a canvas;
//   - a Panel is a pane with a press action that does what a click does;
//   - controls a layout hides for good (a media player, a timer) are left out
//     of the tree: the user never meets them.
// Names and descriptions come from the layouts (accessibleName,
// accessibleDescription) or from the captions. Call once, before the first
// window is made.
void InstallAccessibility();

} // namespace platform
