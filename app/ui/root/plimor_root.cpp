#include "ui/root/plimor_root.h"

#include "core/async/async.h"
#include "services/call_presentation.h"
#include "state/chat/chat_state.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/auth/auth_page.h"
#include "ui/auth/guardian_confirmation.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/learning/learning_startup.h"
#include "ui/novidades/modal_novidades.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/root_shortcuts.h"
#include "ui/shell/soundboard_keys.h"
#include "ui/shell/window_bar.h"
#include "ui/standing/account_standing.h"
#include "ui/voice/call_page.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {
Q_LOGGING_CATEGORY(rootLog, "plimor.root", QtWarningMsg)

// A screen for a window without the shell: under the window bar once the
// window is wide enough to carry one (the shell draws its own).
class BarredFrame : public QWidget {
public:
    BarredFrame(PlimorContext &context, const QString &name, QWidget *content)
    {
        setObjectName(name);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        _bar = new WindowBar(context, this);
        layout->addWidget(_bar);
        layout->addWidget(content, 1);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        _bar->setVisible(width() >= wideWidth);
        QWidget::resizeEvent(event);
    }

private:
    static constexpr int wideWidth = 900;
    WindowBar *_bar;
};

// Signed out, an invitation link waits for the sign-in; the page says so, so
// that the link does not seem lost.
QWidget *inviteWaitingBand(PlimorContext &context)
{
    auto *band = new QWidget;
    band->setObjectName(u"sign-in-invite-waiting"_s);
    // A fill of its own: its text is the theme's, and the window behind it
    // may keep the platform's colour.
    band->setAutoFillBackground(true);
    QPalette fill = band->palette();
    fill.setColor(QPalette::Window, context.colors().surfaceContainerHigh);
    band->setPalette(fill);
    QLabel *text = plainLabel(context, context.t(u"signInInviteWaiting"_s), context.theme().text.bodyMedium,
                              context.theme().colors.onSurface);
    text->setObjectName(u"sign-in-invite-waiting-text"_s);
    text->setAlignment(Qt::AlignCenter);
    layout::Column{text}.padding(QMargins(16, 8, 16, 8)).attachTo(band);
    const auto update = [&context, band, text] {
        PlimorState *state = context.app();
        band->setVisible(state && state->links().pendingInvite().has_value());
        text->setText(context.t(u"signInInviteWaiting"_s));
    };
    update();
    context.watch(
        band,
        [&context] {
            PlimorState *state = context.app();
            return std::tuple(state ? state->links().pendingInvite().has_value() : false,
                              state ? state->texts().languageRevision() : qint64(0));
        },
        update);
    return band;
}

// The shell with the break reminder above it and the window's shortcuts
// taken anywhere inside it.
// Runs its action once, on the pass after its widget's first paint.
class FirstFrame : public QObject {
public:
    FirstFrame(QObject *parent, std::function<void()> action) : QObject(parent), _action(std::move(action)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && _action) {
            QTimer::singleShot(0, parent(), std::exchange(_action, {}));
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> _action;
};

QWidget *shellFrame(PlimorContext &context)
{
    auto *frame = new QWidget;
    frame->setObjectName(u"mainShellFrame"_s);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new detail::BreakReminder(context, frame));
    layout->addWidget(new MainShell(context, frame), 1);
    // Parented to the frame, the shortcuts live as long as the shell.
    new RootShortcuts(context, frame);
    new SoundboardKeys(context, frame);
    return frame;
}

} // namespace

PlimorRoot::PlimorRoot(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"plimorRoot"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    askGuardian();
    if (PlimorState *state = context.app())
        context.watch(
            this,
            [state] {
                const SessionState &session = state->session();
                return std::tuple(state->initialized(), state->startupStage(), session.standingOnly(),
                                  session.sanction().has_value(), session.signedIn(), showsCompactCall(*state),
                                  session.guardianRequest().has_value());
            },
            [this] {
                rebuild();
                askGuardian();
            });
    if (PlimorState *state = context.app())
        context.watch(
            this,
            [state] {
                const CallPresentation *presentation = state->services().callPresentation.get();
                return std::tuple(presentation && presentation->presenting(), callToPresent(*state));
            },
            [this] { restoreWhenCallGone(); });
    // Logged, as the screens are, so that a benchmark can tell when the
    // first channel stands in the shell with its history: its size only,
    // never which channel.
    if (PlimorState *state = context.app()) {
        const auto logShown = [this, state] {
            const std::optional<Channel> &channel = state->navigation().channel();
            if (_screen == Screen::mainShell && channel && state->navigation().page() == u"chat")
                qCInfo(rootLog).noquote()
                    << "channel shown:" << state->chat().messages(channel->id()).size() << "messages";
        };
        context.watch(
            this,
            [this, state] {
                const std::optional<Channel> &channel = state->navigation().channel();
                if (_screen != Screen::mainShell || !channel || state->navigation().page() != u"chat")
                    return std::tuple(QString(), false);
                return std::tuple(channel->id(), !state->chat().messages(channel->id()).isEmpty());
            },
            logShown);
        // The root comes after the opening: the channel may stand already.
        const std::optional<Channel> &channel = state->navigation().channel();
        if (channel && !state->chat().messages(channel->id()).isEmpty())
            logShown();
    }
}

PlimorRoot::~PlimorRoot()
{
    ContextRegion::close();
}

bool PlimorRoot::showsCompactCall(PlimorState &state)
{
    const SessionState &session = state.session();
    if (session.standingOnly() || session.sanction() || !session.signedIn())
        return false;
    const StateServices &services = state.services();
    return services.callPresentation && services.callPresentation->presenting() && callToPresent(state);
}

bool PlimorRoot::callToPresent(PlimorState &state)
{
    // A room whose link reconnects, or that moves from its peers to the
    // relay, is still the room joined: only leaving it ends what is shown.
    return state.voice().voiceChannel().has_value() || state.calls().activeCall().has_value();
}

void PlimorRoot::restoreWhenCallGone()
{
    PlimorState *state = _context.app();
    if (!state || _restoringWindow)
        return;
    const std::shared_ptr<CallPresentation> presentation = state->services().callPresentation;
    if (!presentation || !presentation->presenting() || callToPresent(*state))
        return;
    // The room or the call the small window showed is gone: the window
    // takes back its size and place and no longer stays on top.
    _restoringWindow = true;
    auto task = [](QPointer<PlimorRoot> root, std::shared_ptr<CallPresentation> window) -> QCoro::Task<> {
        try {
            co_await window->restore();
        } catch (...) {
            // The presentation marks itself restored even when the window
            // manager refused a step; the shell shows either way.
        }
        if (root)
            root->_restoringWindow = false;
    };
    runInBackground(task(this, presentation), u"restore call window"_s);
}

PlimorRoot::Screen PlimorRoot::choose(PlimorState &state)
{
    if (showsCompactCall(state))
        return Screen::compactCall;
    if (!state.initialized())
        return Screen::startup;
    const SessionState &session = state.session();
    if (session.standingOnly() || session.sanction())
        return Screen::restricted;
    if (session.signedIn())
        return Screen::mainShell;
    return Screen::signIn;
}

QString PlimorRoot::screenName(Screen screen)
{
    switch (screen) {
    case Screen::none:
        return u"none"_s;
    case Screen::compactCall:
        return u"compactCall"_s;
    case Screen::startup:
        return u"startup"_s;
    case Screen::restricted:
        return u"restricted"_s;
    case Screen::mainShell:
        return u"mainShell"_s;
    case Screen::signIn:
        return u"signIn"_s;
    }
    return u"none"_s;
}

void PlimorRoot::rebuild()
{
    PlimorState *state = _context.app();
    const Screen next = state ? choose(*state) : Screen::startup;
    if (next == _screen)
        return;
    QWidget *created = createScreen(next);
    if (_current) {
        layout()->removeWidget(_current);
        _current->deleteLater();
    }
    _current = created;
    _screen = next;
    layout()->addWidget(created);
    // Logged so that a person (or a test of the whole program) can follow
    // which screen the window shows.
    qCInfo(rootLog).noquote() << "screen:" << screenName(next);
    Q_EMIT screenChanged(next);
}

QWidget *PlimorRoot::createScreen(Screen screen)
{
    switch (screen) {
    case Screen::compactCall:
        return createCompactCallPage();
    case Screen::restricted:
        return createRestrictedPage();
    case Screen::mainShell:
        return createMainShell();
    case Screen::signIn:
        return createSignInPage();
    case Screen::none:
    case Screen::startup:
        break;
    }
    return createStartupView();
}

QWidget *PlimorRoot::createStartupView()
{
    return new LearningStartup(_context);
}

QWidget *PlimorRoot::createCompactCallPage()
{
    return new CompactCallPage(_context);
}

QWidget *PlimorRoot::createRestrictedPage()
{
    return new BarredFrame(_context, u"restrictedFrame"_s, new RestrictedAccountPage(_context));
}

QWidget *PlimorRoot::createMainShell()
{
    QWidget *shell = shellFrame(_context);
    if (!_whatsNewChecked) {
        _whatsNewChecked = true;
        // After the shell's first frame: the dialog stands over the window
        // the person already sees, and the start-up is not held for it.
        shell->installEventFilter(new FirstFrame(shell, [this] { checkWhatsNew(); }));
    }
    return shell;
}

void PlimorRoot::checkWhatsNew()
{
    PlimorState *state = _context.app();
    if (!state || _screen != Screen::mainShell)
        return;
    const FonteNovidades fonte = plimorNewsSource(state->services().publicOrigin, *state->services().clock);
    QPointer<PlimorRoot> root(this);
    const auto verTodas = [root] {
        if (!root)
            return;
        if (PlimorState *app = root->_context.app())
            app->navigation().open(u"news"_s);
    };
    runInBackground(verificarNovidades(this, &_context, verTodas, fonte, state->texts().language(),
                                       TemaNovidades::doCliente(_context), state->services().preferences),
                    u"what's new"_s);
}

void PlimorRoot::askGuardian()
{
    PlimorState *state = _context.app();
    // The compact call, the start-up view and the restricted page come
    // before the question; it waits until one of the other screens shows.
    const bool asks =
        state && state->session().guardianRequest() && (_screen == Screen::mainShell || _screen == Screen::signIn);
    if (!asks || _guardianDialogShowing)
        return;
    _guardianDialogShowing = true;
    auto task = [](QPointer<PlimorRoot> root, PlimorContext *context) -> QCoro::Task<> {
        // Answered or gone while the frame was drawn: nothing to ask.
        if (PlimorState *hub = context->app(); hub && hub->session().guardianRequest())
            co_await guardianConfirmationDialog(root.get(), context);
        if (!root)
            co_return;
        root->_guardianDialogShowing = false;
        root->askGuardian();
    };
    // After the frame: the screen the dialog stands over is in place first.
    QTimer::singleShot(0, this, [this, task] { runInBackground(task(this, &_context), u"guardian confirmation"_s); });
}

QWidget *PlimorRoot::createSignInPage()
{
    auto *page = new QWidget;
    layout::Column{inviteWaitingBand(_context), layout::Expanded{new AuthPage(_context)}}.attachTo(page);
    return new BarredFrame(_context, u"signInFrame"_s, page);
}

} // namespace plimor

#include "moc_plimor_root.cpp"
