#pragma once

#include "core/json/json.h"
#include "services/desktop_sharing.h"
#include "ui/kit/menus/context_region.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace plimor {

class PlimorContext;

// Asks where to save with the system's save dialog, without blocking the
// event loop: the Downloads folder, proposing only the last part of
// `suggestedName`. None when the dialog is cancelled or its parent goes.
QCoro::Task<std::optional<QString>> chooseAttachmentLocation(QPointer<QWidget> parent, QString suggestedName);

// The name the file card shows and the save dialog offers.
QString attachmentName(const JsonMap &attachment);

// Saves the file at `url` where the user chooses, as the user's action:
// a failure becomes the error toast, a cancelled dialog is no failure.
void saveAttachmentFile(PlimorContext &context, QWidget *anchor, const QString &url, const QString &name);

// The context menu of an attachment: "copy" puts its address on the
// clipboard, "attach" saves it.
QList<MenuAction> attachmentActions(PlimorContext &context, QWidget *anchor, const JsonMap &attachment);

} // namespace plimor
