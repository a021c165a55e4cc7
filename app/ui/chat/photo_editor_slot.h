#pragma once

// Where the chat opens the photo editor. The editor's screens have not
// arrived: opening it fails with "photoEditorUnavailable", and pictures go
// out as ordinary attachments.

#include "photo_editor/photo_editor_types.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

using PhotoEditorOpener =
    std::function<QCoro::Task<std::optional<ZuEnvioDeFotos>>(QPointer<QWidget> context, AberturaDoEditor abertura)>;

// Opens the editor as a full page over `context` and completes with what the
// user sends, or none when they leave; none at once without photos or
// places for them.
QCoro::Task<std::optional<ZuEnvioDeFotos>> abrirEditorDeFotos(QPointer<QWidget> context, PlimorContext *plimor,
                                                              AberturaDoEditor abertura);

// Whether there is an editor to open: none until its screens arrive.
bool photoEditorAvailable();

// Tests only: an editor that stands in for the real one while set.
PhotoEditorOpener &photoEditorTestHook();

} // namespace plimor
