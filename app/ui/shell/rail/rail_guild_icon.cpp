/*
 * Chooses between a server's own picture and a tinted square, and describes that choice as a text
 * key. An "asset:" url has to pass railServerPicture, any other url that isn't empty goes to
 * PlimorImage as it is, and the rest get the tint. railGuildIcon and railGuildIconKey make the
 * same test separately, so a change to one belongs in the other, or a kept entry would hold on to
 * a stale picture.
 */
#include "ui/shell/rail/rail_guild_icon.h"

#include "core/json/readers.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/shell/rail/rail_item.h"

#include <QPainter>

#include <array>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// The length of this list is repeated as the 3 in railFallbackColor and railGuildIconKey; all of
// them change together.
constexpr std::array<QRgb, 3> railIconFallbacks{0xFFEFFF91, 0xFF8CE9E0, 0xFF91E3AC};
constexpr char32_t railIconServerGlyph = 59731;
const QString railIconAssetScheme = u"asset:"_s;
const QString railIconServerFolder = u"assets/community/"_s;

// A server without a picture: its tint and the server glyph.
class RailFallbackIcon : public QWidget {
public:
    RailFallbackIcon(PlimorContext &context, int colorIndex, int size, QWidget *parent)
        : QWidget(parent),
          _context(context),
          _colorIndex(colorIndex)
    {
        setFixedSize(size, size);
        // Presses pass through to the entry that holds the picture.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        painter.fillRect(box, withOpacity(railFallbackColor(_colorIndex), 0.16));
        paintGlyph(painter, box, PGlyph::fill(railIconServerGlyph), box.width() / 2, _context.colors().onSurface);
    }

private:
    PlimorContext &_context;
    int _colorIndex;
};

} // namespace

QColor railFallbackColor(int colorIndex)
{
    // The remainder of a negative number is negative in C++, so 3 is added and the remainder taken
    // again: -1 gives -1, then 2, then slot 2, the same as index 5.
    const int slot = ((colorIndex % 3) + 3) % 3;
    return QColor::fromRgba(railIconFallbacks[std::size_t(slot)]);
}

std::optional<QString> railServerPicture(const QString &iconUrl)
{
    if (!iconUrl.startsWith(railIconAssetScheme))
        return std::nullopt;
    const QString name = iconUrl.mid(railIconAssetScheme.size());
    if (!name.startsWith(railIconServerFolder))
        return std::nullopt;
    // assetPath refuses ways out of the resources ("..", absolute names).
    const QString path = PlimorImage::assetPath(iconUrl);
    // The folder test alone would let "assets/community/../other" through, so an empty path counts
    // as no picture too.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

QString railGuildIconKey(const Guild &guild, int colorIndex, int size)
{
    const QString url = string(guild.record()[u"icon_url"]);
    if (url.isEmpty() || (url.startsWith(railIconAssetScheme) && !railServerPicture(url)))
        return u"tint:%1:%2"_s.arg(((colorIndex % 3) + 3) % 3).arg(size);
    // The url is put in last because arg() also finds markers in text already inserted, and an
    // escape such as %1F in a url would be taken for one. The colour index is left out, as a
    // picture doesn't show it.
    return u"picture:%1:%2"_s.arg(size).arg(url);
}

QWidget *railGuildIcon(PlimorContext &context, const Guild &guild, int colorIndex, std::optional<int> size,
                       QWidget *parent)
{
    const int side = size.value_or(railIconSize(context));
    const QString url = string(guild.record()[u"icon_url"]);
    QWidget *icon = nullptr;
    const bool asset = url.startsWith(railIconAssetScheme);
    if (!url.isEmpty() && (!asset || railServerPicture(url))) {
        PlimorImage::Options options;
        options.url = url;
        options.width = side;
        options.height = side;
        options.fit = BoxFit::cover;
        options.thumbnail = !asset;
        options.animateOnHover = false;
        icon = new PlimorImage(context, std::move(options), parent);
        icon->setFixedSize(side, side);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        icon = new RailFallbackIcon(context, colorIndex, side, parent);
    }
    icon->setObjectName(u"rail-guild-icon"_s);
    // Made with the side really used, so a picture asked for at another size has a different key
    // from the rail's own.
    icon->setProperty("railIconKey", railGuildIconKey(guild, colorIndex, side));
    return icon;
}

} // namespace plimor
