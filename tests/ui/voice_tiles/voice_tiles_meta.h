#pragma once

// Table cells of these tests, declared once: test files batched into one
// unit would otherwise declare them twice.

#include <QColor>
#include <QMetaType>
#include <QString>

#include <optional>

Q_DECLARE_METATYPE(std::optional<QColor>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)
