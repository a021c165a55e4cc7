/*
 * Maps an upload path to a purpose, tells by file name whether a picture can be re-encoded, and
 * computes the size to send for a purpose. The three functions share no state; the purpose text
 * links the first and the last, so a new purpose that needs its own limit has to be added to both.
 */
#include "core/rules/media_rules.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <utility>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// The text after the last dot, lower-cased; the whole name without a dot.
QString mediaRulesExtension(const QString &fileName)
{
    // Without a dot lastIndexOf gives -1, so mid starts at 0 and returns the whole name.
    return fileName.mid(fileName.lastIndexOf(u'.') + 1).toLower();
}

} // namespace

std::optional<QString> mediaPurposeForUpload(const QString &path)
{
    // Tried in order; anchored at both ends, so a query or a sub-path has no
    // purpose (`\z`: `$` would also match before a final line break).
    static const QList<std::pair<QRegularExpression, QString>> purposes = {
        {QRegularExpression(u"^/channels/[^/]+/attachments\\z"_s), u"attachment"_s},
        {QRegularExpression(u"^/users/@me/avatar\\z"_s), u"avatar"_s},
        {QRegularExpression(u"^/users/@me/banner\\z"_s), u"banner"_s},
        {QRegularExpression(u"^/guilds/[^/]+/icon\\z"_s), u"guild_icon"_s},
        {QRegularExpression(u"^/guilds/[^/]+/banner\\z"_s), u"guild_banner"_s},
        {QRegularExpression(u"^/guilds/[^/]+/emojis\\z"_s), u"emoji"_s},
        {QRegularExpression(u"^/guilds/[^/]+/stickers\\z"_s), u"sticker"_s},
        {QRegularExpression(u"^/promotions/image\\z"_s), u"promotion"_s},
    };
    // "[^/]+" stands for exactly one non-empty path segment, so an empty id has no purpose.
    for (const auto &[pattern, purpose] : purposes) {
        if (pattern.match(path).hasMatch())
            return purpose;
    }
    return std::nullopt;
}

bool compressibleImage(const QString &fileName)
{
    const QString extension = mediaRulesExtension(fileName);
    return extension == u"jpg" || extension == u"jpeg" || extension == u"png" || extension == u"webp";
}

QSize usefulImageSize(int width, int height, const QString &purpose)
{
    // These purposes bound the width alone; the height may exceed the limit. A 1000 × 5000 banner
    // keeps its size, while other purposes bound the longer side.
    const bool widthBounded =
        purpose == u"banner" || purpose == u"profile_banner" || purpose == u"guild_banner" || purpose == u"promotion";
    // Attachments and purposes not named below keep this limit.
    int limit = 2048;
    if (purpose == u"avatar" || purpose == u"guild_icon")
        limit = 512;
    else if (purpose == u"banner" || purpose == u"profile_banner")
        limit = 1500;
    else if (purpose == u"guild_banner" || purpose == u"promotion")
        limit = 1920;
    else if (purpose == u"emoji")
        limit = 128;
    else if (purpose == u"sticker" || purpose == u"soundboard")
        limit = 320;

    const int bounded = widthBounded ? width : (width < height ? height : width);
    // Keeps the division below away from zero and negative sizes.
    if (bounded < 1)
        return QSize(std::max(width, 1), std::max(height, 1));
    // Capped at 1.0 so small pictures are not enlarged. An attachment of 4096 × 1000 gets the
    // scale 0.5 and becomes 2048 × 500.
    const double scale = std::min(1.0, double(limit) / double(bounded));
    const int targetWidth = int(std::floor(double(width) * scale));
    const int targetHeight = int(std::floor(double(height) * scale));
    // Rounding down can reach 0 on thin pictures: an emoji of 1024 × 4 scales to 128 × 0.5 and is
    // sent as 128 × 1.
    return QSize(std::max(targetWidth, 1), std::max(targetHeight, 1));
}

} // namespace plimor
