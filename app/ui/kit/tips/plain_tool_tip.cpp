#include "ui/kit/tips/plain_tool_tip.h"

#include <QPoint>
#include <QString>
#include <QToolTip>
#include <QVariant>
#include <QWidget>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char plainTipProperty[] = "plimorPlainToolTip";

// "pre-wrap" keeps the spaces and line breaks a plain tip would show.
QString plainTipMarkup(const QString &text)
{
    return text.isEmpty() ? QString() : u"<p style=\"white-space:pre-wrap\">"_s + text.toHtmlEscaped() + u"</p>"_s;
}

} // namespace

void plainToolTip(QWidget *widget, const QString &text)
{
    const QString previous = plainToolTipText(widget);
    widget->setProperty(plainTipProperty, text);
    widget->setToolTip(plainTipMarkup(text));
    // Assistive technology reads the tip when no description is set: it
    // gets the text, not its markup.
    if (widget->accessibleDescription().isEmpty() || widget->accessibleDescription() == previous)
        widget->setAccessibleDescription(text);
}

QString plainToolTipText(const QWidget *widget)
{
    return widget->property(plainTipProperty).toString();
}

void showPlainToolTip(QWidget *widget, const QPoint &globalPos, const QString &text)
{
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(globalPos, plainTipMarkup(text), widget);
}

} // namespace plimor
