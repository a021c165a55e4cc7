/*
 * Turns a user's decoration ids into art and builds avatar and banner widgets from it. An id goes
 * through `decorationArt` to an art string, and `decorSpecFor` then decides whether that string is
 * drawn as built-in art or loaded as a picture. `UserAvatar` nests its content inside a
 * `LiveAvatarMark`, so a resize travels from the avatar to the mark to the content.
 * `DecorationAvatar` takes its art ready-made and settles on a banner or ring layout once, in its
 * constructor.
 */
#include "ui/kit/images/user_avatar.h"

#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "services/decor_art_map.h"
#include "state/plimor_state.h"
#include "ui/kit/decor/decor_art.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

std::optional<QString> decorationArt(const PlimorContext &context, const QString &id)
{
    if (PlimorState *app = context.app())
        return app->decorArt()[id];
    // Built on the first call without a state and shared by later ones.
    static const DecorArtMap builtIn;
    return builtIn[id];
}

QString profileExtraEffectArt(const PlimorContext &context, const User &user, const QString &drawnId)
{
    const QString effect = equippedDecoration(user.record(), QStringLiteral("effect"));
    // An effect worn without a frame is already the main art in `UserAvatar`, which passes its id
    // as `drawnId`; stopping here keeps it from being drawn twice.
    if (effect.isEmpty() || effect == drawnId)
        return {};
    return decorationArt(context, effect).value_or(QString());
}

QWidget *profileThemeBanner(PlimorContext &context, const Json &decorations, QWidget *parent,
                            std::optional<qreal> topCorners)
{
    const QString theme = string(object(decorations)[u"theme"]);
    if (theme.isEmpty())
        return nullptr;
    const QString art = decorationArt(context, theme).value_or(QString());
    // The spec is tried first: only art without one is treated as a picture URL below.
    if (const DecorSpec *spec = decorSpecFor(art)) {
        auto *banner = new DecorArt(context, *spec, DecorMotion::always, parent);
        if (topCorners)
            banner->setCornerRadius(*topCorners, RoundCorners::top);
        return banner;
    }
    // An id without art ends here, so callers get null both for no theme and for an unknown one.
    if (art.isEmpty())
        return nullptr;
    // `round` is set only together with a radius, because `round` alone would cut the banner to an
    // ellipse.
    return new PlimorImage(context,
                           {.url = art,
                            .fit = BoxFit::cover,
                            .round = topCorners.has_value(),
                            .cornerRadius = topCorners,
                            .corners = RoundCorners::top},
                           parent);
}

LiveAvatarMark::LiveAvatarMark(PlimorContext &, QString userId, QWidget *child, QWidget *parent)
    : QWidget(parent),
      _userId(std::move(userId)),
      _child(child)
{
    setProperty(floatsThroughProperty, true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The child must not be null. It arrives without a parent, and from here on it is deleted with
    // this mark.
    _child->setParent(this);
}

QSize LiveAvatarMark::sizeHint() const
{
    return _child->sizeHint();
}

void LiveAvatarMark::resizeEvent(QResizeEvent *)
{
    _child->setGeometry(rect());
}

int UserAvatar::decorationHue(const QString &id)
{
    // Order does not count: "ab" and "ba" both give 97 + 98 = 195. An empty id gives 0.
    int sum = 0;
    for (QChar unit : id)
        sum += unit.unicode();
    return sum;
}

UserAvatar::UserAvatar(PlimorContext &context, const User &user, qreal size, std::optional<QString> presence,
                       std::optional<QColor> cutout, QWidget *parent)
    : QWidget(parent),
      _size(size)
{
    setProperty(floatsThroughProperty, true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(user.name());
    const QString frame = equippedDecoration(user.record(), QStringLiteral("frame"));
    // A frame wins over an effect. With both worn, the frame is the main art and the effect goes
    // in as `effectArt`; with only an effect, it takes the frame's place and `effectArt` stays
    // empty.
    const QString chosen = frame.isEmpty() ? equippedDecoration(user.record(), QStringLiteral("effect")) : frame;
    QWidget *content = nullptr;
    if (!chosen.isEmpty()) {
        const int hue = decorationHue(chosen);
        _frameLayout =
            new AvatarFrameLayout(context, size, {.name = user.name(), .imageUrl = user.avatar(), .size = size},
                                  {.hue = hue,
                                   .frameArt = decorationArt(context, chosen).value_or(QString()),
                                   .effectArt = profileExtraEffectArt(context, user, chosen)});
        _frameLayout->setProperty(floatsThroughProperty, true);
        _avatar = _frameLayout->avatar();
        content = _frameLayout;
    } else {
        // Paid-plan users without decorations wear the primary ring.
        _avatar =
            new Avatar(context, {.name = user.name(), .imageUrl = user.avatar(), .size = size, .ring = user.orvane()});
        content = _avatar;
    }
    _liveMark = new LiveAvatarMark(context, user.id(), content, this);
    _liveMark->setGeometry(QRect(QPoint(), sizeHint()));
    if (presence) {
        const qreal mark = presenceSymbolSize(size);
        const qreal box = size + 2;
        // Held through a QPointer, so `presence()` gives null once the symbol is destroyed.
        _presence = new PresenceSymbol(context, *presence, mark, cutout.value_or(context.colors().surface));
        // Over a frame the mark goes where the frame goes, so that it stays
        // on top of it.
        std::optional<QRectF> room;
        if (_frameLayout)
            room = AvatarFrameLayout::cosmeticsBox(size);
        // The mark ends one pixel past the box at the right and bottom: for size 40 the box is 42,
        // and a mark of 12 spans 31 to 43 on both axes.
        floatBeyond(this, _presence, QRectF(box + 1 - mark, box + 1 - mark, mark, mark), 1, room);
    }
}

QSize UserAvatar::sizeHint() const
{
    return QSizeF(_size + 2, _size + 2).toSize();
}

void UserAvatar::resizeEvent(QResizeEvent *)
{
    // A place given at the avatar's own size, without the ring's pixel each
    // side, holds the picture whole rather than cutting its edge.
    _liveMark->setGeometry(rect());
}

bool DecorationAvatar::bannerLayout(const QString &art, bool banner)
{
    // Art with a spec is judged by its kind alone; the `banner` flag cannot turn a ring decoration
    // into a banner.
    if (const DecorSpec *spec = decorSpecFor(art))
        return spec->kind == DecorKind::theme;
    // Without art there is nothing to fill a strip, so even a set `banner` flag gives the ring
    // layout.
    if (art.isEmpty())
        return false;
    return banner || decorThemePicture(art);
}

// `_banner` is worked out from `_options`, not from the moved-from parameter, so `_options` must
// stay declared before it.
DecorationAvatar::DecorationAvatar(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _options(std::move(options)),
      _banner(bannerLayout(_options.art, _options.banner))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(_options.name);
    const qreal size = _options.size;
    const qreal box = 1.25 * size;
    if (_banner) {
        auto *strip = new QWidget(this);
        strip->setGeometry(bannerBox().toAlignedRect());
        // Each cuts its own picture to the strip's corners, once per frame
        // or picture, instead of an effect clipping the strip on every paint.
        constexpr qreal corners = 8;
        if (const DecorSpec *spec = decorSpecFor(_options.art)) {
            _bannerArt = new DecorArt(context, *spec, _options.motion, strip);
            _bannerArt->setCornerRadius(corners);
        } else {
            _bannerPicture = new PlimorImage(
                context, {.url = _options.art, .fit = BoxFit::cover, .round = true, .cornerRadius = corners}, strip);
        }
        // Finds whichever of the two views was just made, the strip's only direct child. Another
        // child added to the strip earlier would be sized in its place.
        strip->findChild<QWidget *>()->setGeometry(strip->rect());
        const qreal diameter = 0.62 * size;
        _avatar = new Avatar(
            context, {.name = _options.name, .imageUrl = _options.avatarUrl, .size = diameter, .hue = _options.hue},
            this);
        // For size 80 the box is 100 and the diameter 49.6, so the avatar starts at y 40 while the
        // strip reaches down to 64. It overlaps the strip and, being created later, lies on top of
        // it.
        _avatar->setGeometry(QRectF((box - diameter) / 2, 0.5 * size, diameter + 2, diameter + 2).toAlignedRect());
    } else {
        _avatar = new Avatar(
            context, {.name = _options.name, .imageUrl = _options.avatarUrl, .size = size, .hue = _options.hue}, this);
        _avatar->setGeometry(QRectF((box - size) / 2, (box - size) / 2, size + 2, size + 2).toAlignedRect());
        // Created after the avatar so that it is stacked above it, and given the whole box: at
        // size 80 it covers 100 by 100 around an avatar placed at 10, 10.
        _cosmetics = new AvatarCosmetics(
            context,
            {.hue = _options.hue, .frameArt = _options.art, .effectArt = _options.effect, .motion = _options.motion},
            this);
        _cosmetics->setGeometry(0, 0, qRound(box), qRound(box));
    }
}

QRectF DecorationAvatar::bannerBox() const
{
    if (!_banner)
        return {};
    // Size 80 gives a strip 100 wide and 56 high, starting 8 below the top.
    return {0, 0.1 * _options.size, 1.25 * _options.size, 0.7 * _options.size};
}

QSize DecorationAvatar::sizeHint() const
{
    const qreal box = 1.25 * _options.size;
    return QSizeF(box, box).toSize();
}

} // namespace plimor

#include "moc_user_avatar.cpp"
