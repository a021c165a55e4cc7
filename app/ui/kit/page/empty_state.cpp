/*
 * Builds the view once, in its constructor: mascot, heading and explanation in a column, with the
 * button below if there is one. `title` and `body` are translation keys that go through the
 * context's t() here, so callers pass keys, not finished text.
 */
#include "ui/kit/page/empty_state.h"

#include "ui/kit/brand/plimor_mascot_scene.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

EmptyState::EmptyState(PlimorContext &context, QString title, QString body, PButton *action, bool compact,
                       QString scene, QString mood, QWidget *parent)
    : QWidget(parent),
      _action(action)
{
    using namespace layout;
    const PlimorTheme &theme = context.theme();
    // `compact` changes only the mascot's size, 90 instead of 140; the texts and gaps stay the
    // same.
    auto *mascot = new PlimorMascotScene(context, scene, mood, compact ? 90 : 140);
    auto *heading = new TextView(context, context.t(title), theme.text.titleLarge, Qt::AlignHCenter);
    auto *explanation = new TextView(context, context.t(body),
                                     theme.text.bodyMedium.withColor(theme.colors.onSurfaceVariant), Qt::AlignHCenter);
    explanation->setMaximumWidth(bodyMaxWidth);
    Column column{Aligned{mascot, Qt::AlignHCenter}, Space{12}, heading, Space{8},
                  Aligned{explanation, Qt::AlignHCenter}};
    QWidget *content = column.emerge();
    // The finished column becomes one item of a second column, so the gap of 18 exists only when
    // there is a button.
    if (action) {
        auto *withAction = new QWidget;
        Column{content, Space{18}, Aligned{action, Qt::AlignHCenter}}.attachTo(withAction);
        content = withAction;
    }
    Column{Stretch{}, Aligned{content, Qt::AlignHCenter}, Stretch{}}.padding(20).attachTo(this);
}

} // namespace plimor

#include "moc_empty_state.cpp"
