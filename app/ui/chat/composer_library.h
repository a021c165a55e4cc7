#pragma once

// The composer library (emojis, GIFs, stickers, sounds) as the composer and
// the support screens open it, the download of a library picture for
// sending as a file, and the rule of which library pictures may be loaded.

#include "core/json/json.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace plimor {

class HttpApi;
class PlimorContext;

// What the user picked: an emoji's text, or a library item ("id", "kind",
// "external", ...).
struct ComposerLibrarySelection {
    std::optional<QString> text;
    JsonMap item;
};

// Opens the library at `anchor` on the tab `initial` ("emojis", "gifs",
// "stickers", "sounds") and completes with the selection, or none when
// dismissed. A desktop window gets a popover above the anchor, a narrow one
// a sheet titled "libraryTitle". Standalone (the support screens) means no
// server: no server emojis or items, no sounds and no sticker creation.
QCoro::Task<std::optional<ComposerLibrarySelection>> showComposerLibrary(QPointer<QWidget> anchor,
                                                                         PlimorContext *context, QString initial);
QCoro::Task<std::optional<ComposerLibrarySelection>>
showComposerLibrary(QPointer<QWidget> anchor, PlimorContext *context, QString initial, bool standalone);

// A library picture downloaded for sending as a file.
struct ComposerImage {
    QByteArray bytes;
    QString fileName; // the item's kind, a dot and the type's extension
    QString mimeType;
};

// Downloads a library GIF or sticker that belongs to no server, at most
// `limit` bytes. Fails with "Unsupported library image" for other items or
// types and "Unsupported library URL" for a picture outside the service's
// media library; download errors pass through.
QCoro::Task<ComposerImage> readComposerLibraryImage(HttpApi &api, JsonMap item, qint64 limit = 5'242'880);
// The same, for the composer: the bytes alone.
QCoro::Task<QByteArray> readComposerImage(PlimorContext *context, JsonMap item, qint64 limit);

// The address a library picture may be loaded from, or empty text: a
// built-in "asset:" picture that the program carries, or a picture of the
// service's own media library (same scheme and authority as the API base,
// path under its "/media-lib/"), product-host addresses moved onto the API
// base first. Anything else, another host, http beside https, "javascript:",
// a path that climbs out with "..", gives empty text.
QString composerMediaUrl(const HttpApi &api, const QString &url);

// Asks for the image file of a new server sticker; empty when none was
// chosen. Tests put their own chooser here; by default a non-blocking file
// dialog over `parent`'s window.
using StickerFileChooser = std::function<QCoro::Task<QString>(QPointer<QWidget> parent, PlimorContext *context)>;
StickerFileChooser &stickerFileChooserTestHook();

} // namespace plimor
