#pragma once

// Standard types that tests use as table cells. Declared once, here: two test
// files batched into one unit that each declared them would define the same
// specialisation twice.

#include <QColor>
#include <QMetaType>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <exception>
#include <optional>

Q_DECLARE_METATYPE(std::optional<QColor>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QVariantList>)
Q_DECLARE_METATYPE(std::optional<QVariantMap>)
Q_DECLARE_METATYPE(std::exception_ptr)
