/*
 * Shows the providers that can be linked, each as a block with the account linked to it, and
 * carries out linking, unlinking and visibility changes. The provider list is requested from the
 * service, while linked accounts come from the signed-in user's record, so each block joins the
 * two by provider key. Clicks go through run() to change(), which follows an unlink or a
 * visibility change with refresh(). Linking finishes in the browser, so its result is fetched when
 * the application becomes active again or the refresh icon is pressed. Both coroutines note the
 * owner before waiting and compare it afterwards, so one session's reply is not applied to
 * another.
 */
#include "ui/settings/connection_settings.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "core/rules/labels.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/people/connection_mark.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t connectionsRefreshGlyph = 59745;

// Built outside the coroutines: g++ 12 cannot keep a braced list of
// literals in a coroutine frame.
QString providersPath()
{
    return apiPath({u"connections", u"providers"});
}
QString providerPath(const QString &key)
{
    return apiPath({u"connections", key});
}
QString startPath(const QString &key)
{
    return apiPath({u"connections", key, u"start"});
}
// Written as sent: "@me" is the service's own name, not a segment to escape.
QString mePath()
{
    return u"/users/@me"_s;
}
Json visibilityBody(bool visible)
{
    return JsonMap{{u"visible"_s, visible}};
}

// The first linked account of the provider, if any.
std::optional<JsonMap> linkedAccount(PlimorState *state, const QString &key)
{
    // Without state or a signed-in user every provider reads as not linked.
    if (!state || !state->session().user())
        return std::nullopt;
    // Entries are scanned in record order, so of two accounts for one provider the earlier is used
    // and the later is not shown.
    for (const Json &entry : objects(state->session().user()->record().value(u"connections")))
        if (string(object(entry).value(u"provider")) == key)
            return object(entry);
    return std::nullopt;
}

} // namespace

ConnectionSettings::ConnectionSettings(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"ConnectionSettings"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    const PlimorTheme &theme = context.theme();
    auto *hint = plainLabel(context, context.t(u"connectionsProfileHint"_s), theme.text.bodyMedium,
                            context.colors().onSurfaceVariant);
    hint->setObjectName(u"connections-hint"_s);
    // Tracks this widget without keeping it alive. The callbacks below can outlast it, and the
    // pointer turns null once it is destroyed.
    QPointer<ConnectionSettings> self(this);
    auto *again = new PIcon(context, PGlyph::line(connectionsRefreshGlyph), u"retry"_s, [self] {
        if (self)
            self->run([self]() -> QCoro::Task<> { co_await self->refresh(); });
    });
    again->setObjectName(u"connections-refresh"_s);
    auto *top = new QWidget;
    auto *row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(hint, 1);
    row->addWidget(again, 0, Qt::AlignVCenter);
    _waiting = plainLabel(context, context.t(u"connectionWaiting"_s), theme.text.bodyMedium, context.colors().primary);
    _waiting->setObjectName(u"connections-waiting"_s);
    _waiting->setAccessibleName(_waiting->text());
    _holder = new QWidget;
    _holder->setObjectName(u"connections-list"_s);
    auto *holder = new QVBoxLayout(_holder);
    holder->setContentsMargins(0, 0, 0, 0);
    PageFrame::Options options;
    options.children = {top, _waiting, _holder};
    options.maxWidth = 1100;
    column->addWidget(new PageFrame(context, u"connections"_s, options));
    // Needs _waiting to exist. With nothing pending this hides the line, which would otherwise
    // appear together with the page. rebuildList() likewise needs _holder and its layout.
    showPending();
    rebuildList();
    // The provider list is keyed by the revision and the signed-in user: a
    // new user loads it anew.
    context.watch(
        this, [this] { return _context.app() ? _context.app()->session().userId() : QString(); },
        [this] { rebuildList(); });
    // A return from the browser is only seen as the application becoming active, so that state
    // reloads the user whether or not a link is pending. Passing this as the context object ends
    // the connection with the widget.
    connect(&AppLifecycle::application(), &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState now) {
        if (now != Qt::ApplicationActive)
            return;
        QPointer<ConnectionSettings> guard(this);
        run([guard]() -> QCoro::Task<> {
            if (guard)
                co_await guard->refresh();
        });
    });
}

// Waiting coroutines hold their own copy of the shared flag, so they can still read it after the
// widget is gone. Clearing it tells them to leave the members alone.
ConnectionSettings::~ConnectionSettings()
{
    *_alive = false;
}

// Signed out gives nullopt, which differs from any real owner, so signing out during a wait stops
// what follows it. The same user under another session family also counts as a different owner.
std::optional<ConnectionSettings::Owner> ConnectionSettings::owner() const
{
    PlimorState *state = _context.app();
    if (!state || !state->session().user())
        return std::nullopt;
    return Owner{state->session().userId(), state->session().sessionFamily()};
}

// The callers are plain callbacks that cannot co_await, so the action is wrapped by perform() and
// handed on as a background task.
void ConnectionSettings::run(std::function<QCoro::Task<>()> action)
{
    runInBackground(perform(this, &_context, std::move(action)), u"linked accounts"_s);
}

void ConnectionSettings::showPending()
{
    _waiting->setVisible(_pending.has_value());
}

// Replaces the whole list instead of updating its blocks. The old list leaves the layout before it
// is retired, so the holder does not lay out both.
void ConnectionSettings::rebuildList()
{
    if (_list) {
        _holder->layout()->removeWidget(_list);
        retireWidget(_list);
    }
    PlimorState *state = _context.app();
    QPointer<ConnectionSettings> self(this);
    // Captures the state and not the widget, so the request does not depend on this widget staying
    // alive.
    auto load = [state]() -> QCoro::Task<JsonList> {
        if (!state)
            co_return JsonList();
        const Json reply = co_await state->services().rest().request(HttpMethod::Get, providersPath());
        // A reply of any other shape counts as no providers. A failed request is not caught here
        // and leaves through the task.
        co_return reply.isList() ? reply.toList() : JsonList();
    };
    // A widget has to be returned even when this one is gone; the group is then empty and keeps
    // its default colour.
    auto build = [self](const JsonList &providers) -> QWidget * {
        QList<QWidget *> blocks;
        if (self)
            for (const Json &provider : providers)
                blocks.append(self->buildProvider(object(provider)));
        // A plain column on the card colour: each block keeps the height of
        // its own lines, which a group of fixed-height rows would squeeze.
        auto *group = new QWidget;
        group->setObjectName(u"connections-providers"_s);
        group->setAutoFillBackground(true);
        if (self) {
            QPalette fill = group->palette();
            fill.setColor(QPalette::Window, self->_context.surfaces().card);
            group->setPalette(fill);
        }
        auto *column = new QVBoxLayout(group);
        column->setContentsMargins(0, 4, 0, 4);
        column->setSpacing(0);
        for (QWidget *block : blocks)
            column->addWidget(block);
        return group;
    };
    _list = AsyncContent::create(_context, load, build);
    _holder->layout()->addWidget(_list);
}

// A linked account takes precedence over the status: its provider keeps the disconnect button and
// the toggle even when the status is no longer "available". Without an account, "available" gives
// a connect button and any other status a line of text.
QWidget *ConnectionSettings::buildProvider(const JsonMap &provider)
{
    PlimorState *state = _context.app();
    const PlimorTheme &theme = _context.theme();
    const QString key = string(provider.value(u"id"));
    const QString status = string(provider.value(u"status"));
    const std::optional<JsonMap> account = linkedAccount(state, key);
    QPointer<ConnectionSettings> self(this);

    auto *block = new QWidget;
    block->setObjectName(u"connection-"_s + key);
    // Never squeezed below its lines by the group's card.
    block->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(new ConnectionMark(_context, key, 28), 0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    QLabel *name =
        plainLabel(_context, connectionName(key), theme.text.bodyLarge.withWeight(600), _context.colors().onSurface);
    name->setObjectName(u"connection-name"_s);
    names->addWidget(name);
    if (account) {
        QLabel *accountName = plainLabel(_context, string(account->value(u"account_name")), theme.text.bodyMedium,
                                         _context.colors().onSurfaceVariant);
        accountName->setObjectName(u"connection-account"_s);
        names->addWidget(accountName);
    } else if (status != u"available") {
        const std::optional<User> user = state ? state->session().user() : std::nullopt;
        // Only the owner or staff read that setup is needed. For "needs_setup" other users get the
        // "soon" text, as everyone does for any other status that is not "available".
        const bool staff = user && (user->owner() || user->staff());
        QLabel *line =
            plainLabel(_context, _context.t(status == u"needs_setup" && staff ? u"connectionNeedsSetup"_s : u"soon"_s),
                       theme.text.bodySmall, _context.colors().onSurfaceVariant);
        line->setObjectName(u"connection-status"_s);
        names->addWidget(line);
    }
    top->addLayout(names, 1);
    if (!account && status == u"available") {
        // The key is captured by value because the click comes after the provider map may be gone.
        // The widget is tested at the click and again when the task starts.
        auto *connect = new PTextButton(_context, u"connect"_s, [self, key] {
            if (self)
                self->run([self, key]() -> QCoro::Task<> {
                    if (self)
                        co_await self->change(key);
                });
        });
        connect->setObjectName(u"connection-connect"_s);
        top->addWidget(connect, 0, Qt::AlignVCenter);
    }
    if (account) {
        auto *disconnect = new PTextButton(_context, u"disconnect"_s, [self, key] {
            if (self)
                self->run([self, key]() -> QCoro::Task<> {
                    if (self)
                        co_await self->change(key, true);
                });
        });
        disconnect->setObjectName(u"connection-disconnect"_s);
        top->addWidget(disconnect, 0, Qt::AlignVCenter);
    }
    column->addLayout(top);
    // The rest of the block is read from the account, so an unlinked provider ends here.
    if (!account)
        return block;

    const QString activity = connectionActivity(_context, *account);
    if (!activity.isEmpty()) {
        QLabel *line = plainLabel(_context, activity, theme.text.bodySmall, _context.colors().onSurfaceVariant);
        line->setObjectName(u"connection-activity"_s);
        column->addWidget(line);
    }
    const QString url = string(account->value(u"url"));
    if (!url.isEmpty()) {
        // Kept as a pointer of its own because the click handler reads it before it has tested
        // self.
        PlimorContext *context = &_context;
        auto *open = new PTextButton(_context, u"open"_s, [self, context, url] {
            PlimorState *app = context->app();
            if (self && app)
                runInBackground(perform(self.data(), context,
                                        [app, url]() -> QCoro::Task<> { co_await app->settings().openExternal(url); }),
                                u"open linked account"_s);
        });
        open->setObjectName(u"connection-open"_s);
        column->addWidget(open, 0, Qt::AlignLeft);
    }
    // Starts from the user's record. After a successful change, refresh() rebuilds the list and
    // with it this row.
    auto *visible =
        new ToggleRow(_context, u"showOnProfile"_s, account->value(u"visible").isTrue(), true, [self, key](bool value) {
            if (self)
                self->run([self, key, value]() -> QCoro::Task<> {
                    if (self)
                        co_await self->change(key, false, value);
                });
        });
    visible->setObjectName(u"connection-visible"_s);
    column->addWidget(visible);
    return block;
}

// Unlinking wins if a visibility is passed as well. The provider is taken by value so that the
// coroutine owns it across its waits.
QCoro::Task<> ConnectionSettings::change(QString provider, bool disconnect, std::optional<bool> visible)
{
    // Copied before the first wait, since the member itself cannot be read once the widget is
    // destroyed.
    const std::shared_ptr<bool> alive = _alive;
    const std::optional<Owner> before = owner();
    PlimorState *state = _context.app();
    if (!before || !state)
        co_return;
    HttpApi &api = state->services().rest();
    if (disconnect) {
        // An account the service already removed counts as unlinked.
        co_await IdempotentApi::deleteIfExists(api, providerPath(provider));
    } else if (visible) {
        // The optional is tested for presence, not for truth, so switching the toggle off also
        // comes here and sends false.
        co_await api.request(HttpMethod::Patch, providerPath(provider), visibilityBody(*visible));
    } else {
        const Json reply = co_await api.request(HttpMethod::Post, startPath(provider));
        // The flag has to be tested first, because owner() reads a member. After a change of
        // session the reply is dropped, nothing is marked pending and no browser opens.
        if (!*alive || owner() != before)
            co_return;
        // Set before the browser opens, so the waiting line is already up while openExternal()
        // runs.
        _pending = provider;
        showPending();
        // Only https opens; an address of another kind leaves the provider
        // pending until the next refresh all the same.
        const QString url = string(object(reply).value(u"url"));
        co_await state->settings().openExternal(url);
        // No refresh here: the link is not finished yet, and an accepted refresh would clear the
        // pending mark at once.
        co_return;
    }
    // A failed request throws past this point, so the list is reloaded only after the service has
    // accepted the change.
    if (!*alive || owner() != before)
        co_return;
    co_await refresh();
}

QCoro::Task<> ConnectionSettings::refresh()
{
    const std::optional<Owner> before = owner();
    PlimorState *state = _context.app();
    // A call made during a running refresh returns at once; it neither waits for that refresh nor
    // reports its failure.
    if (_refreshing || !before || !state)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    // Set before the wait, so an activation that arrives during the request finds it.
    _refreshing = true;
    std::exception_ptr failure;
    Json reply;
    try {
        reply = co_await state->services().rest().request(HttpMethod::Get, mePath());
    } catch (...) {
        // Held back so that _refreshing can be reset first. Thrown straight on, it would leave the
        // flag set and every later refresh would return early.
        failure = std::current_exception();
    }
    // With the widget gone the failure is dropped too, as no member may be touched any more.
    if (!*alive)
        co_return;
    _refreshing = false;
    if (failure)
        std::rethrow_exception(failure);
    const JsonMap record = object(reply);
    // The owner check catches a sign-out or a switch during the wait; the id check rejects a
    // record that belongs to someone else.
    if (owner() != before || string(record.value(u"id")) != before->userId)
        co_return;
    // Has to come before rebuildList(), whose blocks look up linked accounts in the session's
    // user.
    state->session().setUser(User(record));
    state->changed();
    // Any accepted refresh ends the wait, even if the new record does not contain the account yet.
    _pending.reset();
    showPending();
    ++_revision;
    rebuildList();
}

} // namespace plimor
