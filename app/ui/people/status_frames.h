#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;
class StatusEditor;

// Opens the status editor: a popover at `anchor` (none: at `context`) on a
// wide window, a sheet in the phone layout, a dialog otherwise; completes
// when it closes.
QCoro::Task<> showStatusEditor(QPointer<QWidget> context, PlimorContext *plimor,
                               std::optional<QRectF> anchor = std::nullopt);

// Opens the status choice: the status menu at `anchor` (none: at
// `context`) on a wide window, the picker in a sheet otherwise; completes
// when it closes.
QCoro::Task<> showStatusPicker(QPointer<QWidget> context, PlimorContext *plimor,
                               std::optional<QRectF> anchor = std::nullopt);

// The editor's buttons, "cancel" first: they close it and save it. The
// second form asks for the editor at each press.
QList<QWidget *> statusEditorButtons(PlimorContext &context, StatusEditor *editor);
QList<QWidget *> statusEditorButtons(PlimorContext &context, std::function<StatusEditor *()> editor);

} // namespace plimor
