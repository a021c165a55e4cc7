#pragma once

#include <QColor>
#include <QString>

class QLabel;

namespace plimor {

class PlimorContext;
struct PTextStyle;

// Wrapping text shown exactly as given (never read as markup), in one of the
// theme's styles and one colour.
QLabel *plainLabel(PlimorContext &context, const QString &text, const PTextStyle &style, QColor colour);

} // namespace plimor
