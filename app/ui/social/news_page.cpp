#include "ui/social/news_page.h"

#include "core/build_constants.h"
#include "state/plimor_state.h"
#include "state/state_texts.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

using namespace Qt::StringLiterals;

namespace plimor {

NewsPage::NewsPage(PlimorContext &context, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"news-page"_s);
    // The what's-new screen comes with the self-update module; its slot
    // carries what the screen is to be given.
    auto *screen = new ShellSlot(context, u"TelaNovidades"_s, ShellSlot::Surface::page);
    PlimorState *state = context.app();
    screen->setProperty("language", state ? state->texts().language() : QString());
    screen->setProperty("platform", build::platform);
    screen->setProperty("primary", context.colors().primary);
    screen->setProperty("onPrimary", context.colors().onPrimary);
    screen->setProperty("radius", 20);
    screen->setProperty("font", u"SourceSans3"_s);
    screen->setProperty("maxWidth", 520);
    layout::Column{layout::Expanded{screen}}.attachTo(this);
}

} // namespace plimor

#include "moc_news_page.cpp"
