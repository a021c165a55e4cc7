/*
 * Fills a page with a centred brand mark and a short notice, standing in for the screen whose name
 * it is given.
 */
#include "ui/root/screen_placeholder.h"

#include "ui/design/brand.h"
#include "ui/design/plimor_context.h"
#include "ui/kit/layouting.h"
#include "ui/page/text_view.h"

namespace plimor {

ScreenPlaceholder::ScreenPlaceholder(PlimorContext &context, const QString &name, QWidget *parent) : QWidget(parent)
{
    setObjectName(name);
    setAccessibleName(name);
    auto *notice = new TextView(context, context.t(QStringLiteral("rootScreenPending")),
                                context.theme().text.bodyMedium, Qt::AlignHCenter);
    using namespace layout;
    // The two stretches share the spare height, so the mark and notice stay in the vertical
    // middle.
    Column{
        Stretch{}, Aligned{new Brand(context, 120, true), Qt::AlignHCenter}, Space{16}, notice, Stretch{},
    }
        .padding(24)
        .attachTo(this);
}

} // namespace plimor

#include "moc_screen_placeholder.cpp"
