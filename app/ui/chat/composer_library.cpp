/*
 * Opens the media library in a popover or a sheet, returns the one thing picked there, and turns a
 * library record into image bytes. Both ways of opening share one recipe for the panel's options,
 * whose select callback puts the pick into a shared slot and closes the route. The coroutine
 * waiting on that route then reads the slot and checks once more that user and channel are still
 * those it opened with. Downloads take another path: the record is checked, its address goes
 * through composerMediaUrl, and only then is a request made.
 */
#include "ui/chat/composer_library.h"

#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "data/http/file_rules.h"
#include "data/http/http_api.h"
#include "data/repositories/media_library.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/chat/chat_owner.h"
#include "ui/chat/library/composer_library_panel.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/file_choice.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QScrollArea>

#include <stdexcept>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr qreal composerLibrarySheetSize = 0.8;

// Nothing after the co_await reads `parent` or `context`, so either may be gone by the time the
// dialog is answered.
QCoro::Task<QString> chooseStickerFile(QPointer<QWidget> parent, PlimorContext *context)
{
    if (!parent || !context)
        co_return QString();
    FileChoice choice;
    choice.title = context->t(u"ageChooseImage"_s);
    choice.objectName = u"library-sticker-picker"_s;
    choice.nameFilter = choice.title + u" (*.png *.jpg *.jpeg *.webp *.gif)"_s;
    const QStringList chosen = co_await chooseFilesToOpen(parent, choice);
    // value(0) on an empty list gives an empty string, which is how a cancelled dialog reaches the
    // caller.
    co_return chosen.value(0);
}

QString composerImageExtension(const QString &mime)
{
    // The comparison is exact: a type in capitals or with parameters after it gets no extension,
    // and readComposerLibraryImage then refuses the picture.
    if (mime == u"image/png")
        return u"png"_s;
    if (mime == u"image/jpeg")
        return u"jpg"_s;
    if (mime == u"image/gif")
        return u"gif"_s;
    if (mime == u"image/webp")
        return u"webp"_s;
    return QString();
}

} // namespace

StickerFileChooser &stickerFileChooserTestHook()
{
    // One chooser for the whole process, handed out by reference: assigning to it replaces the
    // chooser for every later caller until it is set back.
    static StickerFileChooser chooser = chooseStickerFile;
    return chooser;
}

QString composerMediaUrl(const HttpApi &api, const QString &url)
{
    if (url.isEmpty())
        return QString();
    // An "asset:" name comes back unchanged, not as a path, so a caller that needs a network
    // address has to rule it out itself.
    if (url.startsWith(u"asset:"_s))
        return PlimorImage::assetPath(url).isEmpty() ? QString() : url;
    // The one rule every file a record names goes through, then the
    // library's own corner of the service.
    const QUrl base(api.baseUrl());
    const QString vetted = serviceMediaUrl(base, url);
    if (vetted.isEmpty())
        return QString();
    const QUrl resolved(vetted, QUrl::StrictMode);
    // A base path of "/api/" loses its last slash and gives "/api/media-lib/"; an empty one gives
    // "/media-lib/". The slash at the end matters: without it "/api/media-library/a.png" would
    // pass the prefix test too.
    const QString root = base.path(QUrl::FullyEncoded).chopped(base.path().endsWith(u'/') ? 1 : 0) + u"/media-lib/"_s;
    // Both sides of the prefix test are in encoded form. The segments are examined decoded
    // afterwards, because "%2e%2e" would get past a purely textual test.
    const QString path = resolved.path(QUrl::FullyEncoded);
    if (!path.startsWith(root))
        return QString();
    // A climb out of the media library, written plainly or escaped.
    for (const QString &segment : resolved.path(QUrl::FullyDecoded).split(u'/'))
        if (segment == u"." || segment == u"..")
            return QString();
    return resolved.toString(QUrl::FullyEncoded);
}

// The coroutine owns its copy of `item` but holds `api` by reference, so `api` must outlive the
// download. Failures are thrown, and reach the caller when it awaits the task.
QCoro::Task<ComposerImage> readComposerLibraryImage(HttpApi &api, JsonMap item, qint64 limit)
{
    const QString kind = string(item[u"kind"]);
    if (!string(item[u"guild_id"]).isEmpty() || (kind != u"gif" && kind != u"sticker"))
        throw std::runtime_error("Unsupported library image");
    const QString itemUrl = string(item[u"url"]);
    const QString url = composerMediaUrl(api, itemUrl);
    // composerMediaUrl accepts built-in "asset:" pictures, but there is nothing to download for
    // them, so they are turned away here.
    if (url.isEmpty() || url.startsWith(u"asset:"_s))
        throw std::runtime_error("Unsupported library URL");
    QString mime;
    if (item[u"variants"].isMap()) {
        const JsonMap variants = item[u"variants"].toMap();
        // The type comes from the first variant whose address equals the item's own. The raw
        // address is compared, not the resolved one, since the variants hold raw addresses as
        // well.
        for (const JsonEntry &entry : variants) {
            const JsonMap variant = object(entry.value);
            if (string(variant[u"url"]) == itemUrl) {
                mime = string(variant[u"mime"]);
                break;
            }
        }
    }
    // Reached when no variant matched, or when the matching one names no type: external items then
    // count as WebP, the others as PNG.
    if (mime.isEmpty())
        mime = item[u"external"].isTrue() ? u"image/webp"_s : u"image/png"_s;
    // Settled before the download, so a type that cannot be sent costs no request.
    const QString extension = composerImageExtension(mime);
    if (extension.isEmpty())
        throw std::runtime_error("Unsupported library image");
    ComposerImage image;
    image.bytes = co_await api.download(url, limit);
    // A sticker of type image/webp becomes "sticker.webp". Name and type follow the record; the
    // bytes are not inspected.
    image.fileName = kind + u"."_s + extension;
    image.mimeType = mime;
    co_return image;
}

QCoro::Task<QByteArray> readComposerImage(PlimorContext *context, JsonMap item, qint64 limit)
{
    PlimorState *state = context ? context->app() : nullptr;
    if (!state)
        throw std::runtime_error("Unsupported library image");
    ComposerImage image = co_await readComposerLibraryImage(state->services().rest(), std::move(item), limit);
    co_return image.bytes;
}

// Not a coroutine itself: it hands its arguments on and returns the other overload's task, with
// `standalone` off.
QCoro::Task<std::optional<ComposerLibrarySelection>> showComposerLibrary(QPointer<QWidget> anchor,
                                                                         PlimorContext *context, QString initial)
{
    return showComposerLibrary(std::move(anchor), context, std::move(initial), false);
}

QCoro::Task<std::optional<ComposerLibrarySelection>>
showComposerLibrary(QPointer<QWidget> anchor, PlimorContext *context, QString initial, bool standalone)
{
    PlimorState *state = context ? context->app() : nullptr;
    if (!anchor || !state)
        co_return std::nullopt;
    // Taken before the first suspension, so that it describes the moment of opening; later checks
    // compare against it.
    const ChatOwner opened = ChatOwner::current(*state);
    const std::optional<Channel> channel = state->navigation().channel();
    // An empty id stands for "no server" from here on, and it also switches `canCreate` off
    // without asking for permissions.
    const QString guildId = standalone || !channel ? QString() : string(channel->record()[u"guild_id"]);
    const bool canCreate = !guildId.isEmpty() && state->guilds().can(Permissions::serverSettings);
    const QPointer<QObject> stateGuard(state);
    // The panel's check and the opener's: a renewed access token is the same
    // session, a sign-out, another account or another channel is not.
    const std::function<bool()> stillCurrent = [state, stateGuard, opened] {
        // The guard is tested first because `state` is a raw pointer that may dangle once the
        // state is destroyed. When nobody was signed in at opening, this is false from the start
        // and no pick is accepted.
        return stateGuard && !opened.userId.isEmpty() && ChatOwner::current(*state) == opened;
    };
    // Shared between this coroutine and the panel's select callback, so the slot stays valid
    // whichever of the two ends first.
    auto chosen = std::make_shared<std::optional<ComposerLibrarySelection>>();
    const auto makeOptions = [state, initial, standalone, guildId, canCreate, opened, stillCurrent,
                              chosen](std::function<void()> close, bool sheet) {
        ComposerLibraryPanel::Options options;
        options.initialTab = initial.isEmpty() ? u"emojis"_s : initial;
        options.standalone = standalone;
        options.expectedUserId = opened.userId;
        options.guildId = guildId;
        options.canCreate = canCreate;
        options.scrollsWithSheet = sheet;
        options.library = state->openMediaLibrary();
        options.stillCurrent = stillCurrent;
        options.select = [stillCurrent, chosen, close](ComposerLibrarySelection selection) {
            // The first pick wins; another one arriving while the route closes is ignored. A pick
            // made after the session changed is dropped without closing the library.
            if (!stillCurrent() || *chosen)
                return;
            *chosen = std::move(selection);
            close();
        };
        return options;
    };
    if (desktopPopovers(anchor)) {
        const MenuBuilder builder = [context, makeOptions]() -> QWidget * {
            // The panel needs its close callback at construction, before its own address is known.
            // The holder bridges that: it is filled right after, and close() does nothing while it
            // is empty or once the panel is gone.
            auto holder = std::make_shared<QPointer<QWidget>>();
            const auto close = [holder] {
                if (*holder)
                    if (AnchoredMenuRoute *route = AnchoredMenuRoute::of(*holder))
                        route->close(true);
            };
            auto *panel = new ComposerLibraryPanel(*context, makeOptions(close, false));
            *holder = panel;
            return panel;
        };
        AnchoredMenuOptions options;
        options.placement = PMenuPlacement::above;
        options.alignEnd = true;
        const QRectF where = anchorRectOf(anchor);
        co_await showAnchoredMenu(where, builder, anchor, context, options);
    } else {
        const MobileSheetBuilder builder = [makeOptions](PlimorContext &sheetContext,
                                                         QScrollArea *controller) -> QWidget * {
            // No holder is needed here, because the sheet's scroll area already exists when the
            // panel is built and leads to the route.
            const QPointer<QScrollArea> sheetScroll(controller);
            const auto close = [sheetScroll] {
                if (sheetScroll)
                    if (MobileSheetRoute *route = MobileSheetRoute::of(sheetScroll))
                        route->close(true);
            };
            return new ComposerLibraryPanel(sheetContext, makeOptions(close, true));
        };
        const QString title = context->t(u"libraryTitle"_s);
        co_await showMobileSheet(anchor, context, builder, title, composerLibrarySheetSize);
    }
    // A dismissal leaves the slot empty. The session is checked again because it may have changed
    // between the pick and this point.
    if (!*chosen || !stillCurrent())
        co_return std::nullopt;
    co_return **chosen;
}

} // namespace plimor
