/*
 * Shows one invite link of a server with ways to pass it on, and requests that link when none was
 * given. build() creates the parts once; refresh() then shows, hides and enables them from
 * _invite, _busy, _editing, _copied and the channel, so a method that changes one of these calls
 * refresh() afterwards. Choosing a server, retrying and the edit form all lead to create(), which
 * stores the reply in _invite, and send() and action() do nothing until it is there. Requests can
 * outlast the sheet, so they reach it through a QPointer that is tested after a wait.
 */
#include "ui/invites/mobile_invite_sheet.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "core/models/user.h"
#include "core/rules/links.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/invites/invite_tools.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/phone/call_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t sheetCloseGlyph = 59737;
constexpr qint64 secondsPerDay = 86400;
// The highest day count daysLeft gives; an expiry further away is still counted as 3650 days.
constexpr int mostDays = 3650;
constexpr int labelLimit = 40;

// The constructor passes its channel through here, so one without a server id counts as no channel
// and starts no request. chooseGuild does not use this: it fills the id in itself.
std::optional<Channel> guildChannel(std::optional<Channel> channel)
{
    if (channel && !channel->guildId().isEmpty())
        return channel;
    return std::nullopt;
}

// The channel a chosen server invites to.
std::optional<Channel> inviteChannelOf(const Guild &guild)
{
    // Two passes, so a text channel wins even when another kind comes before it. With a category,
    // a voice channel and a text channel in that order the text channel is taken; without the text
    // channel it is the voice channel; with the category alone there is none.
    const QList<Channel> channels = guild.channels();
    for (const Channel &channel : channels)
        if (channel.type() == u"text")
            return channel;
    for (const Channel &channel : channels)
        if (channel.type() != u"category")
            return channel;
    return std::nullopt;
}

// False for a server that has no channels or nothing but categories. The chooser lists such a
// server with its tile disabled.
bool chooseable(const Guild &guild)
{
    return inviteChannelOf(guild).has_value();
}

// Takes `widget` out of its window at once; it goes once the event that
// may still be running on it has ended.
void retire(QWidget *widget)
{
    widget->hide();
    // Losing the parent matters as well as the deletion: refreshFriendButton looks for a button
    // among the slot's children, and a retired one waiting for deleteLater must not be found
    // there.
    widget->setParent(nullptr);
    widget->deleteLater();
}

// Puts `widget` in place of whatever `holder` showed.
void replaceContent(QWidget *holder, QWidget *widget)
{
    // The cast is unchecked, so `holder` must have a QVBoxLayout, as the widgets made by
    // slotHolder do.
    auto *box = static_cast<QVBoxLayout *>(holder->layout());
    while (QLayoutItem *item = box->takeAt(0)) {
        if (QWidget *old = item->widget())
            retire(old);
        // takeAt hands over the layout item but not the widget in it, so the item is deleted here
        // and the widget is retired separately.
        delete item;
    }
    box->addWidget(widget);
}

// An empty place with a margin-free box, whose content replaceContent can swap without moving the
// row around it.
QWidget *slotHolder(const QString &name)
{
    auto *holder = new QWidget;
    holder->setObjectName(name);
    auto *box = new QVBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    return holder;
}

} // namespace

// The server is looked up before build() and refresh(), since the title is taken from it.
// refresh() uses the widgets without null checks, so build() has to come first. A sheet that was
// given an invite shows it and requests nothing; one without a channel waits until a server is
// chosen.
MobileInviteSheet::MobileInviteSheet(PlimorContext &context, std::optional<Channel> channel,
                                     std::optional<JsonMap> invite, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _invite(std::move(invite)),
      _channel(guildChannel(std::move(channel)))
{
    setObjectName(u"invite-sheet"_s);
    if (_channel)
        if (PlimorState *state = _context.app())
            _guild = state->guilds().guild(_channel->guildId());
    build();
    refresh();
    if (!_invite && _channel) {
        // After the first frame, so the sheet shows before the request.
        QPointer<MobileInviteSheet> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                // The request is queued on this object, so Qt drops the call if the sheet is
                // destroyed before the event loop gets to it.
                if (self)
                    runInBackground(self->create(), u"create invite"_s);
            },
            Qt::QueuedConnection);
    }
}

MobileInviteSheet::~MobileInviteSheet()
{
    *_alive = false;
}

// Prefers the clock of the state's services, so that the days left follow the same clock as the
// rest of the app; without a state or a clock there it falls back to the shared instance.
QDateTime MobileInviteSheet::now() const
{
    PlimorState *state = _context.app();
    return state && state->services().clock ? state->services().clock->now() : Clock::instance().now();
}

QString MobileInviteSheet::title() const
{
    // Choosing comes before editing, and both before the server name. The name is taken from the
    // server the sheet knows, then from the invite's own "guild" object, then from the open
    // server, and last from the fixed product name.
    if (choosing())
        return _context.t(u"chooseServer"_s);
    if (_editing)
        return _context.t(u"mobileInviteEdit"_s);
    QString name;
    if (_guild)
        name = _guild->name();
    else if (_invite && !(*_invite)[u"guild"].isMissing() && !object((*_invite)[u"guild"])[u"name"].isMissing())
        name = string(object((*_invite)[u"guild"])[u"name"]);
    else if (PlimorState *state = _context.app(); state && state->navigation().guild())
        name = state->navigation().guild()->name();
    else
        name = u"Plimor"_s;
    return _context.t(u"mobileInviteTitle"_s).replace(u"{server}"_s, name);
}

// Empty when the expiry is missing or cannot be read as a date, which refresh() words as never
// expiring. A moment already past gives 0, which is a different answer from empty.
std::optional<int> MobileInviteSheet::daysLeft(const JsonMap &invite, const QDateTime &now)
{
    const Json value = invite[u"expires_at"];
    const std::optional<QDateTime> expires = value.isMissing() ? std::nullopt : date(value);
    if (!expires || !expires->isValid())
        return std::nullopt;
    const qint64 seconds = now.secsTo(*expires);
    // Rounded up: a link that ends within the day still has that day.
    const qint64 days = seconds > 0 ? (seconds + secondsPerDay - 1) / secondsPerDay : 0;
    return int(std::clamp<qint64>(days, 0, mostDays));
}

// Makes the chooser, the edit form and the composer side by side in one scrolling column;
// refresh() decides which of them is visible. The order of the addWidget calls is the order on
// screen.
void MobileInviteSheet::build()
{
    const TextTheme &text = _context.theme().text;
    auto *column = new QVBoxLayout(this);
    const bool phone = _context.mobile();
    _card = !phone;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *head = new QHBoxLayout;
    head->setContentsMargins(16, 12, 8, 0);
    _title = plainLabel(_context, QString(), phone ? text.titleLarge : text.titleMedium, _context.colors().onSurface);
    _title->setObjectName(u"invite-sheet-title"_s);
    _title->setWordWrap(true);
    head->addWidget(_title, 1);
    // Only the layout outside the phone has its own close button. It emits closeRequested first,
    // and then asks for the presentation around the sheet to be closed.
    if (!phone) {
        QPointer<MobileInviteSheet> self(this);
        auto *close = new PIcon(_context, PGlyph::line(sheetCloseGlyph), u"close"_s, [self] {
            if (self) {
                Q_EMIT self->closeRequested();
                closeCallPresentation(self);
            }
        });
        close->setObjectName(u"invite-sheet-close"_s);
        head->addWidget(close, 0, Qt::AlignTop);
    }
    column->addLayout(head);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"invite-sheet-scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *body = new QWidget;
    body->setAutoFillBackground(false);
    auto *list = new QVBoxLayout(body);
    list->setContentsMargins(16, 16, 16, 16);
    list->setSpacing(12);

    _progress = new QProgressBar;
    _progress->setObjectName(u"invite-sheet-progress"_s);
    // An equal minimum and maximum makes QProgressBar show a moving busy bar without a percentage,
    // as the length of the request is not known.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    list->addWidget(_progress);

    QPointer<MobileInviteSheet> self(this);
    // Repeats create() with the same channel and the present choices. refresh() shows this button
    // only when there is no invite, nothing is running and no server is being chosen.
    _retry = new PButton(_context, u"retry"_s, [self] {
        if (self)
            runInBackground(self->create(), u"create invite"_s);
    });
    _retry->setObjectName(u"invite-sheet-retry"_s);
    list->addWidget(_retry, 0, Qt::AlignLeft);

    _chooser = buildChooser();
    list->addWidget(_chooser);
    _editForm = buildEditLink();
    list->addWidget(_editForm);
    _composer = new QWidget;
    _composer->setObjectName(u"invite-composer"_s);
    auto *composer = new QVBoxLayout(_composer);
    composer->setContentsMargins(0, 0, 0, 0);
    composer->setSpacing(12);
    composer->addWidget(buildFriends());
    composer->addWidget(buildLinkTools());
    list->addWidget(_composer);
    // The stretch takes up the spare height, so short content stays at the top of the scroll area.
    list->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    if (!phone) {
        setAttribute(Qt::WA_StyledBackground, false);
        const QScreen *screen = QGuiApplication::primaryScreen();
        const int screenHeight = screen ? screen->availableGeometry().height() : 800;
        setFixedWidth(cardWidth);
        // The height follows the screen within bounds: 600 available pixels give 520, 1080 would
        // give 1000 and is held at 560, and 300 is raised to 240. Without a screen the assumed 800
        // also ends at 560.
        setFixedHeight(std::clamp(screenHeight - 80, 240, 560));
    }
    // The watched value is the number of relationships, taken as 0 while there is no state. The
    // rebuild reads _friendQuery again, so a search already typed stays in force.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            return state ? state->directMessages().relationships().size() : qsizetype(0);
        },
        [this] { rebuildFriendRows(); });
}

// Filled once, while the sheet is built. When no server has to be chosen the widget stays empty,
// but it is still returned because refresh() sets its visibility in any case.
QWidget *MobileInviteSheet::buildChooser()
{
    auto *chooser = new QWidget;
    chooser->setObjectName(u"invite-chooser"_s);
    auto *column = new QVBoxLayout(chooser);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    PlimorState *state = _context.app();
    if (!state || !choosing())
        return chooser;
    QPointer<MobileInviteSheet> self(this);
    for (const Guild &guild : state->guilds().guilds()) {
        Avatar::Options face;
        face.name = guild.name();
        face.imageUrl = string(guild.record()[u"icon_url"]);
        face.size = 36;
        PlimorTile::Options row;
        row.leading = new Avatar(_context, face);
        if (guild.verifiedOfficial())
            row.trailing = new OfficialBadge(_context, _context.t(u"officialCommunity"_s), OfficialGuildName::sealSize);
        if (chooseable(guild))
            row.onTap = [self, guild] {
                if (self)
                    self->chooseGuild(guild);
            };
        auto *tile = new PlimorTile(_context, guild.name(), row);
        tile->setEnabled(chooseable(guild));
        tile->setObjectName(u"invite-chooser-"_s + guild.id());
        plainToolTip(tile, guild.name());
        column->addWidget(tile);
    }
    return chooser;
}

// Ends the choice: stores the server and its channel, redraws the sheet and requests a link at
// once. Nothing is stored when the server offers no channel or the sheet is not choosing.
void MobileInviteSheet::chooseGuild(const Guild &guild)
{
    const std::optional<Channel> channel = inviteChannelOf(guild);
    if (!channel || !choosing())
        return;
    _guild = guild;
    _channel = Channel(channel->record().copy());
    // A channel listed inside its server may lack the server's id. It is added to a copied record,
    // so the stored channel names its server while the guild's own record stays as it was.
    if (_channel->guildId().isEmpty()) {
        JsonMap record = channel->record().copy();
        record.insert(u"guild_id"_s, guild.id());
        _channel = Channel(record);
    }
    refresh();
    runInBackground(create(), u"create invite"_s);
}

// The choices are kept as strings in _maxAge and _maxUses and sent only when create() runs, so
// going back from the form changes no existing link. The form is built once, which keeps the
// entered values while it is hidden.
QWidget *MobileInviteSheet::buildEditLink()
{
    auto *form = new QWidget;
    form->setObjectName(u"invite-edit"_s);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QPointer<MobileInviteSheet> self(this);
    _back = new PTextButton(_context, u"back"_s, [self] {
        if (self)
            self->setEditing(false);
    });
    _back->setObjectName(u"invite-edit-back"_s);
    column->addWidget(_back, 0, Qt::AlignLeft);

    // Each pair holds the value in seconds as text and the key of its caption; create() turns the
    // value into the number it sends as "max_age".
    ChoiceRow::Options lifetimes{{u"1800"_s, u"thirtyMinutes"_s}, {u"3600"_s, u"oneHour"_s},
                                 {u"21600"_s, u"sixHours"_s},     {u"43200"_s, u"twelveHours"_s},
                                 {u"86400"_s, u"oneDay"_s},       {u"604800"_s, u"sevenDays"_s}};
    PlimorState *state = _context.app();
    // A link that never ends needs the invite bit itself.
    if (state && state->guilds().can(Permissions::invite))
        lifetimes.append({u"0"_s, u"never"_s});
    auto *expiry = new ChoiceRow(_context, u"expiry"_s, _maxAge, lifetimes, [self](const QString &value) {
        if (self)
            self->_maxAge = value;
    });
    expiry->setObjectName(u"invite-edit-expiry"_s);
    column->addWidget(expiry);
    // A use count of "0" stands for no limit. The other counts serve as both value and caption.
    ChoiceRow::Options limits{{u"0"_s, u"unlimited"_s}};
    for (const QString &count : {u"1"_s, u"5"_s, u"10"_s, u"25"_s, u"50"_s, u"100"_s})
        limits.append({count, count});
    auto *uses = new ChoiceRow(_context, u"maxUses"_s, _maxUses, limits, [self](const QString &value) {
        if (self)
            self->_maxUses = value;
    });
    uses->setObjectName(u"invite-edit-uses"_s);
    column->addWidget(uses);
    _label = new PField(_context, u"inviteLabel"_s);
    _label->setObjectName(u"invite-edit-label"_s);
    // The limit can be set only when the field's editor is a QLineEdit, hence the checked cast.
    if (auto *line = qobject_cast<QLineEdit *>(_label->editor()))
        line->setMaxLength(labelLimit);
    column->addWidget(_label);
    _createLink = new PButton(_context, u"inviteCreateLink"_s, [self] {
        if (self)
            runInBackground(self->create(), u"create invite"_s);
    });
    _createLink->setObjectName(u"invite-edit-create"_s);
    column->addWidget(_createLink, 0, Qt::AlignLeft);
    // refresh() disables everything in this list while a link is being made. A new control of the
    // form has to be added here too, or it stays usable during the request.
    _busyControls << _back << expiry << uses << _label << _createLink;
    return form;
}

// Copy, share and QR get no handler here: refresh() installs them, so these three do nothing until
// it has run. The link and lifetime texts start empty for the same reason.
QWidget *MobileInviteSheet::buildLinkTools()
{
    const TextTheme &text = _context.theme().text;
    auto *tools = new QWidget;
    tools->setObjectName(u"invite-link-tools"_s);
    auto *column = new QVBoxLayout(tools);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    QPalette palette = divider->palette();
    // A plain QFrame line is drawn in the WindowText colour, so the divider is coloured through
    // its palette.
    palette.setColor(QPalette::WindowText, _context.colors().outlineVariant);
    divider->setPalette(palette);
    column->addWidget(divider);
    column->addWidget(
        plainLabel(_context, _context.t(u"inviteCode"_s), text.labelSmall, _context.colors().onSurfaceVariant));

    auto *box = new QFrame;
    box->setObjectName(u"invite-link-box"_s);
    // The rule names the box by its object name, which keeps the border off the labels and buttons
    // inside it. Renaming the box means changing the selector as well.
    box->setStyleSheet(u"#invite-link-box { border: 1px solid %1; border-radius: 8px; }"_s.arg(
        _context.colors().outlineVariant.name()));
    auto *boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(12, 8, 8, 8);
    _link = plainLabel(_context, QString(), text.bodySmall, _context.colors().onSurface);
    _link->setObjectName(u"invite-link"_s);
    _link->setWordWrap(true);
    _link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    boxRow->addWidget(_link, 1);
    QPointer<MobileInviteSheet> self(this);
    _copy = new PTextButton(_context, u"copy"_s);
    _copy->setObjectName(u"invite-link-copy"_s);
    boxRow->addWidget(_copy, 0, Qt::AlignVCenter);
    column->addWidget(box);

    auto *buttons = new QWidget;
    auto *wrap = new WrapLayout(8, 4, WrapLayout::Lines::packed, buttons);
    wrap->setContentsMargins(0, 0, 0, 0);
    _share = new PButton(_context, u"shareInvite"_s, {}, {}, true);
    _share->setObjectName(u"invite-link-share"_s);
    _qr = new PButton(_context, u"inviteQr"_s, {}, {}, true);
    _qr->setObjectName(u"invite-link-qr"_s);
    wrap->addWidget(_share);
    wrap->addWidget(_qr);
    column->addWidget(buttons);
    _lifetime = plainLabel(_context, QString(), text.bodySmall, _context.colors().onSurfaceVariant);
    _lifetime->setObjectName(u"invite-lifetime"_s);
    column->addWidget(_lifetime);
    _edit = new PTextButton(_context, u"mobileInviteEdit"_s, [self] {
        if (self)
            self->setEditing(true);
    });
    _edit->setObjectName(u"invite-link-edit"_s);
    column->addWidget(_edit, 0, Qt::AlignLeft);
    return tools;
}

QWidget *MobileInviteSheet::buildFriends()
{
    auto *section = new QWidget;
    section->setObjectName(u"invite-friends-section"_s);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QPointer<MobileInviteSheet> self(this);
    PFieldOptions options;
    options.onChanged = [self](const QString &text) {
        // An unchanged text returns early, so the rows and their avatars are not rebuilt for
        // nothing.
        if (!self || self->_friendQuery == text)
            return;
        self->_friendQuery = text;
        self->rebuildFriendRows();
    };
    auto *search = new PField(_context, u"inviteFriends"_s, QString(), options);
    search->setObjectName(u"invite-friend-search"_s);
    if (auto *line = qobject_cast<QLineEdit *>(search->editor()))
        line->setPlaceholderText(_context.t(u"search"_s));
    column->addWidget(search);
    auto *box = new QScrollArea;
    box->setObjectName(u"invite-friends"_s);
    box->setFrameShape(QFrame::NoFrame);
    box->setWidgetResizable(true);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->viewport()->setAutoFillBackground(false);
    box->setFixedHeight(_context.mobile() ? 112 : 152);
    _friendRows = new QWidget;
    auto *rows = new QVBoxLayout(_friendRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    // This stretch must stay the last item of the layout: it keeps the rows at the top, and
    // rebuildFriendRows counts on it when clearing.
    rows->addStretch(1);
    box->setWidget(_friendRows);
    column->addWidget(box);
    rebuildFriendRows();
    return section;
}

// Throws away all rows and makes them anew from the relationships that are friends and match the
// search. What was sent or is being sent lives in _sentIds and _pendingIds, so the new buttons
// come back in the right state.
void MobileInviteSheet::rebuildFriendRows()
{
    if (!_friendRows)
        return;
    auto *rows = static_cast<QVBoxLayout *>(_friendRows->layout());
    // Stops at one item, which is the closing stretch from buildFriends. Rows are later inserted
    // before it.
    while (rows->count() > 1) {
        QLayoutItem *item = rows->takeAt(0);
        if (QWidget *old = item->widget())
            retire(old);
        delete item;
    }
    // The slots belong to the rows just retired, so the map is emptied before anything can look up
    // a widget that is about to be deleted.
    _friendSlots.clear();
    _noResults = nullptr;
    PlimorState *state = _context.app();
    const QString query = _friendQuery.toLower();
    int shown = 0;
    if (state)
        for (const Json &entry : state->directMessages().relationships()) {
            const JsonMap relationship = object(entry);
            if (string(relationship[u"type"]) != u"friend")
                continue;
            const User user(object(relationship[u"user"]));
            // Name and username are searched as one lower-case text, so "Mia Berg" with "mb7" is
            // found by "berg", by "MB7" and by "berg mb". An empty search is contained in every
            // text and keeps all friends.
            if (!(user.name() + u' ' + user.username()).toLower().contains(query))
                continue;
            auto *row = new QWidget;
            row->setObjectName(u"invite-friend-"_s + user.id());
            auto *line = new QHBoxLayout(row);
            // A friend's frame reaches an eighth of the avatar past it: the
            // row leaves it room on the left.
            line->setContentsMargins(4, 2, 0, 2);
            line->setSpacing(10);
            line->addWidget(new UserAvatar(_context, user, _context.mobile() ? 36 : 32));
            QLabel *name =
                plainLabel(_context, user.name(), _context.theme().text.bodyMedium, _context.colors().onSurface);
            name->setObjectName(u"invite-friend-name"_s);
            plainToolTip(name, user.name());
            // With an ignored width hint a long name cannot widen the row and push the button out;
            // the label takes whatever width is left.
            name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            line->addWidget(name, 1);
            QWidget *slot = slotHolder(u"invite-friend-button"_s);
            line->addWidget(slot);
            rows->insertWidget(shown++, row);
            // The slot is registered before the refresh, because refreshFriendButton finds it
            // through this map and returns without making a button otherwise.
            _friendSlots.insert(user.id(), slot);
            refreshFriendButton(user.id());
        }
    if (shown == 0) {
        _noResults = plainLabel(_context, _context.t(u"noResults"_s), _context.theme().text.bodySmall,
                                _context.colors().onSurfaceVariant);
        _noResults->setObjectName(u"invite-friends-empty"_s);
        _noResults->setAlignment(Qt::AlignCenter);
        // The notice shares the free height with the closing stretch and is cleared like a row at
        // the next rebuild.
        rows->insertWidget(0, _noResults, 1);
    }
}

// Brings one friend's button in line with the state. A user who is not listed, such as one the
// search has filtered out while a send was running, has no slot and is skipped.
void MobileInviteSheet::refreshFriendButton(const QString &userId)
{
    QWidget *slot = _friendSlots.value(userId);
    if (!slot)
        return;
    const bool sent = _sentIds.contains(userId);
    const QString key = sent ? u"inviteSent"_s : u"callInviteFriend"_s;
    auto *current = slot->findChild<PTextButton *>();
    // The present button is kept while its label still fits and is replaced only when the friend
    // changes between sent and not sent.
    PTextButton *button = current && current->label() == key ? current : nullptr;
    if (!button) {
        QPointer<MobileInviteSheet> self(this);
        button = new PTextButton(_context, key, [self, userId] {
            if (self)
                runInBackground(self->send(userId), u"send invite"_s);
        });
        button->setObjectName(u"invite-friend-send"_s);
        replaceContent(slot, button);
    }
    // Pressing needs a finished invite, and the friend must be neither sent to nor waiting. Other
    // friends stay available while one send runs, as sending does not set _busy.
    button->setEnabled(_invite && !_busy && !sent && !_pendingIds.contains(userId));
}

// Opening the form is refused while a link is being made or when no channel is known to make one
// on. Leaving it is not checked.
void MobileInviteSheet::setEditing(bool editing)
{
    if (editing && (_busy || !_channel))
        return;
    _editing = editing;
    refresh();
}

// Derives the whole view from the fields and starts no request, so it may be called again at any
// time after build(). It also refreshes the friends' buttons, since they depend on the invite and
// on _busy.
void MobileInviteSheet::refresh()
{
    _title->setText(title());
    const bool choose = choosing();
    _progress->setVisible(_busy);
    _retry->setVisible(!_invite && !_busy && !choose);
    _chooser->setVisible(choose);
    _editForm->setVisible(!choose && _editing);
    _composer->setVisible(!choose && !_editing);
    for (QWidget *control : std::as_const(_busyControls))
        control->setEnabled(!_busy);

    const bool usable = _invite && !_busy;
    // Streamer mode is tested first, so the bullets appear even while there is no link yet. Only
    // the label is masked: action() builds the link from _invite and not from this text.
    if (_context.app() && _context.app()->settings().streamer())
        _link->setText(hiddenInviteText);
    else
        _link->setText(_invite ? inviteUrl(*_invite) : _context.t(u"loading"_s));
    QPointer<MobileInviteSheet> self(this);
    const QString copyKey = _copied ? u"inviteCopyDone"_s : u"copy"_s;
    // The button is swapped only when its caption has to change, and the new one takes the object
    // name and the place in the row. Its handler is set just below, for a kept button as well as a
    // new one.
    if (_copy->label() != copyKey) {
        auto *copy = new PTextButton(_context, copyKey);
        copy->setObjectName(u"invite-link-copy"_s);
        // The layout hands back the item that held the old button.
        delete _copy->parentWidget()->layout()->replaceWidget(_copy, copy);
        // This may run inside the press of the very button being replaced, as copying calls
        // refresh(), so the old one must not be deleted on the spot.
        retire(_copy);
        _copy = copy;
    }
    _copy->setOnPressed([self] {
        if (self)
            runInBackground(perform(self.data(), &self->_context,
                                    [self]() -> QCoro::Task<> {
                                        if (self)
                                            co_await self->action(u"copy"_s);
                                    }),
                            u"copy invite"_s);
    });
    QPointer<QWidget> shareSource(_share);
    _share->setOnPressed([self, shareSource] {
        if (self)
            runInBackground(perform(self.data(), &self->_context,
                                    [self, shareSource]() -> QCoro::Task<> {
                                        if (self)
                                            co_await self->action(u"shareInvite"_s, shareSource);
                                    }),
                            u"share invite"_s);
    });
    QPointer<QWidget> qrSource(_qr);
    _qr->setOnPressed([self, qrSource] {
        if (self)
            runInBackground(self->action(u"inviteQr"_s, qrSource), u"invite QR"_s);
    });
    _copy->setEnabled(usable);
    _share->setEnabled(usable);
    _qr->setEnabled(usable);
    _lifetime->setVisible(_invite.has_value());
    if (_invite) {
        const std::optional<int> days = daysLeft(*_invite, now());
        // No day count means the link does not end, while 0 is passed on as a number and shown as
        // such.
        _lifetime->setText(!days ? _context.t(u"inviteNeverExpires"_s) : _context.t(u"inviteDays"_s, *days));
    }
    _edit->setEnabled(!_busy && _channel.has_value());
    // refreshFriendButton only looks slots up and changes what is inside them. It must not add to
    // or remove from _friendSlots, as that would upset this loop.
    for (auto slot = _friendSlots.cbegin(); slot != _friendSlots.cend(); ++slot)
        refreshFriendButton(slot.key());
}

// Makes a new link with the chosen lifetime, use limit and label. _busy is set before the first
// wait, so a second call returns at once, and the old link stays in _invite until a valid reply
// replaces it.
QCoro::Task<> MobileInviteSheet::create()
{
    if (!_channel || _busy)
        co_return;
    _busy = true;
    refresh();
    QPointer<MobileInviteSheet> self(this);
    PlimorContext *plimor = &_context;
    JsonMap body;
    // The choices become numbers here: "604800" is sent as 604800, and "0" as 0 for a link that
    // does not end.
    body.insert(u"max_age"_s, _maxAge.toLongLong());
    body.insert(u"max_uses"_s, _maxUses.toLongLong());
    const QString label = _label ? _label->text().trimmed() : QString();
    // A label of nothing but white space is trimmed to empty and left out of the body.
    if (!label.isEmpty())
        body.insert(u"label"_s, label);
    const QString channelId = _channel->id();
    // A lambda coroutine reads its captures from the closure object. Holding it in a named local
    // keeps them alive in this frame for as long as perform is awaited.
    const ActionFactory request = [self, plimor, channelId, body]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return;
        const Json reply = co_await state->services().rest().request(
            HttpMethod::Post, apiPathOf(u"channels"_s, channelId, u"invites"_s), Json(body));
        // A reply without a code is no invite: the one shown stays.
        if (reply.kind() != Json::Kind::Map || string(reply.toMap()[u"code"]).isEmpty())
            throw std::runtime_error("The invite reply holds no code");
        if (!self)
            co_return;
        self->_invite = reply.toMap();
        // The form closes and the copied and sent marks are cleared, because they belonged to the
        // link that was just replaced.
        self->_editing = false;
        self->_copied = false;
        self->_sentIds.clear();
    };
    co_await perform(self.data(), plimor, request);
    if (!self)
        co_return;
    // Reached with or without a new invite. If there is still none, refresh() now shows the retry
    // button; if an older one exists, its tools become usable again.
    _busy = false;
    refresh();
}

// Sends the invite to one friend. The id waits in _pendingIds during the request, which blocks a
// second press for that friend only, and moves to _sentIds if the request went through.
QCoro::Task<> MobileInviteSheet::send(QString userId)
{
    if (!_invite || _busy || _sentIds.contains(userId) || _pendingIds.contains(userId))
        co_return;
    _pendingIds.insert(userId);
    refreshFriendButton(userId);
    QPointer<MobileInviteSheet> self(this);
    PlimorContext *plimor = &_context;
    // The code is copied before the wait, so the request and the comparison after it refer to the
    // invite that was shown when the button was pressed.
    const QString code = string((*_invite)[u"code"]);
    JsonList ids;
    ids.append(Json(userId));
    JsonMap body;
    body.insert(u"user_ids"_s, ids);
    const ActionFactory request = [self, plimor, code, userId, body]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return;
        co_await state->services().rest().request(HttpMethod::Post, apiPathOf(u"invites"_s, code, u"send"_s),
                                                  Json(body));
        // A new invite made meanwhile starts with nobody sent.
        if (self && self->_invite && string((*self->_invite)[u"code"]) == code)
            self->_sentIds.insert(userId);
    };
    co_await perform(self.data(), plimor, request);
    if (!self)
        co_return;
    // The waiting mark goes away in any case. Without an entry in _sentIds the button becomes
    // usable again and the friend can be tried once more.
    _pendingIds.remove(userId);
    refreshFriendButton(userId);
}

// Runs "copy" or "inviteQr", and treats any other kind as sharing. The link is built once from the
// current invite before anything is awaited.
QCoro::Task<> MobileInviteSheet::action(QString kind, QPointer<QWidget> source)
{
    if (!_invite || _busy)
        co_return;
    const QString link = inviteUrl(*_invite);
    QPointer<MobileInviteSheet> self(this);
    if (kind == u"copy") {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(link);
        // The copied caption stays until create() stores a new invite.
        _copied = true;
        refresh();
        co_return;
    }
    // Without a source widget the sheet itself serves as the anchor.
    QPointer<QWidget> at = source ? source : QPointer<QWidget>(this);
    if (kind == u"inviteQr") {
        co_await showInviteQr(at, &_context, *_invite);
        co_return;
    }
    const bool shared = co_await shareInvite(at, &_context, link);
    // A false answer means the link went to the clipboard instead, so the copy button says so,
    // provided the sheet still exists.
    if (!shared && self) {
        _copied = true;
        refresh();
    }
}

QCoro::Task<> showMobileInvite(QPointer<QWidget> context, PlimorContext *plimor, std::optional<Channel> channel,
                               std::optional<JsonMap> invite)
{
    if (!context || !plimor)
        co_return;
    // A call without a channel falls back to the open one. If there is none either, the sheet is
    // still opened, without a channel.
    if (!channel)
        if (PlimorState *state = plimor->app())
            channel = state->navigation().channel();
    CallSheet sheet;
    sheet.heightFactor = 0.85;
    // The sheet is created when the presentation asks for its body, with the context handed in
    // there. Channel and invite are captured as copies for that later call.
    sheet.body = [channel, invite](PlimorContext &shown, QScrollArea *) -> QWidget * {
        return new MobileInviteSheet(shown, channel, invite);
    };
    co_await showCallSheet(context, plimor, std::move(sheet));
}

} // namespace plimor

#include "moc_mobile_invite_sheet.cpp"
