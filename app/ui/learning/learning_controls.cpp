/*
 * Builds the controls of the guided tour: the profile chooser, the card of the current step, the
 * banner, the toggle for advanced options and the ring around the control a step points at. The
 * first four derive from LearningView, which builds its content from the settings state and builds
 * it anew when its signature or the appearance changes. A press on a button that moves the tour
 * derives a new LearningProgress from the present one and hands it to saveLearningFrom, and the
 * changed settings come back to the views through the signature. LearningTarget stands apart: it
 * keeps its child and merely shows or hides the ring.
 */
#include "ui/learning/learning_controls.h"

#include "core/async/async.h"
#include "core/models/learning_progress.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace plimor::layout;

namespace plimor {

namespace {

constexpr char32_t closeGlyph = 59737;

// Reads the progress afresh at each call, so a click handler that uses it starts from the progress
// at the time of the press, not from that of the last build. Without an app state it yields a
// default LearningProgress.
LearningProgress progressOf(const PlimorContext &context)
{
    PlimorState *state = context.app();
    return state ? state->settings().learning() : LearningProgress();
}

// Builders use this to disable the buttons that would start another save on top of the running
// one. Without an app state it answers false.
bool saving(const PlimorContext &context)
{
    PlimorState *state = context.app();
    return state && state->settings().learningSaving();
}

// Turns the progress into text so that a signature can compare it as a string; whatever toJson()
// writes counts as a change.
QString progressText(const LearningProgress &progress)
{
    return QString::fromUtf8(encodeJson(Json(progress.toJson())));
}

TextView *line(PlimorContext &context, const QString &text, const PTextStyle &style)
{
    return new TextView(context, text, style);
}

// A ring drawn over a control, letting every press through.
class Ring : public QWidget {
public:
    Ring(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
    {
        // The ring is raised above the child it surrounds, so without this attribute it would take
        // the presses meant for that child.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(_context.colors().primary, 2));
        painter.setBrush(Qt::NoBrush);
        // A pen 2 wide is centred on its path, so the path is drawn in by 1 on each side to keep
        // the outer half from being cut off. In a widget of 100 by 40 the path runs from 1 to 99
        // and from 1 to 39, and the stroke reaches the edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }

private:
    PlimorContext &_context;
};

// Keeps the ring over the whole of the target.
class RingFollower : public QObject {
public:
    // Parented to the target, so it needs no other owner and goes when the target goes.
    RingFollower(QWidget *target, QWidget *ring) : QObject(target), _ring(ring) { target->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The ring is a child of the target but in no layout, so nothing else resizes it. The
        // target's rect() starts at 0,0 and therefore fits as the ring's geometry.
        if (event->type() == QEvent::Resize && _ring)
            _ring->setGeometry(static_cast<QWidget *>(watched)->rect());
        return false;
    }

private:
    QPointer<QWidget> _ring;
};

} // namespace

// Starts the save in the background and returns at once. The lambda holds its own copy of the
// progress and the state weakly; without an app state nothing is started.
void saveLearningFrom(QWidget *from, PlimorContext &context, const LearningProgress &progress)
{
    QPointer<PlimorState> state(context.app());
    if (!state)
        return;
    runInBackground(perform(QPointer<QWidget>(from), &context,
                            [state, progress]() -> QCoro::Task<> {
                                // Tested again because the state may have gone between the press
                                // and the moment this task runs.
                                if (state)
                                    co_await state->settings().saveLearning(progress);
                            }),
                    u"learning save"_s);
}

// Goes from the session to the tour, then to calls and voice, then to the page; the first obstacle
// decides. A paused or otherwise inactive tour has no banner, nor does a user who is in a call or
// a voice channel.
bool learningBannerAllowed(PlimorState &state)
{
    SessionState &session = state.session();
    if (!session.signedIn() || session.bootstrapPending || session.persistencePending || session.guardianLocked() ||
        session.standingOnly() || session.sanction())
        return false;
    if (!state.settings().learning().active())
        return false;
    if (state.calls().activeCall() || state.voice().voiceChannel())
        return false;
    const QString &page = state.navigation().page();
    if (page == u"learn")
        return false;
    // Just the "learn" section of the settings hides the banner; with the page "settings" and
    // another section it may still show.
    return !(page == u"settings" && state.navigation().settingsSection() == u"learn");
}

// Tells whether the widget belongs to what is on top in its window. A dialog is looked for first
// and a sheet if there is none; with neither, the page itself is on top. A widget inside the open
// dialog or sheet counts as current too, since that route is its ancestor.
bool learningRouteCurrent(const QWidget *widget)
{
    QWidget *top = widget->window();
    // A widget without a parent is its own window, so there is no route to look for yet.
    if (!top || top == widget)
        return true;
    QWidget *route = DialogRoute::current(top);
    if (!route)
        route = MobileSheetRoute::current(top);
    return !route || route->isAncestorOf(widget);
}

namespace detail {

// Calls changed after the owner's window gains or loses a child, which is when
// learningRouteCurrent may give another answer. It belongs to the owner and filters two objects:
// the owner, to learn of a new window, and that window.
RouteFollower::RouteFollower(QWidget *owner, std::function<void()> changed)
    : QObject(owner),
      _owner(owner),
      _changed(std::move(changed))
{
    owner->installEventFilter(this);
    follow();
}

void RouteFollower::follow()
{
    QWidget *top = _owner->window();
    if (top == _window)
        return;
    if (_window)
        _window->removeEventFilter(this);
    // A parentless owner is its own window and is stored as null. Were it stored, the
    // removeEventFilter above would later take off the filter set in the constructor, and the
    // owner's next move would go unnoticed.
    _window = top != _owner ? top : nullptr;
    if (_window)
        _window->installEventFilter(this);
}

bool RouteFollower::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // ParentChange reaches the owner when it is itself given a new parent; Show also catches the
    // case where one of its ancestors was put into another window.
    if (watched == _owner && (type == QEvent::ParentChange || type == QEvent::Show)) {
        follow();
    } else if (watched == _window && (type == QEvent::ChildAdded || type == QEvent::ChildRemoved)) {
        // Queued, because ChildAdded can arrive before the child is fully constructed and
        // ChildRemoved while it is being taken away. With this as the context object, a call still
        // waiting is dropped if the follower is destroyed.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (_changed)
                    _changed();
            },
            Qt::QueuedConnection);
    }
    return false;
}

// The layout made here is the one each build() fills through layout(). Its zero margins and
// spacing let an empty view take no room of its own.
LearningView::LearningView(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

// Has to be called from the constructor of the derived class: signature() and build() are
// overridden there, and a call from LearningView's own constructor would not reach those
// overrides.
void LearningView::follow()
{
    rebuild();
    _context.watch(
        this, [this] { return signature(); }, [this] { rebuild(); });
    // Colours and text styles are read while building and are not part of the signature, so a new
    // look needs its own trigger.
    connect(&_context, &PlimorContext::appearanceChanged, this, [this] { rebuild(); });
}

// Whatever build() reads from the state must show up here, or a change of it leaves old content
// standing. The flags follow the progress as digits: a save under way, with no failure and
// advanced options hidden, ends in ":100".
QString LearningView::signature() const
{
    PlimorState *state = _context.app();
    if (!state)
        return QString();
    SettingsState &settings = state->settings();
    return progressText(settings.learning()) + u':' + QString::number(settings.learningSaving()) +
           QString::number(settings.learningSaveFailed()) + QString::number(settings.learningAdvanced());
}

void LearningView::rebuild()
{
    // A rebuild may run inside one of the content's own buttons.
    retireChildren(this);
    // Comes after the old children are retired; the other way round the new content would be
    // retired with them.
    build();
    updateGeometry();
    Q_EMIT built();
}

} // namespace detail

LearningPreferences::LearningPreferences(PlimorContext &context, QWidget *parent) : LearningView(context, parent)
{
    setObjectName(u"learning-preferences"_s);
    follow();
}

// Each press applies choose() or copy() to the progress of that moment. While a save runs, the
// buttons and the toggle are disabled.
void LearningPreferences::build()
{
    const LearningProgress progress = progressOf(_context);
    const bool busy = saving(_context);
    const QColor ink = _context.colors().onSurface;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(line(_context, _context.t(u"learnWho"_s), _context.theme().text.titleMedium.withColor(ink)));
    column->addWidget(line(_context, _context.t(u"learnWhoHint"_s),
                           _context.theme().text.bodyMedium.withColor(_context.colors().onSurfaceVariant)));
    auto *choices = new QWidget;
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, choices);
    for (const QString &profile : LearningProgress::profiles()) {
        // The text keys are put together from the profile: a profile "x" needs both learnProfile_x
        // and learnProfile_xHint. The chosen one gets a check mark in front, and the hint stands
        // on a second line.
        const QString label = (progress.profile() == profile ? u"✓ "_s : QString()) +
                              _context.t(u"learnProfile_"_s + profile) + u'\n' +
                              _context.t(u"learnProfile_"_s + profile + u"Hint"_s);
        QPointer<LearningPreferences> self(this);
        auto *button = new PButton(
            _context, label,
            [self, profile] {
                if (self)
                    saveLearningFrom(self, self->_context, progressOf(self->_context).choose(profile));
            },
            std::nullopt, true);
        button->setObjectName(u"learn-profile-"_s + profile);
        button->setEnabled(!busy);
        wrap->addWidget(button);
    }
    column->addWidget(choices);
    // The toggle waits until a profile has been chosen; an empty profile means none has been.
    if (!progress.profile().isEmpty()) {
        QPointer<LearningPreferences> self(this);
        auto *simple = new ToggleRow(
            _context, u"learnSimple"_s, progress.simple(), !busy,
            [self](bool value) {
                if (!self)
                    return;
                LearningProgress::Changes changes;
                changes.simple = value;
                saveLearningFrom(self, self->_context, progressOf(self->_context).copy(changes));
            },
            _context.t(u"learnSimpleHint"_s));
        simple->setObjectName(u"learn-simple"_s);
        column->addWidget(simple);
    }
    layout()->addWidget(content);
}

LearningMissionCard::LearningMissionCard(PlimorContext &context, QWidget *parent) : LearningView(context, parent)
{
    setObjectName(u"learning-mission-card"_s);
    follow();
}

// Leaves the view empty without an app state or while the tour is not active. The step, its number
// and its done state are fixed for this build; a changed progress alters the signature and brings
// a new card.
void LearningMissionCard::build()
{
    PlimorState *state = _context.app();
    const LearningProgress progress = progressOf(_context);
    if (!state || !progress.active())
        return;
    const bool busy = saving(_context);
    const QList<LearningStep> steps = progress.steps();
    const LearningStep step = progress.current();
    const bool done = progress.isDone(step);
    const QColor ink = _context.colors().onSurface;
    const QColor muted = _context.colors().onSurfaceVariant;

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The cursor counts from zero, so cursor 2 of 7 steps reads "3/7".
    auto *heading = line(_context,
                         QString::number(progress.cursor() + 1) + u'/' + QString::number(steps.size()) + u" · "_s +
                             _context.t(u"learnStep_"_s + step.id),
                         _context.theme().text.titleMedium.withColor(ink));
    heading->setObjectName(u"learning-step-heading"_s);
    heading->setAccessibleName(heading->text());
    column->addWidget(heading);
    column->addWidget(line(_context, _context.t(u"learnStep_"_s + step.id + u"Hint"_s),
                           _context.theme().text.bodyMedium.withColor(muted)));
    if (done)
        column->addWidget(line(_context, _context.t(u"learnStepDone"_s),
                               _context.theme().text.bodyMedium.withColor(_context.colors().primary)));
    QPointer<LearningMissionCard> self(this);
    if (state->settings().learningSaveFailed()) {
        auto *failed = line(_context, _context.t(u"learnSaveFailed"_s),
                            _context.theme().text.bodyMedium.withColor(_context.colors().error));
        failed->setObjectName(u"learning-save-failed"_s);
        failed->setAccessibleName(failed->text());
        column->addWidget(failed);
        QPointer<PlimorState> guarded(state);
        auto *retry = new PButton(
            _context, u"retry"_s,
            [guarded] {
                if (!guarded)
                    return;
                // Nothing is written from here: the count goes up, say from 1 to 2, and the
                // listeners are told, which leaves the new attempt to code that watches the count.
                guarded->settings().setLearningRetries(guarded->settings().learningRetries() + 1);
                guarded->notifyListeners();
            },
            std::nullopt, true);
        retry->setObjectName(u"learning-retry"_s);
        retry->setEnabled(!busy);
        column->addWidget(retry, 0, Qt::AlignLeft);
    }

    // Makes a click handler out of one of LearningProgress's const moves. The move is applied to
    // the progress at the time of the press and returns the new progress, which is then saved.
    const auto save = [self](LearningProgress (LearningProgress::*move)() const) {
        return [self, move] {
            if (self)
                saveLearningFrom(self, self->_context, (progressOf(self->_context).*move)());
        };
    };
    QPointer<PlimorState> guarded(state);
    auto *show = new PButton(_context, u"learnShow"_s, [guarded, step] {
        if (!guarded)
            return;
        guarded->navigation().open(step.page);
        // A settings step also names a section, which is set once the page is open; the listeners
        // are then told so that they see it.
        if (step.page == u"settings") {
            guarded->navigation().setSettingsSection(step.section);
            guarded->notifyListeners();
        }
    });
    show->setObjectName(u"learning-show"_s);
    auto *back = new PButton(_context, u"back"_s, save(&LearningProgress::back), std::nullopt, true);
    back->setObjectName(u"learning-back"_s);
    // At the first step, cursor 0, there is nothing to go back to.
    back->setEnabled(!busy && progress.cursor() != 0);
    auto *skip = new PButton(_context, u"learnSkip"_s, save(&LearningProgress::skip), std::nullopt, true);
    skip->setObjectName(u"learning-skip"_s);
    skip->setEnabled(!busy);
    auto *pause = new PButton(_context, u"learnPause"_s, save(&LearningProgress::pause), std::nullopt, true);
    pause->setObjectName(u"learning-pause"_s);
    pause->setEnabled(!busy);
    auto *next = new PButton(_context, u"learnNext"_s, save(&LearningProgress::next));
    next->setObjectName(u"learning-next"_s);
    // Next opens up once the step is done; Skip is the way past an unfinished one.
    next->setEnabled(!busy && done);
    auto *buttons = new QWidget;
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, buttons);
    // Wrapped with the current step's own target, so this button carries the ring until the step
    // is done.
    wrap->addWidget(new LearningTarget(_context, step.target(), show));
    for (QWidget *button : {static_cast<QWidget *>(back), static_cast<QWidget *>(skip), static_cast<QWidget *>(pause),
                            static_cast<QWidget *>(next)})
        wrap->addWidget(button);
    column->addWidget(buttons);
    layout()->addWidget(content);
}

LearningBanner::LearningBanner(PlimorContext &context, QWidget *parent) : LearningView(context, parent)
{
    setObjectName(u"learning-banner"_s);
    follow();
}

// The text wraps, so the height needed depends on the width. It is measured at the present width,
// but no narrower than the least one: with a least width of 200, a banner 360 wide is measured at
// 360 and one not yet laid out, at 0, is measured at 200.
QSize LearningBanner::minimumSizeHint() const
{
    const QSize least = LearningView::minimumSizeHint();
    if (!layout()->hasHeightForWidth())
        return least;
    return {least.width(), heightForWidth(std::max(width(), least.width()))};
}

// Adds the answer of learningBannerAllowed, which hangs on the session, calls and page; the base
// signature covers none of these, so without it the banner would not come or go with them.
QString LearningBanner::signature() const
{
    PlimorState *state = _context.app();
    if (!state)
        return QString();
    return LearningView::signature() + u':' + QString::number(learningBannerAllowed(*state)) + u':' +
           (progressOf(_context).profile().isEmpty() ? u"0"_s : u"1"_s);
}

void LearningBanner::build()
{
    PlimorState *state = _context.app();
    _shown = state && learningBannerAllowed(*state);
    // Set on each build in both directions, so a banner hidden by a call or a page comes back with
    // the rebuild that follows.
    setVisible(_shown);
    if (!_shown)
        return;
    const LearningProgress progress = progressOf(_context);
    auto *inner = new QWidget;
    auto *title = line(_context, _context.t(progress.profile().isEmpty() ? u"learnWho"_s : u"learnInvitation"_s),
                       _context.theme().text.titleMedium.withColor(_context.colors().onSurface));
    QPointer<LearningBanner> self(this);
    auto *close = new PIcon(_context, PGlyph::lineOnly(closeGlyph), u"learnLater"_s, [self] {
        if (self)
            saveLearningFrom(self, self->_context, progressOf(self->_context).dismiss());
    });
    close->setObjectName(u"learning-dismiss"_s);
    close->setEnabled(!saving(_context));
    // The card is a LearningView of its own and follows the progress itself, besides being made
    // anew whenever the banner is rebuilt.
    Column{Row{Expanded{title}, close}.spacing(8), new LearningMissionCard(_context)}.spacing(8).attachTo(inner);
    auto *panel = new Panel(_context, inner, 14);
    panel->setMaximumWidth(520);
    // The panel takes its whole 520 before the rest goes to the end, so
    // the height measured for a width is the height it gets there.
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(16, 12, 16, 4);
    // In a banner 800 wide the margins leave 768: the panel takes 520 and the stretch the
    // remaining 248 or so. At 400 wide the panel gets all 368.
    row->addWidget(panel, 1);
    row->addStretch(0);
    layout()->addWidget(holder);
}

LearningAdvancedToggle::LearningAdvancedToggle(PlimorContext &context, QWidget *parent) : LearningView(context, parent)
{
    setObjectName(u"learning-advanced-toggle"_s);
    follow();
}

// The toggle exists for the simple view alone and hides itself otherwise. Its label names what a
// press will do, not the present state.
void LearningAdvancedToggle::build()
{
    PlimorState *state = _context.app();
    const bool simple = progressOf(_context).simple();
    setVisible(state && simple);
    if (!state || !simple)
        return;
    const bool advanced = state->settings().learningAdvanced();
    QPointer<PlimorState> guarded(state);
    auto *button = new PTextButton(_context, advanced ? u"learnHideAdvanced"_s : u"learnShowAdvanced"_s, [guarded] {
        if (!guarded)
            return;
        // Flips the value found at the time of the press. This flag sits beside the progress in
        // the settings state and does not go through saveLearningFrom.
        guarded->settings().setLearningAdvanced(!guarded->settings().learningAdvanced());
        guarded->notifyListeners();
    });
    layout()->addWidget(button);
}

// Wraps a control and lays the ring over it. The layout takes the child over as its parent's own,
// and the child's size policy is copied so that the wrapper behaves in an outer layout as the
// child would. The ring stays out of the layout, or it would get a place beside the child instead
// of covering it.
LearningTarget::LearningTarget(PlimorContext &context, QString target, QWidget *child, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _target(std::move(target)),
      _child(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    setSizePolicy(child->sizePolicy());
    _ring = new Ring(context, this);
    new RingFollower(this, _ring);
    refresh();
    // Watches the answer rather than the progress, so a step forward that leaves this target's
    // answer unchanged calls for no refresh.
    context.watch(
        this, [this] { return ringedFor(progressOf(_context), _target); }, [this] { refresh(); });
    // Under a dialog or a sheet the ring stands aside with the page.
    new detail::RouteFollower(this, [this] { refresh(); });
}

// A target is ringed while the active tour's current step is unfinished and points at it. The
// target "settings" is also ringed for each step on the settings page, whatever its section, so
// the way there is marked along with the control itself.
bool LearningTarget::ringedFor(const LearningProgress &progress, const QString &target)
{
    if (!progress.active())
        return false;
    const LearningStep step = progress.current();
    if (progress.isDone(step))
        return false;
    return step.target() == target || (target == u"settings" && step.page == u"settings");
}

// Needs both answers: the step points here, and no dialog or sheet lies over the page. The ring
// bears its object name just while it shows, and it is raised so that the child does not cover it.
void LearningTarget::refresh()
{
    _ringed = ringedFor(progressOf(_context), _target) && learningRouteCurrent(this);
    _ring->setObjectName(_ringed ? u"learning-ring-"_s + _target : QString());
    _ring->setGeometry(rect());
    _ring->setVisible(_ringed);
    _ring->raise();
}

} // namespace plimor

#include "moc_learning_controls.cpp"
