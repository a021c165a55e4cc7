#pragma once

#include "ui/kit/controls/glyph.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

namespace plimor {

class PlimorContext;

// The entry to a dialog that arrives with its own area: until it does, a
// toast says that it is not available yet, and nothing else changes.
// `viewName` and `properties` (the ids the dialog would be opened for) name
// what the entry will open.
QCoro::Task<> openSlotDialog(QPointer<QWidget> anchor, PlimorContext *context, QString viewName, PGlyph glyph,
                             QVariantMap properties = {});

} // namespace plimor
