/*
 * Builds a file's identity from one stat() call, which follows symbolic links, and joins each
 * timestamp's seconds and nanoseconds into one number: 2 s and 5 ns become 2000000005.
 */
#include "platform/media/fileidentity.h"

#include <QFile>
#include <sys/stat.h>

namespace platform {
namespace {

long long Nanoseconds(const timespec& time)
{
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

} // namespace

FileIdentity FileIdentity::of(const QString& path)
{
    struct stat info = {};
    // Every failure gives the same default value, so two such results compare equal.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {true,
            S_ISREG(info.st_mode),
            info.st_dev,
            info.st_ino,
            info.st_size,
            Nanoseconds(info.st_mtim),
            Nanoseconds(info.st_ctim)};
}

} // namespace platform
