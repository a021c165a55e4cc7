/*
 * Wraps a page to put the tour banner above it and to record that the person has reached it. On
 * state changes it first runs observe(), which may schedule a save of new progress, and then
 * placeBanner(), which shows or hides the banner and sizes its scroll area. Resizes, banner layout
 * changes and dialogs over the page only place the banner again. The page and section given at
 * construction are compared with the current navigation, so a wrapper for a page in the background
 * neither shows a banner nor saves.
 */
#include "ui/learning/learning_observed.h"

#include "core/async/async.h"
#include "core/models/learning_progress.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/learning/learning_controls.h"

#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Progress as JSON text, so that two states can be compared as strings and the text can be part of
// the save signature.
QString observedProgressText(const LearningProgress &progress)
{
    return QString::fromUtf8(encodeJson(Json(progress.toJson())));
}

} // namespace

LearningObserved::LearningObserved(PlimorContext &context, QString page, QString section, QWidget *child, bool guide,
                                   QWidget *parent)
    : QWidget(parent),
      _context(context),
      _page(std::move(page)),
      _section(std::move(section)),
      _child(child),
      _guide(guide)
{
    setObjectName(u"LearningObserved"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _bannerArea = new QScrollArea;
    _bannerArea->setObjectName(u"learning-banner-area"_s);
    _bannerArea->setFrameShape(QFrame::NoFrame);
    // Lets the banner follow the width of the area, which placeBanner() relies on when it asks for
    // the height at this widget's width.
    _bannerArea->setWidgetResizable(true);
    _bannerArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    themeScrollBars(_bannerArea, context);
    _banner = new LearningBanner(context);
    _bannerArea->setWidget(_banner);
    layout->addWidget(_bannerArea);
    // The page takes all the height the banner area leaves; with the banner hidden, that is the
    // whole widget.
    layout->addWidget(child, 1);
    placeBanner();
    connect(&context, &PlimorContext::stateChanged, this, [this] {
        observe();
        placeBanner();
    });
    // The banner builds its content on the same notification, after this
    // view may have measured it: its new layout sizes the area again.
    _banner->installEventFilter(this);
    connect(
        _banner, &LearningBanner::built, this, [this] { placeBanner(); }, Qt::QueuedConnection);
    // A dialog or sheet over the page puts the step card aside.
    new detail::RouteFollower(this, [this] { placeBanner(); });
    observe();
}

void LearningObserved::setGuide(bool guide)
{
    if (guide == _guide)
        return;
    _guide = guide;
    // The guide flag can complete a step by itself, without navigation, so it is observed at once.
    // The banner does not depend on it and is not placed again.
    observe();
}

bool LearningObserved::bannerShown() const
{
    // Reports what placeBanner() decided, even while the page itself is not on screen, where
    // isVisible() would be false.
    return !_bannerArea->isHidden();
}

bool LearningObserved::eventFilter(QObject *watched, QEvent *event)
{
    // Queued so that measuring happens after the banner has handled the event. The event itself is
    // passed on.
    if (watched == _banner && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
        QMetaObject::invokeMethod(
            this, [this] { placeBanner(); }, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void LearningObserved::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Both the width the texts wrap at and the height the banner may take a share of come from
    // this widget's size.
    placeBanner();
}

bool LearningObserved::bannerWanted() const
{
    PlimorState *state = _context.app();
    if (!state || !state->settings().learning().active())
        return false;
    if (state->calls().activeCall() || state->voice().voiceChannel())
        return false;
    const QString &page = state->navigation().page();
    if (page != _page || page == u"home" || page == u"learn")
        return false;
    // Settings pages share one page key, so the section has to match as well. A wrapper for
    // settings without a section shows no banner, nor does the "learn" section.
    if (page == u"settings")
        return !_section.isEmpty() && _section != u"learn" && _section == state->navigation().settingsSection();
    return true;
}

void LearningObserved::placeBanner()
{
    // Three separate conditions: the tour and page call for a banner, the banner has content, and
    // no dialog or sheet covers the page.
    const bool wanted = bannerWanted() && _banner->shown() && learningRouteCurrent(this);
    _bannerArea->setVisible(wanted);
    if (!wanted)
        return;
    // An unbounded height (not laid out yet) measures against the screen.
    qreal room = height();
    if (room <= 0 && screen())
        room = screen()->availableGeometry().height();
    const int width = qMax(1, this->width());
    // -1 marks a banner whose height does not depend on its width; the size hint is used then.
    const int wantedHeight = _banner->hasHeightForWidth() ? _banner->heightForWidth(width) : -1;
    const int natural = wantedHeight > 0 ? wantedHeight : _banner->sizeHint().height();
    const int bound = int(room * bannerShare);
    // The bar shows only while the banner is taller than its room: once
    // shown it narrows the banner, whose wrapped texts then need it, and it
    // would stay over a banner that has the room.
    _bannerArea->setVerticalScrollBarPolicy(natural <= bound ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // With a bound of 240, a banner needing 180 gets 180 and no bar, while one needing 300 is held
    // to 240 and scrolls.
    _bannerArea->setFixedHeight(qMin(natural, bound));
}

void LearningObserved::observe()
{
    PlimorState *state = _context.app();
    if (!state || !state->session().signedIn())
        return;
    SettingsState &settings = state->settings();
    // Nothing is queued while a save runs; the next state change asks again.
    if (settings.learningSaving())
        return;
    const LearningProgress progress = settings.learning();
    const LearningProgress observed = progress.observe(_guide, _page, _section);
    // Only an observation that adds to the completed steps is worth saving. Visiting a page that
    // was already counted stops here.
    if (observed.completed() <= progress.completed())
        return;
    const QString userId = state->session().userId();
    const QString family = state->session().sessionFamily().value_or(QString());
    const QString seen = observedProgressText(progress);
    // Identifies one attempt to save. After a refused save the progress is as before and the
    // signature is the same, so further state changes do not repeat it; a higher retry count
    // changes the signature and permits a new attempt.
    const QString signature = QStringList{userId,
                                          family,
                                          _page,
                                          _section,
                                          _guide ? u"1"_s : u"0"_s,
                                          seen,
                                          QString::number(settings.learningRetries())}
                                  .join(u':');
    if (signature == _lastSaved)
        return;
    // After the frame, so that no build changes the state; everything is
    // checked again then.
    QPointer<LearningObserved> self(this);
    _shot = state->services().clock->schedule(Milliseconds(0), [self, userId, family, seen, signature, observed] {
        if (!self)
            return;
        PlimorState *app = self->_context.app();
        // The callback runs on a later turn, so the account is compared by the captured values:
        // progress observed for one account must not be saved under another.
        if (!app || app->session().userId() != userId || app->session().sessionFamily().value_or(QString()) != family)
            return;
        if (app->navigation().page() != self->_page)
            return;
        if (self->_page == u"settings" && app->navigation().settingsSection() != self->_section)
            return;
        SettingsState &learning = app->settings();
        // Several callbacks may be scheduled before the first one runs. The first records its
        // signature, and later ones with the same signature end here, as do those whose progress
        // has changed since.
        if (learning.learningSaving() || observedProgressText(learning.learning()) != seen ||
            signature == self->_lastSaved)
            return;
        // Recorded before the save begins, so that state changes during the save cannot start it a
        // second time.
        self->_lastSaved = signature;
        // A refused save is flagged by the state, which the step card shows.
        runInBackground(
            [](QPointer<PlimorState> target, LearningProgress observation) -> QCoro::Task<> {
                try {
                    if (target)
                        co_await target->settings().saveLearning(observation);
                } catch (...) {}
            }(QPointer<PlimorState>(app), observed),
            u"learning observation"_s);
    });
}

} // namespace plimor

#include "moc_learning_observed.cpp"
