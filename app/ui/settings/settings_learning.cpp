#include "ui/settings/settings_learning.h"

#include "ui/kit/slots/shell_slot.h"

#include <QWidget>

using namespace Qt::StringLiterals;

namespace plimor {

QWidget *observedSection(PlimorContext &context, const QString &key, QWidget *content)
{
    Q_UNUSED(context);
    Q_UNUSED(key);
    return content;
}

QWidget *targetRow(PlimorContext &context, const QString &key, QWidget *row)
{
    Q_UNUSED(context);
    row->setProperty("learningTarget", QString(u"settings:"_s + key));
    return row;
}

QWidget *learningAdvancedToggle(PlimorContext &context)
{
    // The toggle shows itself only in the tour's simple mode; until it
    // arrives its place takes no room.
    auto *slot = new ShellSlot(context, u"LearningAdvancedToggle"_s, ShellSlot::Surface::none);
    slot->setFixedHeight(0);
    return slot;
}

QWidget *learningPreferences(PlimorContext &context)
{
    auto *slot = new ShellSlot(context, u"LearningPreferences"_s, ShellSlot::Surface::low);
    slot->setMinimumHeight(120);
    return slot;
}

} // namespace plimor
