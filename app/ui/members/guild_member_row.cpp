/*
 * Works out how a member appears in a list and draws that as a row of fixed height. The free
 * functions turn raw member, role and presence records into a name, colour, second line, mark and
 * tooltip; rebuild() calls them and lays out the results. A row keeps the member record it was
 * given and reads the server and presence afresh at each rebuild(), which runs once from the
 * constructor and again when the game-master answer changes. No other change is watched here, so a
 * list that must show a new presence builds a new row.
 */
#include "ui/members/guild_member_row.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/guild.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/realtime/game_master_badges.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/controls/verified_adult_badge.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/people/person_region.h"
#include "ui/people/profile_card_parts.h"
#include "ui/people/show_profile.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t ownerGlyph = 59652;
constexpr char32_t gameMasterGlyph = 59675;
constexpr char32_t staffGlyph = 59723;
constexpr qreal markGlyphSize = 14;
constexpr int officialSealSize = 16;
constexpr int rowPadX = 12;

// With no state or no open server the record is empty, so rebuild() finds no roles and no
// "owner_id" and relies on what the user record says.
JsonMap openGuildRecord(PlimorContext &context)
{
    PlimorState *state = context.app();
    if (!state || !state->navigation().guild())
        return {};
    return state->navigation().guild()->record();
}

JsonMap presenceOf(PlimorContext &context, const QString &userId)
{
    PlimorState *state = context.app();
    return state ? memberPresence(*state, userId) : JsonMap();
}

// The constructor's watch compares this answer and rebuild() shows it, so both must ask here.
// Without a state the user's own gm() decides.
bool gameMasterOf(PlimorContext &context, const User &user)
{
    PlimorState *state = context.app();
    return state ? state->badges().hasGameMasterBadge(user) : user.gm();
}

bool systemApp(const User &user)
{
    const Json &flags = user.record()[u"flags"];
    return flags.asMap() && (*flags.asMap())[u"system"].isTrue() && !user.bot();
}

// The pressable face of the row; the region around it gives the actions.
class MemberRowBody : public PControl {
public:
    MemberRowBody(PlimorContext &context, Action onPressed) : PControl(context, std::move(onPressed), nullptr)
    {
        setObjectName(u"member-row-body"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(context().theme().hoverColor);
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        paintFocusRing(painter, this, QRectF(rect()).adjusted(1, 1, -1, -1), 8, context());
    }
    void enterEvent(QEnterEvent *event) override
    {
        PControl::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        PControl::leaveEvent(event);
        update();
    }
};

} // namespace

QString viewerStatus(PlimorState &state)
{
    return string(state.settings().settings()[u"status"], u"online"_s);
}

JsonMap memberPresence(PlimorState &state, const QString &userId)
{
    const Json &entry = state.session().presences()[userId];
    // The test for an empty id keeps a member without one from passing for the viewer while the
    // session has no user id either.
    if (userId.isEmpty() || userId != state.session().userId())
        return entry.asMap() ? *entry.asMap() : JsonMap();
    // A copy: the state's record is shared and must keep what the service sent.
    JsonMap own = entry.asMap() ? entry.asMap()->copy() : JsonMap();
    // Replaces any status in the copy and keeps its other fields, such as the activity. Without a
    // stored entry the result holds the status alone.
    own.insert(u"status"_s, viewerStatus(state));
    return own;
}

QList<JsonMap> memberRoles(const JsonMap &guild, const JsonMap &member)
{
    const QStringList held = memberRoleIds(member);
    QList<JsonMap> roles;
    const Json &list = guild[u"roles"];
    if (held.isEmpty() || !list.asList())
        return roles;
    // Walks the server's roles, not the member's ids, so an id the server does not list drops out
    // and a repeated id adds no second entry.
    for (const Json &entry : *list.asList()) {
        if (!entry.asMap())
            continue;
        const JsonMap &role = *entry.asMap();
        if (string(role[u"name"]) == u"@everyone" || !held.contains(string(role[u"id"])))
            continue;
        roles.append(role);
    }
    // The sort is stable: positions 2, 9 and 2 come out as 9, 2, 2 with the equal ones in the
    // server's order. Ties for the first role, whose colour rebuild() uses, are settled that way
    // too.
    std::stable_sort(roles.begin(), roles.end(), [](const JsonMap &a, const JsonMap &b) {
        return a[u"position"].toNumber() > b[u"position"].toNumber();
    });
    return roles;
}

// The text "#FF8800" loses its "#", reads as 0xFF8800 and gives red 255, green 136, blue 0. A
// value that is neither number nor text leaves `value` at 0 and so gives none.
std::optional<QColor> roleColour(const Json &colour)
{
    std::int64_t value = 0;
    if (colour.isInteger()) {
        value = colour.toInteger();
    } else if (colour.isFractional()) {
        value = truncatedToInteger(colour.toNumber());
    } else if (colour.isText()) {
        QStringView digits = colour.toText();
        if (digits.startsWith(u'#'))
            digits = digits.mid(1);
        // Hexadecimal digits only: no sign, space or "0x" slips through.
        const bool hexadecimal = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f');
        });
        bool read = false;
        value = hexadecimal ? digits.toLongLong(&read, 16) : 0;
        // Still false when the digits were refused above, as for "#" alone or "12G", and when the
        // number is too large for 64 bits.
        if (!read)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    // Only the low 24 bits count, so a higher byte changes nothing: 0xFF336699 gives 51, 102, 153.
    const auto rgb = static_cast<QRgb>(value & 0xFFFFFF);
    return QColor::fromRgb(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

QString memberShownName(const JsonMap &member)
{
    const QString nick = string(member[u"nick"]).trimmed();
    if (!nick.isEmpty() && !member[u"nick"].isMissing())
        return nick;
    return User(object(member[u"user"])).name();
}

QString memberSecondLine(const JsonMap &member, const JsonMap &presence)
{
    const Json &activity = presence[u"activity"];
    if (activity.asMap()) {
        const QString name = string((*activity.asMap())[u"name"]).trimmed();
        if (!name.isEmpty())
            return name;
    }
    // The key decides here, not its text: an empty "status_text" in the presence ends the search
    // with no line, and the one in the user record is not consulted.
    if (presence.contains(u"status_text"))
        return string(presence[u"status_text"]).trimmed();
    const Json &user = member[u"user"];
    return user.asMap() ? string((*user.asMap())[u"status_text"]).trimmed() : QString();
}

// The first match wins, so the order is the ranking: a bot that owns the server gets "tagBot", and
// an owner who is also staff gets "owner".
QString memberMarkKey(const User &user, const QString &guildOwnerId, bool gameMaster)
{
    if (user.bot())
        return u"tagBot"_s;
    if (systemApp(user))
        return u"tagApp"_s;
    // An empty owner id, as when the server record is empty, must not match a user whose id is
    // empty too.
    if (user.owner() || (!guildOwnerId.isEmpty() && user.id() == guildOwnerId))
        return u"owner"_s;
    if (gameMaster)
        return u"gameMaster"_s;
    if (user.staff())
        return u"staffBadge"_s;
    return {};
}

QStringList memberTooltipLines(PlimorContext &context, const JsonMap &member, const JsonMap &guild, bool gameMaster)
{
    const User user(object(member[u"user"]));
    QStringList lines{memberShownName(member) + u" · @"_s + user.username()};
    const QString ownerId = string(guild[u"owner_id"]);
    const bool owner = user.owner() || (!ownerId.isEmpty() && user.id() == ownerId);
    const bool pyrel = object(user.record()[u"flags"])[u"pyrel"].isTrue();
    const std::pair<bool, const char16_t *> distinctions[] = {
        {user.orvane(), u"orvane"},  {owner, u"owner"},  {user.staff(), u"staffBadge"},
        {gameMaster, u"gameMaster"}, {pyrel, u"pyrels"}, {user.bot(), u"bot"},
    };
    for (const auto &[applies, key] : distinctions) {
        // Doubles are caught on the translated text, not the key: two keys with one wording give
        // one line, and a role named like a distinction already listed is dropped further down.
        const QString text = context.t(QString::fromUtf16(key));
        if (applies && !lines.contains(text))
            lines.append(text);
    }
    for (const JsonMap &role : memberRoles(guild, member)) {
        const QString name = string(role[u"name"]);
        if (!name.isEmpty() && !lines.contains(name))
            lines.append(name);
    }
    return lines;
}

// `_user` is read from `_member`, not from the parameter, which has been moved from by then. This
// works because the header declares `_member` before `_user`, and members are initialised in that
// order.
GuildMemberRow::GuildMemberRow(PlimorContext &context, JsonMap member, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _member(std::move(member)),
      _user(object(_member[u"user"]))
{
    setObjectName(u"guild-member-row-"_s + _user.id());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // rebuild() reaches this column through layout(), so it must exist before the first call.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    rebuild();
    // The game-master mark follows what the service announces of the user.
    context.watch(
        this, [this] { return gameMasterOf(_context, _user); }, [this] { rebuild(); });
}

QSize GuildMemberRow::sizeHint() const
{
    return {240, height};
}

QSize GuildMemberRow::minimumSizeHint() const
{
    return {120, height};
}

void GuildMemberRow::openProfile()
{
    ProfileOpening opening;
    opening.member = _member;
    if (desktopPopovers(this))
        opening.anchor = anchorRectOf(this);
    runInBackground(showProfile(this, &_context, _user, opening), u"member profile"_s);
}

// Swaps the whole content for a new one, so pointers taken earlier from region(), nameLine() or
// secondLine() must not be kept across a call.
void GuildMemberRow::rebuild()
{
    if (_region) {
        layout()->removeWidget(_region);
        _region->deleteLater();
    }
    const JsonMap guild = openGuildRecord(_context);
    const JsonMap presence = presenceOf(_context, _user.id());
    const bool gameMaster = gameMasterOf(_context, _user);
    const ColorScheme &colours = _context.colors();
    const TextTheme &text = _context.theme().text;

    QPointer<GuildMemberRow> self(this);
    auto *body = new MemberRowBody(_context, [self] {
        if (self)
            self->openProfile();
    });
    _body = body;
    const QString shownName = memberShownName(_member);
    body->setAccessibleName(shownName);

    QString status = string(presence[u"status"]);
    if (status.isEmpty())
        status = u"offline"_s;
    auto *avatar = new UserAvatar(_context, _user, avatarSize, status);
    avatar->setAccessibleName({});

    // Stays for a member without roles or whose highest role has no colour. A tint is matched
    // against the low surface, which is what MemberList paints behind its rows.
    QColor ink = colours.onSurface;
    const QList<JsonMap> roles = memberRoles(guild, _member);
    // Only the highest role colours the name: a lower role's colour never
    // stands in for a highest role without one.
    if (!roles.isEmpty())
        if (const std::optional<QColor> tint = roleColour(roles.first()[u"color"]))
            ink = readableLabelInk(*tint, _context.surfaces().low);
    PTextStyle nameStyle = text.bodyMedium;
    nameStyle.weight = 600;
    _name = new ElidedLine(shownName, _context.font(nameStyle), ink);
    _name->setObjectName(u"guild-member-name"_s);

    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    line->addWidget(_name);
    // Made without a parent, so a badge that is not added to the layout has to be deleted here, or
    // nothing would own it.
    auto *adult = new VerifiedAdultBadge(_context, _user);
    if (VerifiedAdultBadge::shows(_user))
        line->addWidget(adult);
    else
        adult->deleteLater();

    _markKey = memberMarkKey(_user, string(guild[u"owner_id"]), gameMaster);
    if (_markKey == u"tagBot" || _markKey == u"tagApp") {
        auto *tag = new Tag(_context, _context.t(_markKey));
        tag->setObjectName(u"guild-member-mark"_s);
        tag->setAccessibleName(_context.t(_markKey == u"tagBot" ? u"bot"_s : u"tagApp"_s));
        line->addWidget(tag);
    } else if (!_markKey.isEmpty()) {
        // Whatever is neither owner nor game master gets the staff glyph, so a new key in
        // memberMarkKey() needs its own case here.
        const char32_t glyph = _markKey == u"owner"        ? ownerGlyph
                               : _markKey == u"gameMaster" ? gameMasterGlyph
                                                           : staffGlyph;
        auto *mark = new GlyphView(PGlyph::line(glyph), markGlyphSize, colours.onSurfaceVariant);
        mark->setObjectName(u"guild-member-mark"_s);
        mark->setAccessibleName(_context.t(_markKey));
        line->addWidget(mark);
    }
    if (_user.officialBot()) {
        auto *seal = new OfficialBadge(_context, _context.t(u"officialBot"_s), officialSealSize);
        seal->setObjectName(u"guild-member-official"_s);
        line->addWidget(seal);
    }

    // The marks follow the name; the name gives up its room first.
    line->addStretch(1);

    auto *lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    // This stretch and the one after the lines centre one line or two in the fixed height.
    lines->addStretch(1);
    lines->addLayout(line);
    const QString second = memberSecondLine(_member, presence);
    // The old line goes with the old region, so the pointer must be cleared: a member without a
    // second line sets no new one.
    _second = nullptr;
    if (!second.isEmpty()) {
        _second = new ElidedLine(second, _context.font(text.bodySmall), colours.onSurfaceVariant);
        _second->setObjectName(u"guild-member-second"_s);
        lines->addWidget(_second);
    }
    lines->addStretch(1);

    // With this layout set on the body, the parts made above without a parent become its children
    // as they and the inner layouts are added.
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(rowPadX, 0, rowPadX, 0);
    row->setSpacing(10);
    row->addWidget(avatar, 0, Qt::AlignVCenter);
    row->addLayout(lines, 1);

    _region = new PersonRegion(_context, _user, body, _member);
    _region->setObjectName(u"guild-member-region"_s);
    layout()->addWidget(_region);
    plainToolTip(this, memberTooltipLines(_context, _member, guild, gameMaster).join(u'\n'));
}

} // namespace plimor

#include "moc_guild_member_row.cpp"
