#include "platform/media/mediafolder.h"

#include "platform/media/mediaerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace platform {
namespace {

const QString mediaFolderName = QStringLiteral("Media_Files");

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
    // Where it belongs; a file missing there fails to open with GStreamer's
    // own text ("Resource not found.").
    return installed;
}

} // namespace

QString MediaFolder()
{
    static const QString folder = findMediaFolder();
    return folder;
}

QString MediaPathOf(const QString& fileName)
{
    QString path = fileName;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return ResolveMediaName(path);
}

void RefuseSpecialFile(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        Fail(QStringLiteral("\"%1\" is not a regular file.").arg(QDir::toNativeSeparators(path)));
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
