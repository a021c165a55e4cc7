/*
 * Puts the onboarding wizard on screen and waits until its window closes. showGuildOnboarding()
 * takes the cached questions, wraps the sending of answers in a session check and passes both to
 * showWelcome(), which builds the wizard inside a dialog or a community panel. The wizard does not
 * know what holds it, so each of the two gives it a matching closer.
 */
#include "ui/onboarding/welcome_window.h"

#include "state/chat/community_live_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/community_panel.h"

#include <QEvent>
#include <QScrollArea>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int wizardWidth = 400;
// Share of the window's height the dialog's scrolling body may take.
constexpr qreal bodyHeightShare = 0.7;

// A scroll area as tall as the wizard at its width, up to a share of the
// window: a scroll area's own hint knows nothing of its content.
class WizardScroll : public QScrollArea {
public:
    WizardScroll(PlimorContext &context, WelcomeWizard *wizard, int windowHeight) : _windowHeight(windowHeight)
    {
        setObjectName(u"welcome-wizard-scroll"_s);
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        themeScrollBars(this, context);
        setWidget(wizard);
        // setWidget() turns the wizard's background filling on, so this has to come after it.
        wizard->setAutoFillBackground(false);
        wizard->installEventFilter(this);
        setFixedWidth(wizardWidth);
    }

    QSize sizeHint() const override
    {
        const QWidget *inner = widget();
        const int content = inner ? inner->heightForWidth(wizardWidth) : 0;
        // In a window 1000 high the limit is 700: content of 500 gets 500, content of 900 gets 700
        // and scrolls.
        return QSize(wizardWidth, qMin(content, int(_windowHeight * bodyHeightShare)));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The size hint follows the wizard's content, so a new step or an error line must make the
        // surrounding layout ask for it again.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    // Measured once, when the dialog is built; resizing the window later does not move the limit.
    int _windowHeight;
};

} // namespace

QCoro::Task<> showWelcome(QPointer<QWidget> anchor, PlimorContext *context, GuildOnboarding onboarding,
                          std::optional<OnboardingSubmit> submit)
{
    if (!anchor || !context)
        co_return;
    const QString title = context->t(submit ? u"onboarding"_s : u"onboardingPreviewTitle"_s);
    if (desktopPopovers(anchor)) {
        const int windowHeight = anchor->window()->height();
        const DialogBuilder builder = [context, onboarding, submit, title, windowHeight](DialogRoute &route) {
            auto *wizard = new WelcomeWizard(*context, onboarding, submit);
            // Held weakly, because the wizard may call its closer after the route has gone.
            QPointer<DialogRoute> target(&route);
            wizard->setCloser([target] { target ? target->close(true) : void(); });
            auto *scroll = new WizardScroll(*context, wizard, windowHeight);
            return alertDialog(*context, title, scroll, {});
        };
        co_await plimorDialog(anchor, context, builder);
        co_return;
    }
    const CommunityPanelBuilder builder = [onboarding, submit](PlimorContext &plimor) -> QWidget * {
        auto *wizard = new WelcomeWizard(plimor, onboarding, submit);
        QPointer<WelcomeWizard> self(wizard);
        // There is no route here, so the panel is closed by way of the wizard itself.
        wizard->setCloser([self] { self ? closeCommunityPanel(self, true) : void(); });
        return wizard;
    };
    co_await showCommunityPanel(anchor, context, builder, title);
}

QCoro::Task<> showGuildOnboarding(QPointer<QWidget> anchor, PlimorContext *context, Guild guild)
{
    PlimorState *state = context ? context->app() : nullptr;
    if (!state)
        co_return;
    const QString guildId = guild.id();
    const std::optional<std::optional<GuildOnboarding>> cached = state->communityLive().onboarding(guildId);
    // Either level of the optional can be empty, so both are checked before the questionnaire is
    // read.
    if (!cached || !*cached || !(*cached)->enabled() || (*cached)->questions().isEmpty())
        co_return;
    // Read now, while the questions open, to be compared with the session that is current when the
    // answers go out.
    const QString userId = state->session().userId();
    const std::optional<QString> family = state->session().sessionFamily();
    const QPointer<PlimorContext> plimor(context);
    // The lambda is a coroutine, so its captures live in the function object and not in the
    // coroutine's frame. Whoever calls it must keep that object until the task ends, as
    // WelcomeWizard::advance() does with its local copy.
    const OnboardingSubmit submit = [plimor, guildId, userId, family](JsonMap answers) -> QCoro::Task<> {
        // Answers given for another sign-in would land on the wrong account.
        PlimorState *current = plimor ? plimor->app() : nullptr;
        if (!current || current->disposed() || !current->session().signedIn() ||
            current->session().userId() != userId || current->session().sessionFamily() != family)
            co_return;
        co_await current->communityLive().submitOnboarding(guildId, answers);
    };
    co_await showWelcome(anchor, context, **cached, submit);
}

} // namespace plimor
