#pragma once

// The composer library (emojis, GIFs, stickers) as the composer opens it.
// The panel itself has not arrived: opening it says so and selects nothing.

#include "core/json/json.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

namespace plimor {

class PlimorContext;

// What the user picked: an emoji's text, or a library item ("id", "kind",
// "external", ...).
struct ComposerLibrarySelection {
    std::optional<QString> text;
    JsonMap item;
};

// Opens the library at `anchor` on the tab `initial` ("emojis", "gifs",
// "stickers") and completes with the selection, or none when dismissed.
QCoro::Task<std::optional<ComposerLibrarySelection>> showComposerLibrary(QPointer<QWidget> anchor,
                                                                         PlimorContext *context, QString initial);

// Downloads an external library picture, at most `limit` bytes.
QCoro::Task<QByteArray> readComposerImage(PlimorContext *context, JsonMap item, qint64 limit);

} // namespace plimor
