#pragma once

#include <QString>
#include <sys/types.h>

namespace platform {

// What tells one version of a file from another: a prepared pipeline is
// reused only for the very file it was made from, so a file replaced,
// truncated, deleted or made unreadable since fails or plays as it is now.
struct FileIdentity
{
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0; // ns
    long long changed = 0;  // ns: permissions and owner too
    bool operator==(const FileIdentity&) const = default;

    static FileIdentity of(const QString& path);
};

} // namespace platform
