#pragma once

#include "core/models/guild.h"
#include "core/models/guild_onboarding.h"
#include "ui/onboarding/welcome_wizard.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// The wizard in a window: the app's dialog on the desktop layout, the
// community panel on the narrow one, titled "onboarding", or
// "onboardingPreviewTitle" without a submit action. Completes when it closes.
QCoro::Task<> showWelcome(QPointer<QWidget> anchor, PlimorContext *context, GuildOnboarding onboarding,
                          std::optional<OnboardingSubmit> submit = std::nullopt);

// The server's onboarding questions with a submit action, when its cached
// questionnaire is switched on and asks something; answers go out only
// while the user who opened them is still signed in to the same session.
// The server menus name it through the server dialogs' header, which
// declares it too.
QCoro::Task<> showGuildOnboarding(QPointer<QWidget> anchor, PlimorContext *context, Guild guild);

} // namespace plimor
