/*
 * Hosts the release-notes screen as a page of its own: origin, clock, language and preferences
 * come from the app state when there is one, else the screen gets the default source, English and
 * no preferences.
 */
#include "ui/social/news_page.h"

#include "core/build_constants.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/novidades/tela_novidades.h"

using namespace Qt::StringLiterals;

namespace plimor {

NewsPage::NewsPage(PlimorContext &context, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"news-page"_s);
    PlimorState *state = context.app();
    const QString language = state ? state->texts().language() : u"en"_s;
    // The clock is dereferenced here, so an app state must already have one set when this page is
    // built.
    FonteNovidades source =
        state ? plimorNewsSource(state->services().publicOrigin, *state->services().clock) : plimorNewsSource();
    std::shared_ptr<PreferenceStore> preferences = state ? state->services().preferences : nullptr;
    auto *screen = new TelaNovidades(context, std::move(source), language, TemaNovidades::doCliente(context),
                                     build::platform, std::move(preferences));
    layout::Column{layout::Expanded{screen}}.attachTo(this);
}

} // namespace plimor

#include "moc_news_page.cpp"
