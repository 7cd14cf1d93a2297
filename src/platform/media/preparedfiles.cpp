/*
 * Keeps prepared files in the order added and hands each over once, by path or all together.
 */
#include "platform/media/preparedfiles.h"

#include <algorithm>

namespace platform {

void PreparedFiles::add(File file)
{
    files_.push_back(std::move(file));
}

std::optional<PreparedFiles::File> PreparedFiles::take(const QString& path)
{
    // Of two entries with the same path, the earlier added goes first.
    const auto found =
        std::find_if(files_.begin(), files_.end(), [&](const File& file) { return file.path == path; });
    if (found == files_.end())
        return std::nullopt;
    // Moved out first, since erase() overwrites or destroys this element.
    File file = std::move(*found);
    files_.erase(found);
    return file;
}

std::vector<PreparedFiles::File> PreparedFiles::takeAll()
{
    return std::exchange(files_, {});
}

} // namespace platform
