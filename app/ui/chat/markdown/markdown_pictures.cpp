/*
 * Decides whether an image node may load and from which address. The node must first carry the
 * conversion's random title; an asset: target is then matched whole against a fixed list, and
 * every other target must share scheme, host and port with the API base. A failed step gives
 * nullopt.
 */
#include "ui/chat/markdown/markdown_pictures.h"

#include "data/http/file_rules.h"
#include "ui/chat/markdown/markdown_source.h"

#include <QStringList>
#include <QUrl>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

int pictureDefaultPort(const QUrl &url)
{
    return url.scheme() == u"https" ? 443 : url.scheme() == u"http" ? 80 : -1;
}

} // namespace

const QStringList &markdownAssetPictures()
{
    static const QStringList assets{u"asset:assets/brand/symbol-color.svg"_s,
                                    u"asset:assets/brand/orvane-mascot.svg"_s};
    return assets;
}

std::optional<QString> markdownPictureUrl(const MarkdownNode &image, const QString &apiBase)
{
    if (image.kind != MarkdownNode::Kind::image || image.title != markdownImageMark())
        return std::nullopt;
    if (image.target.startsWith(u"asset:"_s)) {
        if (markdownAssetPictures().contains(image.target))
            return image.target;
        return std::nullopt;
    }
    const QUrl base(apiBase, QUrl::StrictMode);
    const QUrl written(image.target, QUrl::StrictMode);
    if (!base.isValid() || !written.isValid() || written.isRelative())
        return std::nullopt;
    // The checks below judge the address after this step, since that is the one returned for
    // loading.
    const QUrl target = houseMediaTarget(base, written);
    const bool web = target.scheme() == u"https" || target.scheme() == u"http";
    if (!web || target.host().isEmpty() || !target.userInfo().isEmpty())
        return std::nullopt;
    // Default ports are filled in first, so an https address without a port and one ending in :443
    // count as the same origin.
    if (target.scheme() != base.scheme() || target.host().compare(base.host(), Qt::CaseInsensitive) != 0 ||
        target.port(pictureDefaultPort(target)) != base.port(pictureDefaultPort(base)))
        return std::nullopt;
    return target.toString(QUrl::FullyEncoded);
}

} // namespace plimor
