#pragma once

#include "platform/media/fileidentity.h"
#include "platform/media/mediaservice.h"

#include <optional>
#include <vector>

namespace platform {

// The files prepared before any player asked for them, each with the end of
// its preparation, until a player claims it or the service goes.
class PreparedFiles
{
public:
    struct File
    {
        QString path;
        FileIdentity identity;
        MediaService::Stream stream;
        std::shared_ptr<Completion> done;
    };

    void add(File file);
    std::optional<File> take(const QString& path);
    std::vector<File> takeAll();

private:
    std::vector<File> files_;
};

} // namespace platform
