#pragma once

// Any JSON value as a QtTest table cell, declared once for the folder's
// batched test files.

#include "core/json/json.h"

#include <QMetaType>

Q_DECLARE_METATYPE(plimor::Json)
