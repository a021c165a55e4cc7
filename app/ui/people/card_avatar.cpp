/*
 * Composes the avatar of a profile card from layers stacked on one `face` widget: a disc in the
 * ring colour, the plain or decorated avatar, and the presence symbol on top. Whether
 * `_decoration` is empty decides the box size, the kind of avatar and the inset of the symbol.
 * Everything is placed by fixed geometry in the constructor, and `face` is finally handed to the
 * `LiveAvatarMark` that fills the widget.
 */
#include "ui/people/card_avatar.h"

#include "ui/kit/controls/colour_dot.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/theme/plimor_context.h"

#include <QPainter>

namespace plimor {

namespace {

// The 6 px ring without a decoration: a border in the card's colour, so the
// avatar reads as cut out of the banner above it.
constexpr int cardAvatarRing = 6;
// A decoration draws in a box a quarter larger than the avatar; its disc is
// smaller than that box so the frame's art stays visible around it.
constexpr int cardAvatarDecoratedDisc = 88;

} // namespace

CardAvatar::CardAvatar(PlimorContext &context, User user, QString status, QColor ringColor, QString decoration,
                       QWidget *parent)
    : QWidget(parent),
      _context(context),
      _user(std::move(user)),
      _status(std::move(status)),
      _ringColor(std::move(ringColor)),
      _decoration(std::move(decoration))
{
    setObjectName(QStringLiteral("card-avatar"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // `sizeHint` reads `_decoration`, so this works only after the member initialisers have run.
    // The fixed size lets all geometry below be computed once, with no resize handling.
    const QSize box = sizeHint();
    setFixedSize(box);
    auto *face = new QWidget;
    face->setFixedSize(box);
    // Distance of the presence symbol from the right and bottom edges. The decorated box is larger
    // than its disc, so that case moves the symbol further in.
    int presenceInset = 4;
    if (_decoration.isEmpty()) {
        auto *disc = new ColourDot(_ringColor, face);
        disc->setGeometry(face->rect());
        _avatar = new Avatar(
            context, {.name = _user.name(), .imageUrl = _user.avatar(), .size = avatarSize, .ring = _user.orvane()},
            face);
        _avatar->setGeometry(cardAvatarRing, cardAvatarRing, avatarSize, avatarSize);
    } else {
        auto *disc = new ColourDot(_ringColor, face);
        // Centres the disc in the box: an `avatarSize` of 80 gives a box of 100 and an offset of
        // (100 - 88) / 2 = 6.
        const int offset = (box.width() - cardAvatarDecoratedDisc) / 2;
        disc->setGeometry(offset, offset, cardAvatarDecoratedDisc, cardAvatarDecoratedDisc);
        _decorationAvatar = new DecorationAvatar(context,
                                                 {.name = _user.name(),
                                                  .art = decorationArt(context, _decoration).value_or(QString()),
                                                  .avatarUrl = _user.avatar(),
                                                  .effect = profileExtraEffectArt(context, _user, _decoration),
                                                  .size = avatarSize,
                                                  .hue = UserAvatar::decorationHue(_decoration),
                                                  .motion = DecorMotion::always},
                                                 face);
        _decorationAvatar->setGeometry(QRect(QPoint(), box));
        presenceInset = 14;
    }
    _presence = new PresenceSymbol(context, _status, presenceSize, _ringColor, face);
    _presence->setAccessibleName(PresenceSymbol::label(context, _status));
    _presence->setGeometry(box.width() - presenceInset - presenceSize, box.height() - presenceInset - presenceSize,
                           presenceSize, presenceSize);
    // Keeps the symbol above the disc and avatar it overlaps.
    _presence->raise();
    _liveMark = new LiveAvatarMark(context, _user.id(), face, this);
    _liveMark->setGeometry(rect());
}

// Must agree with the branches of the constructor. For an `avatarSize` of 80 the plain box is 80 +
// 2 * 6 = 92 and the decorated one 80 * 5 / 4 = 100; the integer division rounds down for sizes
// not divisible by four.
QSize CardAvatar::sizeHint() const
{
    if (_decoration.isEmpty())
        return QSize(avatarSize + 2 * cardAvatarRing, avatarSize + 2 * cardAvatarRing);
    // The decorated avatar's own box.
    const int box = avatarSize * 5 / 4;
    return QSize(box, box);
}

} // namespace plimor

#include "moc_card_avatar.cpp"
