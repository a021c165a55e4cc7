#include "ui/onboarding/guild_onboarding_prompt.h"

#include "core/async/async.h"
#include "state/chat/community_live_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/onboarding/welcome_window.h"

#include <QPointer>
#include <QVBoxLayout>

#include <tuple>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// What the prompt follows: the open server and the state of its cached
// questionnaire.
auto promptSelection(PlimorContext &context)
{
    PlimorState *state = context.app();
    if (!state || !state->navigation().guild())
        return std::tuple(QString(), false, false, false, qsizetype(0));
    const QString guildId = state->navigation().guild()->id();
    const std::optional<std::optional<GuildOnboarding>> cached = state->communityLive().onboarding(guildId);
    if (!cached || !*cached)
        return std::tuple(guildId, false, false, false, qsizetype(0));
    const GuildOnboarding &onboarding = **cached;
    return std::tuple(guildId, true, onboarding.enabled(), onboarding.answered(), onboarding.questions().size());
}

} // namespace

GuildOnboardingPrompt::GuildOnboardingPrompt(PlimorContext &context, QWidget *page, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _page(page)
{
    setObjectName(u"guild-onboarding-prompt"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(page);
    _context.watch(
        this, [this] { return promptSelection(_context); }, [this] { build(); });
    build();
}

void GuildOnboardingPrompt::build()
{
    PlimorState *state = _context.app();
    const auto [guildId, cached, enabled, answered, questions] = promptSelection(_context);
    if (!state || guildId.isEmpty() || !cached || !enabled || answered || questions == 0)
        return;
    // The window waits for the frame: the page it covers is still being
    // placed, and a switch within the frame must not ask about the server
    // the user left.
    QPointer<GuildOnboardingPrompt> self(this);
    const QString id = guildId;
    _check = state->services().clock->schedule(Milliseconds(0), [self, id] {
        if (self)
            self->check(id);
    });
}

void GuildOnboardingPrompt::check(const QString &guildId)
{
    PlimorState *state = _context.app();
    if (!state || state->disposed() || !isVisible())
        return;
    const std::optional<Guild> &open = state->navigation().guild();
    if (!open || open->id() != guildId)
        return;
    // Only a full sign-in: a guardian lock, a session limited to the
    // account-standing pages or a sanction keeps the questions away.
    const SessionState &session = state->session();
    if (!session.signedIn() || session.guardianLocked() || session.standingOnly() || session.sanction())
        return;
    const std::optional<std::optional<GuildOnboarding>> cached = state->communityLive().onboarding(guildId);
    if (!cached || !*cached || (*cached)->answered())
        return;
    if (!state->communityLive().markPrompted(guildId))
        return;
    runInBackground(showGuildOnboarding(this, &_context, *open), u"onboarding prompt"_s);
}

} // namespace plimor
