#pragma once

#include <QString>

namespace platform {

// The program's own media folder, found from where the program itself lies:
// installed, the Media_Files folder in its data folder (<prefix>/share/
// motion-demo/Media_Files beside <prefix>/bin); in the build tree, the
// Media_Files link the build puts next to the program. Nothing is compiled
// in, so one build runs from the build tree and from any install prefix.
QString MediaFolder();

// A layout names files in the program's media folder as "$MEDIA_FILES/NAME";
// this gives the absolute name for such a name, and any other name unchanged.
QString ExpandMediaFolder(const QString& fileName);

// The absolute path a media name (with '/' separators) stands for. Absolute
// names stand for themselves. A name relative to the current directory
// resolves there, except a name in "Media_Files/" while the current directory
// holds no such folder: that one resolves in the program's own media folder,
// so the program plays its sounds wherever it is started from.
QString ResolveMediaName(const QString& path);

} // namespace platform
