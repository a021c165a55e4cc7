/*
 * Shows the media-library item a message carries and runs its menu actions. The constructor sets
 * up a column, and rebuild() gives it one visible child: a context region around the sound or
 * picture, or a plain line saying the item is unavailable. A picture that fails later, or a
 * completed removal, swaps the region for that line. The region asks actions() for its entries,
 * and each entry starts favorite(), report() or remove() in the background. Those coroutines can
 * outlast the widget, so code after a wait checks a QPointer before it touches members.
 */
#include "ui/chat/library/library_message.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/chat/audio/chat_audio.h"
#include "ui/chat/composer_library.h"
#include "ui/chat/library/library_parts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t libraryMessageFavoriteGlyph = 59753;
constexpr char32_t libraryMessageReportGlyph = 59673;
constexpr char32_t libraryMessageRemoveGlyph = 59729;
constexpr int libraryMessageReportLines = 3;

// Suspends until the dialog closes, then reports whether the user confirmed. The pointer and the
// name come by value because the coroutine still needs them after its caller's arguments are gone.
QCoro::Task<bool> confirmLibraryRemoval(QPointer<QWidget> from, PlimorContext *context, QString name)
{
    const DialogBuilder builder = [context, name](DialogRoute &route) {
        // The buttons hold the route weakly, so a press after the route is destroyed does nothing.
        QPointer<DialogRoute> target(&route);
        auto *cancel = new PButton(
            *context, u"cancel"_s, [target] { target ? target->close(false) : void(); }, std::nullopt, true);
        cancel->setObjectName(u"plimor-dialog-cancel"_s);
        auto *confirm = new PButton(*context, u"confirm"_s, [target] { target ? target->close(true) : void(); });
        confirm->setObjectName(u"plimor-dialog-confirm"_s);
        QLabel *content =
            plainLabel(*context, name, context->theme().text.bodyMedium, context->colors().onSurfaceVariant);
        content->setObjectName(u"library-remove-name"_s);
        return alertDialog(*context, context->t(u"libraryRemove"_s), content, {cancel, confirm});
    };
    const QVariant result = co_await plimorDialog(from, context, builder);
    // Only a valid result that reads as true counts, so cancelling, or closing without an answer,
    // means no.
    co_return result.isValid() && result.toBool();
}

} // namespace

// The column must exist before rebuild() runs, since rebuild() adds its content through layout().
LibraryMessage::LibraryMessage(PlimorContext &context, Message message, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _message(std::move(message))
{
    setObjectName(u"library-message"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(0);
    rebuild();
}

// A missing or malformed entry becomes an empty map, so callers test the strings they read for
// emptiness instead of checking the map first.
JsonMap LibraryMessage::item() const
{
    const Json &library = _message.record()[u"library"];
    return library.isMap() ? library.toMap() : JsonMap();
}

// can() takes no server id, so the item's server is first matched against the open one; otherwise
// rights held in one server would be applied to another server's sticker. Either of the two
// permissions is enough.
bool LibraryMessage::mayRemove() const
{
    PlimorState *state = _context.app();
    const QString guildId = string(item()[u"guild_id"]);
    if (!state || guildId.isEmpty())
        return false;
    const std::optional<Guild> guild = state->navigation().guild();
    if (!guild || guild->id() != guildId)
        return false;
    return state->guilds().can(Permissions::serverSettings) || state->guilds().can(Permissions::timeout);
}

void LibraryMessage::showUnavailable()
{
    if (_content) {
        // This can run from the picture's own failure callback, so the old content is hidden at
        // once but deleted only when control is back in the event loop. Deleting it directly would
        // destroy a widget that is still executing.
        _content->hide();
        _content->deleteLater();
    }
    QLabel *line = plainLabel(_context, _context.t(u"libraryUnavailable"_s), _context.theme().text.bodySmall,
                              _context.colors().onSurfaceVariant);
    line->setObjectName(u"library-unavailable"_s);
    _content = line;
    layout()->addWidget(line);
}

void LibraryMessage::rebuild()
{
    const JsonMap entry = item();
    // A local removal wins over the message record, which may still describe the item as
    // available.
    if (_removed || entry[u"unavailable"].isTrue()) {
        showUnavailable();
        return;
    }
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const QString kind = string(entry[u"kind"]);
    const QString name = libraryItemName(entry);
    if (kind == u"sound") {
        auto *audio = new ChatAudio(_context, entry, true);
        audio->setObjectName(u"library-message-sound"_s);
        column->addWidget(audio);
    } else {
        const QString poster = string(entry[u"poster_url"]);
        // With animations disabled the poster stands in for the moving picture, but only if there
        // is one. An item with a url and no poster still uses the url.
        const QString source = _context.animationsDisabled() && !poster.isEmpty() ? poster : string(entry[u"url"]);
        PlimorState *state = _context.app();
        // Without app state there is no REST service to resolve the source, so the url stays empty
        // and the item reads as unavailable. Sounds skip this check.
        const QString url = state ? composerMediaUrl(state->services().rest(), source) : QString();
        if (url.isEmpty()) {
            // The holder has no parent yet, so nothing else would free it on this early return.
            delete holder;
            showUnavailable();
            return;
        }
        auto *art = new LibraryArt(_context, url, name);
        art->setObjectName(u"library-message-art"_s);
        art->setFocusPolicy(Qt::NoFocus);
        // A sticker gets a 160 by 160 box and any other picture 240 by 180, so the message keeps
        // its height while the image loads.
        art->setFixedSize(kind == u"sticker" ? stickerBox : pictureBox);
        QPointer<LibraryMessage> self(this);
        art->setOnFailed([self] {
            if (self)
                self->showUnavailable();
        });
        column->addWidget(art, 0, Qt::AlignLeft);
    }
    if (const QString attribution = string(entry[u"attribution"]); !attribution.isEmpty()) {
        QLabel *line = plainLabel(_context, attribution, _context.theme().text.labelSmall.withSize(10),
                                  _context.colors().onSurfaceVariant);
        line->setObjectName(u"library-message-attribution"_s);
        column->addWidget(line);
    }
    QPointer<LibraryMessage> self(this);
    // The entries are computed when the region calls back, not when it is built, so mayRemove()
    // reflects the open server and permissions at that moment.
    auto *region = new ContextRegion(
        _context, true,
        [self]() -> QList<MenuAction> {
            if (!self)
                return {};
            return self->actions();
        },
        holder);
    region->setObjectName(u"library-message-region"_s);
    if (_content) {
        _content->hide();
        _content->deleteLater();
    }
    // Whichever widget is showing must be stored here, because the next rebuild() or
    // showUnavailable() retires the old one through this pointer.
    _content = region;
    layout()->addWidget(region);
}

QList<MenuAction> LibraryMessage::actions()
{
    QList<MenuAction> list;
    QPointer<LibraryMessage> self(this);
    PlimorContext *context = &_context;
    // Wraps a member coroutine as a menu callback. The widget is checked twice, when the entry is
    // chosen and again when the factory runs, since it can vanish in between.
    const auto run = [self, context](auto step, const QString &what) {
        return [self, context, step, what] {
            if (!self)
                return;
            const ActionFactory factory = [self, step]() -> QCoro::Task<> {
                if (self)
                    co_await step(self.data());
            };
            runInBackground(perform(QPointer<QWidget>(self.data()), context, factory), what);
        };
    };
    list.append(MenuAction{u"libraryFavorites"_s, PGlyph::line(libraryMessageFavoriteGlyph),
                           run([](LibraryMessage *view) { return view->favorite(); }, u"library favourite"_s)});
    if (!string(item()[u"guild_id"]).isEmpty())
        list.append(MenuAction{u"libraryReport"_s, PGlyph::line(libraryMessageReportGlyph),
                               run([](LibraryMessage *view) { return view->report(); }, u"library report"_s)});
    if (mayRemove())
        list.append(MenuAction{u"libraryRemove"_s, PGlyph::line(libraryMessageRemoveGlyph),
                               run([](LibraryMessage *view) { return view->remove(); }, u"library removal"_s)});
    return list;
}

QCoro::Task<> LibraryMessage::favorite()
{
    PlimorState *state = _context.app();
    const QString id = string(item()[u"id"]);
    if (!state || id.isEmpty())
        co_return;
    JsonMap body;
    // The value is fixed to true, so this entry adds a favourite and never takes one away;
    // choosing it again sends the same request.
    body.insert(u"favorite"_s, true);
    const QString path = apiPathOf(u"media-lib"_s, u"items"_s, id, u"favorite"_s);
    co_await state->services().rest().request(HttpMethod::Put, path, body);
}

QCoro::Task<> LibraryMessage::report()
{
    PlimorState *state = _context.app();
    const QString id = string(item()[u"id"]);
    if (!state || id.isEmpty())
        co_return;
    // The user is noted before the prompt opens and compared afterwards, so a report written under
    // one account is not sent under another.
    const QString userId = state->session().userId();
    QPointer<LibraryMessage> self(this);
    PlimorContext *context = &_context;
    const std::optional<QString> answer = co_await prompt(QPointer<QWidget>(this), context, u"libraryReport"_s,
                                                          QString(), nullptr, libraryMessageReportLines);
    // A dismissed prompt and an answer of only spaces both end up as an empty reason, and nothing
    // is sent.
    const QString reason = answer ? answer->trimmed() : QString();
    if (reason.isEmpty() || !self || state->session().userId() != userId)
        co_return;
    JsonMap body;
    body.insert(u"reason"_s, reason);
    body.insert(u"message_id"_s, _message.id());
    const QString path = apiPathOf(u"media-lib"_s, u"items"_s, id, u"report"_s);
    co_await state->services().rest().request(HttpMethod::Post, path, body);
    // The request has already gone out by now; a destroyed widget only means that no toast
    // appears.
    if (self)
        showPToast(self, *context, context->t(u"reportSent"_s));
}

QCoro::Task<> LibraryMessage::remove()
{
    PlimorState *state = _context.app();
    // The entry is copied before the dialog opens, so the id, the server and the name shown all
    // come from the same item.
    const JsonMap entry = item();
    const QString id = string(entry[u"id"]);
    const QString guildId = string(entry[u"guild_id"]);
    if (!state || id.isEmpty() || guildId.isEmpty())
        co_return;
    const QString userId = state->session().userId();
    QPointer<LibraryMessage> self(this);
    const bool confirmed = co_await confirmLibraryRemoval(QPointer<QWidget>(this), &_context, libraryItemName(entry));
    // Confirmation, a living widget and an unchanged user are all required before the delete
    // request goes out.
    if (!confirmed || !self || state->session().userId() != userId)
        co_return;
    const QString path = apiPathOf(u"guilds"_s, guildId, u"stickers"_s, id);
    co_await state->services().rest().request(HttpMethod::Delete, path);
    if (!self)
        co_return;
    // Set only after the request returns, so an exception from it leaves the item on display.
    // rebuild() then takes the unavailable branch.
    _removed = true;
    rebuild();
}

} // namespace plimor

#include "moc_library_message.cpp"
