#pragma once

#include <QString>

namespace platform {

// The program's own media folder, found from where the program itself lies:
// installed, the Media_Files folder in its data folder (<prefix>/share/
// motion-demo/Media_Files beside <prefix>/bin); in the build tree, the
// Media_Files link the build puts next to the program. Nothing is compiled
// in, so one build runs from the build tree and from any install prefix.
QString MediaFolder();

// The absolute path a media name (with '/' separators) stands for. Absolute
// names stand for themselves. A name relative to the current directory
// resolves there, except a name in "Media_Files/" while the current directory
// holds no such folder: that one resolves in the program's own media folder,
// so the program plays its sounds wherever it is started from.
QString ResolveMediaName(const QString& path);

// The absolute path of a media file name: a backslash counts as a path
// separator (the program's cue names come from a Windows layout,
// "Media_Files\\X.WAV"), and relative names resolve as ResolveMediaName() says.
QString MediaPathOf(const QString& fileName);

// filesrc opens its file on the calling thread, and opening a FIFO without a
// writer (or some devices) never returns, so such files must not reach it:
// throws MediaError for them. Missing files and directories are left to
// GStreamer, whose messages for them are the ones the user should read.
void RefuseSpecialFile(const QString& path);

} // namespace platform
