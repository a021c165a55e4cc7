#pragma once

#include "ui/kit/controls/glyph.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

namespace plimor {

class PlimorContext;

// Opens the standard dialog holding the slot of a dialog that arrives with
// its own area, so that the control asking for it already answers; the
// slot carries `properties` (the ids the dialog would be opened for).
// Completes when the dialog closes.
QCoro::Task<> openSlotDialog(QPointer<QWidget> anchor, PlimorContext *context, QString viewName, PGlyph glyph,
                             QVariantMap properties = {});

} // namespace plimor
