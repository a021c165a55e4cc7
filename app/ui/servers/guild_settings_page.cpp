/*
 * Shows the settings of the open server as a row of section chips above the content of one chosen
 * section. A watched summary of server, sections and language, a chip press or a finished edit
 * leads to rebuild, which replaces the whole frame. The overview and onboarding forms hold unsaved
 * input, so they are lifted out of the old frame and placed in the new one. The members, invites,
 * emojis and audit sections are loaded afresh through a load and build pair each time they are
 * made. The order of steps inside rebuild matters, because it decides which form survives and who
 * owns it.
 */
#include "ui/servers/guild_settings_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "core/models/user.h"
#include "data/repositories/guild_admin_api.h"
#include "state/chat/community_live_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/community/audit_action_text.h"
#include "ui/invites/invite_dialog.h"
#include "ui/invites/invite_list_item.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/servers/channel_order.h"
#include "ui/servers/guild_overview.h"
#include "ui/servers/member_actions.h"
#include "ui/servers/onboarding_settings.h"
#include "ui/servers/role_dialog.h"
#include "ui/servers/server_dialogs.h"
#include "ui/servers/server_pictures.h"

#include <QPainter>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t settingsEditGlyph = 59709;
constexpr char32_t settingsDeleteGlyph = 59729;
constexpr char32_t settingsAuditGlyph = 59686;
constexpr char32_t settingsPyrelGlyph = 59738;
constexpr int settingsGap = 12;

// The order of the chips. A key serves as translation key, as part of the chip's object name and
// as the value content compares with, so a new section needs an entry here as well as a branch
// there.
const QStringList &sectionOrder()
{
    static const QStringList keys{u"overview"_s,  u"onboarding"_s, u"roles"_s,  u"channels"_s,
                                  u"members"_s,   u"invites"_s,    u"emojis"_s, u"automod"_s,
                                  u"ageRating"_s, u"audit"_s,      u"pyrels"_s};
    return keys;
}

// The username is read when the record has no display_name key.
QString displayName(const JsonMap &user)
{
    return user.contains(u"display_name"_s) ? string(user[u"display_name"]) : string(user[u"username"]);
}

// One section chip: selected shows filled.
class SectionChip : public PControl {
public:
    SectionChip(PlimorContext &context, QString label, bool selected, Action onPressed)
        : PControl(context, std::move(onPressed), nullptr),
          _label(std::move(label)),
          _selected(selected)
    {
        setAccessibleName(_label);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    bool selected() const { return _selected; }
    // Measured with the same font that paintEvent uses. The selected label is bolder and usually
    // wider, so measuring with the normal weight could leave it too little room. A label 60 wide
    // and 17 high gives a chip of 88 by 31.
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(labelFont());
        return QSize(qCeil(metrics.horizontalAdvance(_label)) + 28, qCeil(metrics.height()) + 14);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintChoiceChip(painter, this, context(), _selected, !_selected, labelFont(), _label);
    }

private:
    QFont labelFont() const
    {
        return context().font(context().theme().text.labelLarge.withWeight(_selected ? 700 : 500));
    }
    QString _label;
    bool _selected;
};

QWidget *emptyList(PlimorContext &context)
{
    return new EmptyState(context, context.t(u"emptyTitle"_s), context.t(u"emptyBody"_s), nullptr, true);
}

// The column is reached again through the widget's layout(), which is how the build callbacks add
// their rows. Adding a row there also makes it a child of the list.
QWidget *listColumn(const QString &name)
{
    auto *list = new QWidget;
    list->setObjectName(name);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return list;
}

} // namespace

// Decides which chips the page offers and, through rebuild, which section may stay selected. Past
// the early return the order of sectionOrder is kept and two keys are conditional: onboarding and
// invites. Since shown() includes this list, a change of rights that alters it also alters the
// watched value.
QStringList guildSettingsSections(PlimorState &state, const Guild &guild)
{
    const GuildsState &guilds = state.guilds();
    const bool settings = guilds.can(Permissions::serverSettings);
    // Someone who may change the server's appearance but lacks the settings right gets the
    // overview alone. With the settings right this branch is skipped and the full list applies.
    if (guild.record()[u"can_manage_appearance"].isTrue() && !settings)
        return {u"overview"_s};
    const std::optional<std::optional<GuildOnboarding>> onboarding = state.communityLive().onboarding(guild.id());
    // The state answers with an optional inside an optional, and both must hold a value: without
    // the inner one there is nothing for the editor to work on. The rights check comes on top of
    // that.
    const bool onboardingShown =
        onboarding && onboarding->has_value() && guilds.can(Permissions::manageRoles | Permissions::serverSettings);
    QStringList sections;
    for (const QString &key : sectionOrder()) {
        if (key == u"onboarding" && !onboardingShown)
            continue;
        if (key == u"invites" && !settings)
            continue;
        sections << key;
    }
    return sections;
}

// Joins the actor and the moment of the entry in one line, for both the label and its tooltip.
QString auditSubtitle(const PlimorContext &context, const JsonMap &entry)
{
    const QString actor = displayName(object(entry[u"actor"]));
    const QString created = string(entry[u"created_at"]);
    // Starts as the stored text, so an entry whose date cannot be parsed still shows what was
    // recorded.
    QString when = created;
    if (const std::optional<QDateTime> moment = parseIsoDate(created)) {
        // Day and time are both formatted from this one local value so that they agree. An entry
        // made at 23:30 UTC reads 01:30 on the following day for a viewer two hours ahead.
        const QDateTime local = moment->toLocalTime();
        const QString language = context.language();
        when = formatDate(local, u"yMMMd", language) + u' ' + formatDate(local, u"Hm", language);
    }
    return actor + u" · "_s + when;
}

GuildSettingsPage::GuildSettingsPage(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _column(new QVBoxLayout(this))
{
    setObjectName(u"GuildSettingsPage"_s);
    _column->setContentsMargins(0, 0, 0, 0);
    rebuild();
    context.watch(
        this, [this] { return shown(); }, [this] { rebuild(); });
}

// The value the page watches. It must cover what decides the page's shape, since it is all that
// the watch callback reports. Without app state or an open server it stays at its defaults, which
// differ from the value of a server that is open.
GuildSettingsPage::Shown GuildSettingsPage::shown() const
{
    Shown now;
    PlimorState *state = _context.app();
    if (!state)
        return now;
    const std::optional<Guild> &guild = state->navigation().guild();
    if (!guild)
        return now;
    now.guildId = guild->id();
    now.sections = guildSettingsSections(*state, *guild);
    now.language = state->texts().languageRevision();
    return now;
}

// Pressing the chip of the current section does nothing, so its list is not loaded again. The key
// is not checked here: rebuild falls back to the overview when the section is not on offer.
void GuildSettingsPage::selectSection(const QString &key)
{
    if (key == _section)
        return;
    _section = key;
    rebuild();
}

// A form that sits in the frame has a parent and is deleted along with the page's children, so
// deleting it here too is left out. The guarded pointers are null for a form that has already been
// destroyed.
GuildSettingsPage::~GuildSettingsPage()
{
    // The forms kept across rebuilds are parked without a parent while the
    // frame is built again; one parked when the page goes goes with it.
    for (QWidget *form : {static_cast<QWidget *>(_overview.data()), static_cast<QWidget *>(_onboarding.data())})
        if (form && !form->parent())
            delete form;
}

// Called after an edit that changed a list. The counter goes into the loaders' object names, so
// after the first reload "members-0" becomes "members-1"; the fresh loading itself comes from
// rebuild making a new loader.
void GuildSettingsPage::reload()
{
    ++_reload;
    rebuild();
}

// Runs in a fixed order: drop the forms that belong to another server, detach those that stay,
// retire the old frame, settle the section, drop the forms that section does not show, then build.
// Detaching has to come before retiring, because a form still inside the frame would be destroyed
// with it.
void GuildSettingsPage::rebuild()
{
    PlimorState *state = _context.app();
    const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
    // The form stays with its server: taken out before the frame goes.
    if (_overview && (!guild || _overview->guildId() != guild->id())) {
        // Deletion is put off to the event loop, while the pointer is cleared at once so that
        // content makes a new form during this same rebuild.
        _overview->deleteLater();
        _overview = nullptr;
    }
    if (_overview)
        _overview->setParent(nullptr);
    // The onboarding editor keeps its working copy while the page rebuilds
    // over the same server and section; another section starts afresh.
    if (_onboarding && (!guild || _onboarding->guildId() != guild->id() || _section != u"onboarding")) {
        _onboarding->deleteLater();
        _onboarding = nullptr;
    }
    if (_onboarding)
        _onboarding->setParent(nullptr);
    retireWidget(_frame);
    // Without a server both forms were already let go above, so returning here leaves none parked
    // without a parent.
    if (!guild) {
        _shown.clear();
        auto *empty = new EmptyState(_context, _context.t(u"emptyTitle"_s), _context.t(u"emptyBody"_s));
        empty->setObjectName(u"guild-settings-empty"_s);
        _frame = empty;
        _column->addWidget(empty, 1);
        return;
    }
    _shown = guildSettingsSections(*state, *guild);
    // The chosen section is kept when the server changes, provided the new one offers it. Someone
    // on invites who loses the settings right lands on the overview.
    if (!_shown.contains(_section))
        _section = u"overview"_s;
    // Checked a second time because the fallback just above may have moved the page off onboarding
    // after the editor had been kept and detached.
    if (_onboarding && _section != u"onboarding") {
        _onboarding->deleteLater();
        _onboarding = nullptr;
    }
    // A form the new section does not show would stay parked without a
    // parent, outliving the page and the context it draws with.
    if (_overview && _section != u"overview" && _section != u"ageRating") {
        _overview->deleteLater();
        _overview = nullptr;
    }
    PageFrame::Options options;
    options.maxWidth = 1100;
    // The chips read the list and the section, and content reads the section, so both must be
    // settled before this line.
    options.children = {chips(), content(*guild)};
    auto *frame = new PageFrame(_context, _context.t(u"serverSettings"_s), options);
    frame->setObjectName(u"guild-settings-frame"_s);
    _frame = frame;
    _column->addWidget(frame, 1);
}

// Makes one chip for every section on offer, in the order of the list.
QWidget *GuildSettingsPage::chips()
{
    auto *row = new QWidget;
    row->setObjectName(u"guild-settings-chips"_s);
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, row);
    QPointer<GuildSettingsPage> self(this);
    for (const QString &key : std::as_const(_shown)) {
        // A press replaces the frame that holds this very chip while the chip's callback is still
        // running, so retireWidget must not destroy the old frame on the spot. The key is copied
        // into the callback because the loop variable is a reference into a list that rebuild
        // replaces.
        auto *chip = new SectionChip(_context, _context.t(key), key == _section, [self, key] {
            if (self)
                self->selectSection(key);
        });
        chip->setObjectName(u"section-"_s + key);
        wrap->addWidget(chip);
    }
    return row;
}

// Maps the section to its widget. The two forms are made once and handed out again on later
// rebuilds; the other sections get a new widget each time.
QWidget *GuildSettingsPage::content(const Guild &guild)
{
    const QString &key = _section;
    // Both sections share one form, so switching between them keeps what was typed.
    if (key == u"overview" || key == u"ageRating") {
        if (!_overview)
            _overview = new GuildOverview(_context, guild);
        return _overview;
    }
    if (key == u"onboarding") {
        if (!_onboarding) {
            PlimorState *state = _context.app();
            const std::optional<std::optional<GuildOnboarding>> cached =
                state ? state->communityLive().onboarding(guild.id()) : std::nullopt;
            // Nothing is stored in this case, so the next rebuild looks again and can still make
            // the editor.
            if (!cached || !cached->has_value())
                return emptyList(_context);
            _onboarding = new GuildOnboardingSettings(_context, guild, **cached);
        }
        return _onboarding;
    }
    if (key == u"roles") {
        QPointer<GuildSettingsPage> self(this);
        // The list asks for a reload through this callback, which replaces the list itself. The
        // guard covers a call that arrives after the page is gone.
        return new RoleList(_context, [self] {
            if (self)
                self->reload();
        });
    }
    if (key == u"channels")
        return new ChannelOrder(_context, guild);
    if (key == u"members")
        return members(guild);
    if (key == u"invites")
        return invites(guild);
    if (key == u"emojis")
        return emojis(guild);
    if (key == u"automod")
        return automodSection(_context, guild.id());
    if (key == u"audit")
        return audit(guild);
    if (key == u"pyrels")
        return pyrels(guild);
    return new EmptyState(_context, _context.t(u"emptyTitle"_s), _context.t(u"emptyBody"_s));
}

// Shows the pattern the other loaded lists follow: load fetches the entries as a coroutine, build
// turns them into widgets, and the loader joins the two.
QWidget *GuildSettingsPage::members(const Guild &guild)
{
    PlimorContext *plimor = &_context;
    const QString guildId = guild.id();
    // Captures the context and the id instead of the page, since the answer can arrive after the
    // page has been rebuilt or closed. The captures of a coroutine lambda live in the lambda and
    // not in the coroutine, so the lambda must be kept until its task has finished. Without app
    // state the result is an empty list, which shows as the empty state.
    const auto load = [plimor, guildId]() -> QCoro::Task<JsonList> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return JsonList();
        co_return co_await GuildAdminApi::guildMembers(state->services().rest(), guildId);
    };
    const auto build = [plimor, guildId](const JsonList &list) -> QWidget * {
        if (list.isEmpty())
            return emptyList(*plimor);
        QWidget *column = listColumn(u"guild-members"_s);
        for (const Json &entry : list) {
            const JsonMap member = entry.toMap();
            const JsonMap user = object(member[u"user"]);
            const QString name = displayName(user);
            Avatar::Options face;
            face.name = name;
            face.size = 36;
            auto *edit = new PIcon(*plimor, PGlyph::line(settingsEditGlyph), u"edit"_s);
            // The handler needs the icon as the anchor for its actions, so it is set once the icon
            // exists. The guarded pointer is null when a reload has removed the row in the
            // meantime.
            QPointer<PIcon> anchor(edit);
            edit->setOnPressed([anchor, plimor, guildId, member] {
                runInBackground(memberActions(anchor.data(), plimor, guildId, member), u"member actions"_s);
            });
            edit->setObjectName(u"member-edit-"_s + string(user[u"id"]));
            PlimorTile::Options row;
            row.subtitle = string(member[u"nick"]);
            row.leading = new Avatar(*plimor, face);
            row.trailing = edit;
            auto *tile = new PlimorTile(*plimor, name, row);
            plainToolTip(tile, name);
            column->layout()->addWidget(new Panel(*plimor, tile, 6));
        }
        return column;
    };
    auto *loader = AsyncContent::create(_context, load, build, true);
    loader->setObjectName(u"members-"_s + QString::number(_reload));
    return loader;
}

// The invite button stands outside the loader, so it can be used while the list loads and when
// there are no invites.
QWidget *GuildSettingsPage::invites(const Guild &guild)
{
    PlimorContext *plimor = &_context;
    const QString guildId = guild.id();
    QPointer<GuildSettingsPage> self(this);
    auto *invite = new PButton(_context, u"invite"_s);
    invite->setObjectName(u"guild-invite"_s);
    QPointer<PButton> button(invite);
    invite->setOnPressed(
        [button, plimor, guildId] { runInBackground(inviteDialog(button.data(), plimor), u"invite dialog"_s); });
    const auto load = [plimor, guildId]() -> QCoro::Task<JsonList> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return JsonList();
        co_return co_await GuildAdminApi::guildInvites(state->services().rest(), guildId);
    };
    const auto build = [plimor, self](const JsonList &list) -> QWidget * {
        if (list.isEmpty())
            return emptyList(*plimor);
        QWidget *column = listColumn(u"guild-invites"_s);
        for (const Json &entry : list) {
            // The item reports a change through this callback, and the whole list is then fetched
            // again instead of being patched in place.
            auto *item = new InviteListItem(*plimor, entry.toMap(), [self] {
                if (self)
                    self->reload();
            });
            column->layout()->addWidget(item);
        }
        return column;
    };
    auto *loader = AsyncContent::create(_context, load, build, true);
    loader->setObjectName(u"invites-"_s + QString::number(_reload));
    return layout::Column{layout::Row{invite, layout::Stretch{}}, loader}.spacing(settingsGap).emerge();
}

// Adding an emoji runs in three steps: ask for a name, pick a picture, upload. Leaving either of
// the first two without an answer ends the action before anything is sent.
QWidget *GuildSettingsPage::emojis(const Guild &guild)
{
    PlimorContext *plimor = &_context;
    const QString guildId = guild.id();
    QPointer<GuildSettingsPage> self(this);
    auto *attach = new PButton(_context, u"attach"_s, {}, std::nullopt, true);
    attach->setObjectName(u"emoji-add"_s);
    attach->setOnPressed([self, plimor, guildId] {
        if (!self)
            return;
        const ActionFactory action = [self, plimor, guildId]() -> QCoro::Task<> {
            const std::optional<QString> name = co_await prompt(self.data(), plimor, u"name"_s);
            // The page can be closed while the prompt is open, and the picker needs it as its
            // widget, so the guard is tested again after the wait.
            if (!name || !self)
                co_return;
            QStringList extensions;
            extensions << u"png"_s << u"webp"_s << u"gif"_s;
            const std::optional<HttpApi::UploadFile> file =
                co_await pickServerPicture(self.data(), plimor, u"emoji-picker"_s, extensions);
            // The app state is fetched after both waits, so the upload uses the state of that
            // moment. From here the upload no longer needs the page, which is why the guard is
            // tested again before the reload and not before the request.
            PlimorState *state = plimor->app();
            if (!file || !state)
                co_return;
            co_await GuildAdminApi::uploadEmoji(state->services().rest(), guildId, *name, file->fileName, file->bytes);
            if (self)
                self->reload();
        };
        runInBackground(perform(self.data(), plimor, action), u"emoji add"_s);
    });
    const auto load = [plimor, guildId]() -> QCoro::Task<JsonList> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return JsonList();
        co_return co_await GuildAdminApi::guildEmojis(state->services().rest(), guildId);
    };
    const auto build = [plimor, self, guildId](const JsonList &list) -> QWidget * {
        if (list.isEmpty())
            return emptyList(*plimor);
        auto *grid = new QWidget;
        grid->setObjectName(u"guild-emojis"_s);
        auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, grid);
        for (const Json &entry : list) {
            const JsonMap emoji = entry.toMap();
            const QString emojiId = string(emoji[u"id"]);
            // Shown as its code: an emoji named wave reads ":wave:".
            const QString shown = u':' + string(emoji[u"name"]) + u':';
            auto *remove = new PIcon(*plimor, PGlyph::line(settingsDeleteGlyph), u"delete"_s);
            remove->setObjectName(u"emoji-delete-"_s + emojiId);
            // The id is copied into the handler and again into the action, because the loop's
            // entry is gone when the button is pressed. The request does not depend on the page
            // being open; the reload afterwards does.
            remove->setOnPressed([self, plimor, guildId, emojiId] {
                const ActionFactory action = [self, plimor, guildId, emojiId]() -> QCoro::Task<> {
                    PlimorState *state = plimor->app();
                    if (!state)
                        co_return;
                    co_await GuildAdminApi::deleteEmoji(state->services().rest(), guildId, emojiId);
                    if (self)
                        self->reload();
                };
                runInBackground(perform(self.data(), plimor, action), u"emoji delete"_s);
            });
            QLabel *label = plainLabel(*plimor, shown, plimor->theme().text.bodyMedium, plimor->colors().onSurface);
            plainToolTip(label, shown);
            QWidget *body = layout::Row{label, remove}.spacing(4).emerge();
            wrap->addWidget(new Panel(*plimor, body, 6));
        }
        return grid;
    };
    auto *loader = AsyncContent::create(_context, load, build, true);
    loader->setObjectName(u"emojis-"_s + QString::number(_reload));
    return layout::Column{layout::Row{attach, layout::Stretch{}}, loader}.spacing(settingsGap).emerge();
}

// Reads the log without offering any change, so neither callback needs the page and no reload is
// passed on.
QWidget *GuildSettingsPage::audit(const Guild &guild)
{
    PlimorContext *plimor = &_context;
    const QString guildId = guild.id();
    const auto load = [plimor, guildId]() -> QCoro::Task<JsonList> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return JsonList();
        co_return co_await GuildAdminApi::auditLog(state->services().rest(), guildId);
    };
    const auto build = [plimor](const JsonList &list) -> QWidget * {
        if (list.isEmpty())
            return emptyList(*plimor);
        QWidget *column = listColumn(u"guild-audit"_s);
        for (const Json &entry : list) {
            const JsonMap record = entry.toMap();
            const ColorScheme &colours = plimor->colors();
            auto *glyph = new GlyphView(PGlyph::line(settingsAuditGlyph), 20, colours.onSurfaceVariant);
            // The action goes in as the raw value from the record; turning it into words is left
            // to the text widget.
            auto *action = new AuditActionText(*plimor, record[u"action"]);
            const QString subtitle = auditSubtitle(*plimor, record);
            QLabel *line = plainLabel(*plimor, subtitle, plimor->theme().text.bodySmall, colours.onSurfaceVariant);
            line->setObjectName(u"audit-subtitle"_s);
            // The tooltip repeats the full line, for rows too narrow to show all of it.
            plainToolTip(line, subtitle);
            QWidget *body = layout::Row{glyph, layout::Expanded{layout::Column{action, line}.spacing(2).emerge()}}
                                .spacing(12)
                                .emerge();
            column->layout()->addWidget(new Panel(*plimor, body, 12));
        }
        return column;
    };
    return AsyncContent::create(_context, load, build, true);
}

// Built straight from the server's record without a request, so the figures are those of the
// record at the time of the rebuild.
QWidget *GuildSettingsPage::pyrels(const Guild &guild)
{
    const JsonMap &record = guild.record();
    const ColorScheme &colours = _context.colors();
    auto *glyph = new GlyphView(PGlyph::line(settingsPyrelGlyph), 32, colours.primary);
    // A missing or non-numeric field counts as zero, so a server without these fields shows a
    // count of 0 and level 0.
    const qint64 count = record[u"pyrel_count"].isNumber() ? _whole(record[u"pyrel_count"]) : 0;
    const qint64 level = record[u"pyrel_level"].isNumber() ? _whole(record[u"pyrel_level"]) : 0;
    QLabel *total = plainLabel(_context, QString::number(count) + u" Pyrels"_s, _context.theme().text.headlineSmall,
                               colours.onSurface);
    total->setObjectName(u"pyrel-count"_s);
    QLabel *levelLine = plainLabel(_context, _context.t(u"pyrelLevel"_s) + u": "_s + QString::number(level),
                                   _context.theme().text.bodyLarge, colours.onSurface);
    levelLine->setObjectName(u"pyrel-level"_s);
    QLabel *thresholds = plainLabel(_context, _context.t(u"pyrelThresholds"_s), _context.theme().text.bodyMedium,
                                    colours.onSurfaceVariant);
    PlimorContext *plimor = &_context;
    // The button leads to the pyrels page and changes nothing here. It looks up the app state when
    // pressed and does nothing if there is none.
    auto *apply = new PButton(_context, u"applyPyrel"_s, [plimor] {
        if (PlimorState *state = plimor->app())
            state->navigation().open(u"pyrels"_s);
    });
    apply->setObjectName(u"apply-pyrel"_s);
    QWidget *body =
        layout::Column{glyph, total, levelLine, thresholds, layout::Space{4}, layout::Row{apply, layout::Stretch{}}}
            .spacing(8)
            .emerge();
    auto *panel = new Panel(_context, body);
    panel->setObjectName(u"guild-pyrels"_s);
    return panel;
}

} // namespace plimor

#include "moc_guild_settings_page.cpp"
