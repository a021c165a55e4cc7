/*
 * Builds one 60 px high row of a friends list from a user, a presence map and a set of callbacks,
 * and turns touches on it into a tap or a long press. The constructor lays out the avatar, two
 * lines of text and the action buttons once; the callbacks that are set decide which buttons
 * appear. Presence is read at that moment only, so the row has no way to take in a later change.
 * The mouse handlers share a timer, the press position and a flag, which together keep a long
 * press from also counting as a tap.
 */
#include "ui/kit/phone/mobile_friend_row.h"

#include "ui/kit/controls/glyph_view.h"

#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t friendRowPlanGlyph = 59727;
constexpr char32_t friendRowCheckGlyph = 59659;
constexpr char32_t friendRowCrossGlyph = 59737;
constexpr char32_t friendRowMessageGlyph = 59698;
constexpr char32_t friendRowCallGlyph = 59710;

constexpr QColor friendRowGreen(0x72, 0xDA, 0xA0);
constexpr QColor friendRowRed(0xFF, 0x95, 0x8E);
constexpr QColor friendRowTeal(0x8C, 0xE9, 0xE0);

// The avatar with the presence dot on its bottom-right corner.
class FriendRowAvatar : public QWidget {
public:
    // The box is 42 px for a 40 px avatar, so the 14 px dot, placed at 28,28, reaches 2 px past
    // the avatar's right and bottom edges.
    FriendRowAvatar(PlimorContext &context, const User &user, const QString &status)
    {
        setFixedSize(42, 42);
        // Presses on the picture fall through to the row, which would otherwise miss taps there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *avatar = new UserAvatar(context, user, 40, std::nullopt, std::nullopt, this);
        avatar->move(0, 0);
        auto *dot = new MobileStatusDot(context, status, std::nullopt, 14, this);
        dot->setObjectName(u"mobile-friend-row-status-dot"_s);
        // The dot sits on the avatar's corner by design.
        markOverlay(dot);
        dot->setGeometry(42 - 14, 42 - 14, 14, 14);
        // The dot sits on the avatar's corner by design.
        markOverlay(dot);
    }
};

} // namespace

// The widgets come back without a parent, so the caller must place or delete each one. Several
// tags can apply to one user, and their order is their priority where only the first is kept.
QList<QWidget *> mobileUserTags(PlimorContext &context, const User &user)
{
    QList<QWidget *> tags;
    // `key` is both the translation key and the end of the object name. The colours are ARGB, so
    // their leading FF keeps them opaque.
    const auto tag = [&](const QString &key, QRgb colour, std::optional<PGlyph> icon = std::nullopt) {
        auto *mark = new MobileColorTag(context, context.t(key), QColor::fromRgba(colour), icon);
        mark->setObjectName(u"mobile-user-tag-"_s + key);
        tags.append(mark);
    };
    if (user.orvane())
        tag(u"orvaneShort"_s, 0xFFEFFF91, PGlyph::line(friendRowPlanGlyph));
    if (user.owner())
        tag(u"owner"_s, 0xFFFF958E);
    if (user.gm())
        tag(u"tagGm"_s, 0xFFB6A1FF);
    if (user.staff())
        tag(u"mobileStaff"_s, 0xFF8CE9E0);
    if (user.bot())
        tag(u"tagBot"_s, 0xFF8CE9E0);
    if (user.officialBot()) {
        auto *badge = new OfficialBadge(context, context.t(u"officialBot"_s), 16);
        badge->setObjectName(u"mobile-user-tag-officialBot"_s);
        tags.append(badge);
    }
    return tags;
}

MobileFriendRow::MobileFriendRow(PlimorContext &context, User user, Options options, QWidget *parent)
    : QAbstractButton(parent),
      _context(context),
      _user(std::move(user)),
      _options(std::move(options))
{
    // Reads `_user`, since the parameter `user` has been moved from by now.
    setObjectName(u"mobile-friend-row-"_s + _user.id());
    setAccessibleName(_user.name());
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // `clicked` comes from the base class, so keyboard activation ends here as well as a tap.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_options.onTap)
            _options.onTap();
    });
    build();
}

QString MobileFriendRow::activityOf(const JsonMap &presence)
{
    return string(object(presence[u"activity"])[u"name"]);
}

QString MobileFriendRow::secondLine(const PlimorContext &context, const User &user, const JsonMap &presence,
                                    bool pendingRequest)
{
    const QString activity = activityOf(presence);
    if (!activity.isEmpty())
        return context.t(u"playing"_s) + u' ' + activity;
    if (pendingRequest)
        return context.t(u"pending"_s);
    // A "status_text" key in the presence wins even when its text is empty. With "" there and "Hi"
    // in the user's record, "Hi" is not shown and the line falls through to the status.
    const QString statusText =
        presence.contains(u"status_text") ? string(presence[u"status_text"]) : string(user.record()[u"status_text"]);
    if (!statusText.isEmpty())
        return statusText;
    const QString status = string(presence[u"status"], u"offline"_s);
    if (status == u"offline")
        return context.t(u"offlineStatus"_s);
    // Any status but offline is used directly as its translation key.
    return context.t(status);
}

void MobileFriendRow::build()
{
    const ColorScheme &colors = _context.colors();
    const QString status = string(_options.presence[u"status"], u"offline"_s);
    // A request counts as incoming only through `onAccept` being set; there is no separate flag
    // for it.
    const bool pending = _options.outgoing || bool(_options.onAccept);

    auto *name = new ElidedLine(
        _user.name(), _context.font(_context.theme().text.titleMedium.withSize(16).withWeight(600)), colors.onSurface);
    name->setObjectName(u"mobile-friend-row-name"_s);
    auto *firstLine = new QHBoxLayout;
    firstLine->setContentsMargins(0, 0, 0, 0);
    firstLine->setSpacing(0);
    // The tag follows the name; a long name gives way to it.
    firstLine->addWidget(name);
    QList<QWidget *> tags = mobileUserTags(_context, _user);
    if (!tags.isEmpty()) {
        firstLine->addSpacing(6);
        // `takeFirst` removes the kept tag from the list before the rest are deleted. For an owner
        // who is also staff, the owner tag stays and the staff tag goes.
        firstLine->addWidget(tags.takeFirst(), 0, Qt::AlignVCenter);
        // Only the first tag has room on a phone row.
        qDeleteAll(tags);
    }
    // Takes the spare width, so the tag stays beside a short name instead of drifting to the
    // right.
    firstLine->addStretch(1);

    auto *secondRow = new QHBoxLayout;
    secondRow->setContentsMargins(0, 0, 0, 0);
    secondRow->setSpacing(0);
    // The same test comes first in `secondLine`, so the icon appears exactly when the line names a
    // game, even on a pending request.
    if (!activityOf(_options.presence).isEmpty()) {
        auto *game = new GlyphView(PGlyph::line(gameGlyph), 14, mobileColorInk(_context, friendRowTeal));
        game->setObjectName(u"mobile-friend-row-game"_s);
        secondRow->addWidget(game, 0, Qt::AlignVCenter);
        secondRow->addSpacing(4);
    }
    auto *second =
        new ElidedLine(secondLine(_context, _user, _options.presence, pending),
                       _context.font(_context.theme().text.bodyMedium.withSize(13)), colors.onSurfaceVariant);
    second->setObjectName(u"mobile-friend-row-status"_s);
    secondRow->addWidget(second, 1);

    auto *middle = new QVBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(2);
    middle->addStretch(1);
    middle->addLayout(firstLine);
    middle->addLayout(secondRow);
    middle->addStretch(1);

    const auto button = [this](const QString &key, PGlyph icon, const std::function<void()> &action,
                               std::optional<QColor> colour) {
        auto *control = new MobileCompactButton(_context, icon, _context.t(key), action, 36, true, colour);
        control->setObjectName(u"mobile-friend-row-"_s + key);
        return control;
    };
    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(6);
    // `onAccept` is tested before `outgoing`, so it wins if both are set. `onRemove` serves both
    // kinds of request.
    if (_options.onAccept) {
        actions->addWidget(button(u"accept"_s, PGlyph::line(friendRowCheckGlyph), _options.onAccept, friendRowGreen));
        actions->addWidget(button(u"ignore"_s, PGlyph::lineOnly(friendRowCrossGlyph), _options.onRemove, friendRowRed));
    } else if (_options.outgoing) {
        actions->addWidget(
            button(u"cancelFriendRequest"_s, PGlyph::lineOnly(friendRowCrossGlyph), _options.onRemove, friendRowRed));
    } else {
        actions->addWidget(button(u"message"_s, PGlyph::line(friendRowMessageGlyph), _options.onMessage, std::nullopt));
        actions->addWidget(
            button(u"voiceCall"_s, PGlyph::line(friendRowCallGlyph), _options.onVoiceCall, std::nullopt));
    }

    // Widgets in the nested layouts get the row as their parent when those layouts are added here.
    // Margins, avatar and gaps take 90 px and two 36 px buttons with their gap 78, so a 360 px row
    // leaves 192 for the text.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(0);
    row->addWidget(new FriendRowAvatar(_context, _user, status), 0, Qt::AlignVCenter);
    row->addSpacing(10);
    row->addLayout(middle, 1);
    row->addSpacing(6);
    row->addLayout(actions);
}

void MobileFriendRow::paintEvent(QPaintEvent *)
{
    if (!isDown())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().accentContainer);
}

void MobileFriendRow::mousePressEvent(QMouseEvent *event)
{
    _longPressed = false;
    _pressAt = event->position().toPoint();
    if (event->button() == Qt::LeftButton && _options.onLongPress) {
        // The flag is set before the callback runs, so a release that arrives while a menu is open
        // is already known to end a long press.
        _longPress = Clock::instance().schedule(ContextRegion::longPressDelay, [this] {
            // A held finger opens the row's menu; the release is no tap.
            _longPressed = true;
            setDown(false);
            _options.onLongPress();
        });
    }
    QAbstractButton::mousePressEvent(event);
}

void MobileFriendRow::mouseMoveEvent(QMouseEvent *event)
{
    // Small jitter is tolerated: 4 px across and 4 down makes 8 and keeps the timer, 5 and 4 makes
    // 9 and cancels it. Only the long press is given up; a release inside the row still counts as
    // a tap.
    if ((event->position().toPoint() - _pressAt).manhattanLength() > 8)
        _longPress.cancel();
    QAbstractButton::mouseMoveEvent(event);
}

void MobileFriendRow::mouseReleaseEvent(QMouseEvent *event)
{
    _longPress.cancel();
    // The flag is needed besides `setDown(false)`: if the finger moves after the long press, the
    // base class puts the button down again, and its release handling would then emit `clicked`.
    if (std::exchange(_longPressed, false)) {
        event->accept();
        setDown(false);
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

} // namespace plimor

#include "moc_mobile_friend_row.cpp"
