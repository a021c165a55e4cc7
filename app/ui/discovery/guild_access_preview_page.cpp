/*
 * Shows the preview record of a server and lets the user enter it, retry a failed preview or close
 * the page. The constructor makes a lasting scroll frame and watches the record, the signed-in
 * user and the language; rebuild then replaces the whole body from those values. Presses on enter
 * and retry run as background coroutines that hold a guarded pointer to the page, because it may
 * be gone before they finish. The joining flag lives on the page rather than on the button, so it
 * survives a rebuild in the middle of a join.
 */
#include "ui/discovery/guild_access_preview_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/guild.h"
#include "core/rules/guild_entry.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/session/session_state.h"
#include "state/state_texts.h"
#include "ui/discovery/discovery_card.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int accessColumnWidth = 440;
constexpr char32_t accessCloseGlyph = 59737;

// Having no app state gives the same empty result as having no preview, so callers need a single
// check for both.
std::optional<JsonMap> accessShownRecord(PlimorContext &context)
{
    PlimorState *state = context.app();
    return state ? state->links().guildPreview() : std::nullopt;
}

} // namespace

GuildAccessPreviewPage::GuildAccessPreviewPage(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setObjectName(u"guild-access-preview"_s);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    themeScrollBars(scroll, context);
    auto *holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(20, 20, 20, 20);
    auto *columnWidget = new QWidget;
    columnWidget->setMaximumWidth(accessColumnWidth);
    // This layout stays for the page's lifetime; rebuild adds each new body to it.
    _column = new QVBoxLayout(columnWidget);
    _column->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(1);
    // With stretches of 1, 100 and 1 the column takes nearly all the width until it reaches its
    // 440 pixel maximum. Beyond that the two outer stretches share the rest and keep it centred.
    centre->addWidget(columnWidget, 100);
    centre->addStretch(1);
    scroll->setWidget(holder);
    scroll->viewport()->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // The record is replaced whole by every preview request, and the
    // buttons depend on who is signed in.
    context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            const std::optional<JsonMap> record = accessShownRecord(_context);
            const std::optional<User> user = state ? state->session().user() : std::nullopt;
            // These are the outside values rebuild depends on: the record, the user's own record,
            // and the language revision for the translated texts. If rebuild starts reading
            // another source, add it here or the page will not follow it.
            return std::tuple(record, user ? std::optional<JsonMap>(user->record()) : std::nullopt,
                              state ? state->texts().languageRevision() : qint64(0));
        },
        [this] { rebuild(); });
    // Draws what is already there, without waiting for a first change.
    rebuild();
}

// Builds a fresh body from the current record, or leaves the page empty when there is none.
// Nothing is patched in place, so what must outlast a rebuild belongs in a member, as _joining
// does.
void GuildAccessPreviewPage::rebuild()
{
    if (_body) {
        // The old body is hidden at once but deleted later, since a rebuild can be set off by a
        // press on one of its own buttons. Without hiding, it would show next to the new one until
        // the event loop removes it.
        _body->hide();
        _body->deleteLater();
    }
    // The old button lives on until its deferred deletion, so the pointer is cleared by hand. It
    // stays null when no button is offered, which setJoining allows for.
    _enter = nullptr;
    const std::optional<JsonMap> record = accessShownRecord(_context);
    if (!record)
        return;
    PlimorState *state = _context.app();
    const PlimorTheme &theme = _context.theme();
    const JsonMap &server = *record;
    const QString name = string(server[u"name"]);
    const QString previewError = string(server[u"preview_error"]);
    const std::optional<User> user = state ? state->session().user() : std::nullopt;
    const GuildEntry entry = guildEntry(server, user);
    // A server without a name or with unavailable entry gets no enter button. A preview error does
    // not decide this, so the retry and enter buttons can appear together.
    const bool offered = !name.isEmpty() && entry != GuildEntry::unavailable;

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *close = new PIcon(_context, PGlyph::lineOnly(accessCloseGlyph), u"close"_s, [this] {
        if (PlimorState *now = _context.app())
            now->navigation().open(u"explore"_s);
    });
    close->setObjectName(u"guild-access-close"_s);
    auto *top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(close);
    column->addLayout(top);

    // A record may carry no name, for instance just an id and an error. The title, banner,
    // description and counts are then left out together.
    if (!name.isEmpty()) {
        auto *title = new OfficialGuildName(_context, name, _context.t(u"officialCommunity"_s),
                                            Guild(server).verifiedOfficial(), theme.text.titleLarge, 1);
        title->setObjectName(u"guild-access-name"_s);
        column->addWidget(title, 0, Qt::AlignLeft);
        column->addSpacing(12);
        auto *banner = new DiscoveryBanner(_context, server);
        column->addWidget(banner);
        column->addSpacing(12);
        if (const QString description = string(server[u"description"]); !description.isEmpty()) {
            QLabel *text = plainLabel(_context, description, theme.text.bodyMedium, _context.colors().onSurface);
            text->setObjectName(u"guild-access-description"_s);
            column->addWidget(text);
            column->addSpacing(6);
        }
        QLabel *counts = plainLabel(_context, discoveryCounts(_context, server), theme.text.bodySmall,
                                    _context.colors().onSurfaceVariant);
        counts->setObjectName(u"guild-access-counts"_s);
        column->addWidget(counts);
    }
    if (server[u"private"].isTrue()) {
        column->addSpacing(8);
        QLabel *label =
            plainLabel(_context, _context.t(u"privateServer"_s), theme.text.labelLarge, _context.colors().onSurface);
        label->setObjectName(u"guild-access-private"_s);
        column->addWidget(label);
    }
    // The error takes the place of the not-member line, so the two are never shown at once.
    if (!previewError.isEmpty()) {
        column->addSpacing(12);
        QLabel *error = plainLabel(_context, previewError, theme.text.bodyMedium, _context.colors().error);
        error->setObjectName(u"guild-access-error"_s);
        column->addWidget(error);
        column->addSpacing(12);
        const QString guildId = string(server[u"id"]);
        PlimorContext *plimor = &_context;
        QPointer<GuildAccessPreviewPage> self(this);
        // The id is copied into the press handler, because the record it came from may be replaced
        // before the press.
        auto *retry = new PButton(_context, u"retry"_s, [self, plimor, guildId] {
            runInBackground(runRetry(self, plimor, guildId), u"server preview"_s);
        });
        retry->setObjectName(u"guild-access-retry"_s);
        auto *row = new QHBoxLayout;
        row->addWidget(retry);
        row->addStretch(1);
        column->addLayout(row);
    } else if (!server[u"joined"].isTrue()) {
        column->addSpacing(12);
        QLabel *notMember = plainLabel(_context, _context.t(u"serverNotMember"_s), theme.text.bodyMedium,
                                       _context.colors().onSurfaceVariant);
        notMember->setObjectName(u"guild-access-not-member"_s);
        column->addWidget(notMember);
    }
    if (offered) {
        column->addSpacing(16);
        auto *button =
            new PButton(_context, entry == GuildEntry::open ? u"joinedServer"_s : u"join"_s, [this] { enter(); });
        button->setObjectName(u"guild-access-enter"_s);
        // A rebuild during a join makes a new button, which has to start disabled too.
        button->setEnabled(!_joining);
        _enter = button;
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(button);
        if (server[u"public_page"].isTrue())
            row->addWidget(publicPageLink(_context, server));
        row->addStretch(1);
        column->addLayout(row);
    }
    column->addStretch(1);
    _column->addWidget(body);
    _body = body;
}

// Sets the flag even when no button exists; the next rebuild reads it for the button it makes.
void GuildAccessPreviewPage::setJoining(bool joining)
{
    _joining = joining;
    if (_enter)
        _enter->setEnabled(!joining);
}

void GuildAccessPreviewPage::enter()
{
    if (_joining || !accessShownRecord(_context))
        return;
    // The flag goes up before the task starts, so a second press returns at the check above.
    setJoining(true);
    runInBackground(runEnter(this, &_context), u"server enter"_s);
}

// Static and given a guarded pointer, so nothing reaches for the page through `this` after a wait.
// The page is touched again at the end, and only if it still exists.
QCoro::Task<> GuildAccessPreviewPage::runEnter(QPointer<GuildAccessPreviewPage> page, PlimorContext *plimor)
{
    PlimorState *state = plimor->app();
    const std::optional<JsonMap> record = accessShownRecord(*plimor);
    if (state && record) {
        const JsonMap server = *record;
        // A coroutine lambda reads its captures from the closure, so the closure must outlive the
        // task it returns. As a named local it stays in this frame until perform has finished.
        const ActionFactory action = [state, server]() -> QCoro::Task<> {
            co_await state->guildEntry().enterDiscoveredGuild(server);
        };
        co_await perform(page.data(), plimor, action);
    }
    // Also reached when there was no state or record to enter with, so the button does not stay
    // disabled.
    if (page)
        page->setJoining(false);
}

// Asks for the preview of the same server again. It hands nothing back to the page, which redraws
// through its watch once the record changes.
QCoro::Task<> GuildAccessPreviewPage::runRetry(QPointer<GuildAccessPreviewPage> page, PlimorContext *plimor,
                                               QString guildId)
{
    PlimorState *state = plimor->app();
    if (!state)
        co_return;
    const ActionFactory action = [state, guildId]() -> QCoro::Task<> {
        co_await state->links().openGuildPreview(guildId);
    };
    co_await perform(page.data(), plimor, action);
}

} // namespace plimor

#include "moc_guild_access_preview_page.cpp"
