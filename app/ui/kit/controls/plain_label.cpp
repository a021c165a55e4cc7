/*
 * Builds a wrapping label whose font and text colour are set once, at creation.
 */
#include "ui/kit/controls/plain_label.h"

#include "ui/kit/theme/plimor_context.h"

#include <QLabel>

namespace plimor {

QLabel *plainLabel(PlimorContext &context, const QString &text, const PTextStyle &style, QColor colour)
{
    // Created without a parent, so the caller must place it under one or delete it.
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(context.font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace plimor
