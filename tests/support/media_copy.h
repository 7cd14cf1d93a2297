#pragma once

// A copy of the program's Media_Files folder in a temporary directory, made
// the current directory for as long as it lives, so that the relative sound
// names resolve to the copy - where a test can remove or spoil one file.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

inline QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rewrites the file in place, as a user replacing a sound does.
inline bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class MediaCopy
{
public:
    MediaCopy() : previous_(QDir::currentPath())
    {
        const QDir source(
            QDir(QString::fromLocal8Bit(qgetenv("MOTION_DEMO_SOURCE_DIR"))).filePath("Media_Files"));
        QDir(dir_.path()).mkdir(QStringLiteral("Media_Files"));
        for (const QString& name : source.entryList(QDir::Files))
            QFile::copy(source.filePath(name), Path(name));
        QDir::setCurrent(dir_.path());
    }
    ~MediaCopy() { QDir::setCurrent(previous_); }
    MediaCopy(const MediaCopy&) = delete;
    MediaCopy& operator=(const MediaCopy&) = delete;

    // The absolute path of a file in the copied folder.
    QString Path(const QString& name) const { return dir_.filePath(QStringLiteral("Media_Files/") + name); }
    bool Remove(const QString& name) const { return QFile::remove(Path(name)); }

private:
    QString previous_;
    QTemporaryDir dir_;
};
