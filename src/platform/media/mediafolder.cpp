#include "platform/media/mediafolder.h"

#include <QDir>
#include <QFileInfo>

namespace platform {
namespace {

const QString mediaFolderName = QStringLiteral("Media_Files");
const QString mediaFolderVariable = QStringLiteral("$MEDIA_FILES/");

bool isFolder(const QString& path)
{
    return QFileInfo(path).isDir();
}

QString findMediaFolder()
{
    // Found before Qt starts, so main() can begin loading the splash's clip.
    const QDir programFolder(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
    // The build gives the installed media folder relative to the installed
    // program (normally ../share/motion-demo/Media_Files).
    const QString installed =
        QDir::cleanPath(programFolder.filePath(QStringLiteral(MOTION_DEMO_MEDIA_FROM_BIN)));
    const QString buildTree = programFolder.filePath(mediaFolderName);
    if (!isFolder(installed) && isFolder(buildTree))
        return buildTree;
    return installed; // where it belongs; a missing file is reported by name
}

} // namespace

QString MediaFolder()
{
    static const QString folder = findMediaFolder();
    return folder;
}

QString ExpandMediaFolder(const QString& fileName)
{
    if (!fileName.startsWith(mediaFolderVariable))
        return fileName;
    return MediaFolder() + QLatin1Char('/') + fileName.mid(mediaFolderVariable.size());
}

QString ResolveMediaName(const QString& path)
{
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    const QDir current = QDir::current();
    const bool inMediaFolder = path.startsWith(mediaFolderName + QLatin1Char('/'));
    if (inMediaFolder && !isFolder(current.filePath(mediaFolderName)))
        return QDir::cleanPath(MediaFolder() + path.mid(mediaFolderName.size()));
    return QDir::cleanPath(current.absoluteFilePath(path));
}

} // namespace platform
