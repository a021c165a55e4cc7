/*
 * Wraps settings widgets in the learning tour's own and makes its controls. A widget passed in
 * goes inside the wrapper, so callers must place the returned widget, not the one they gave.
 */
#include "ui/settings/settings_learning.h"

#include "ui/learning/learning_controls.h"
#include "ui/learning/learning_observed.h"

#include <QWidget>

using namespace Qt::StringLiterals;

namespace plimor {

QWidget *observedSection(PlimorContext &context, const QString &key, QWidget *content)
{
    return new LearningObserved(context, u"settings"_s, key, content);
}

QWidget *targetRow(PlimorContext &context, const QString &key, QWidget *row)
{
    return new LearningTarget(context, u"settings:"_s + key, row);
}

QWidget *learningAdvancedToggle(PlimorContext &context)
{
    return new LearningAdvancedToggle(context);
}

QWidget *learningPreferences(PlimorContext &context)
{
    return new LearningPreferences(context);
}

} // namespace plimor
