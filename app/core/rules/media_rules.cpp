#include "core/rules/media_rules.h"

namespace plimor {

// Stand-ins until the rules land: no path has a purpose, no name is
// re-encoded, every picture keeps its size.
std::optional<QString> mediaPurposeForUpload(const QString &)
{
    return std::nullopt;
}

bool compressibleImage(const QString &)
{
    return false;
}

QSize usefulImageSize(int width, int height, const QString &)
{
    return QSize(width, height);
}

} // namespace plimor
