#pragma once

// JSON maps as QtTest table cells. Declared once here: test files batched
// into one unit would otherwise declare it twice.

#include "core/json/json.h"

#include <QMetaType>

Q_DECLARE_METATYPE(plimor::JsonMap)
