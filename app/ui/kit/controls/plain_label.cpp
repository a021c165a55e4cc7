#include "ui/kit/controls/plain_label.h"

#include "ui/kit/theme/plimor_context.h"

#include <QLabel>

namespace plimor {

QLabel *plainLabel(PlimorContext &context, const QString &text, const PTextStyle &style, QColor colour)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(context.font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // A label takes its text role from what lies behind it: inside a button
    // it would draw in the button text colour, which only the platform set.
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

} // namespace plimor
