#pragma once

#include "platform/media/gst.h"

#include <QString>

namespace platform {

// Where sound goes. An empty description means the desktop's sound server,
// which PulseAudio and PipeWire (pipewire-pulse) serve alike: pulsesink,
// chosen explicitly. GStreamer's automatic choice would settle on a dummy
// output when no server answers, and every sound would "play" unheard; an
// explicit output fails instead, and the user is told. Tests describe a sink
// of their own ("fakesink sync=true").
gst::ElementPtr MakeSoundOutput(const QString& description);

// Asks sound outputs inside a pipeline for a tenth of a second at a time
// and up to a second queued at the server (a deep-element-added handler).
void TuneSoundOutput(GstBin* pipeline, GstBin* bin, GstElement* element, gpointer);

// Whether an ERROR message is the sound output failing to reach its server,
// or losing it: worth a retry on a fresh connection.
bool IsSoundOutputFailure(GstMessage* errorMessage);

// What the user reads when no sound output can be had.
QString NoSoundOutputText(const QString& cause);

} // namespace platform
