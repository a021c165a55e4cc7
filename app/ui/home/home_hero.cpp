/*
 * Shows the home cards one at a time and rotates through them on a clock, or shows a single card
 * in spotlight form. Changes of page, user, language, feed or pulse lead to rebuild(), which
 * replaces the whole content widget, and to schedule(), which cancels the rotation timer and arms
 * it again if nothing forbids it. measure() finds whether the card is on screen; running() joins
 * that with the app, page, layer and menu flags and gates both the rotation and the impressions.
 * Since the card's widgets are thrown away at each rebuild, the rotation index, the hover and
 * focus flags and the shown card's id live in HomeHero. Menus, tweens and deferred steps can
 * outlast a card or the hero, so they hold guarded pointers or a share of the session.
 */
#include "ui/home/home_hero.h"

#include "core/models/home_pulse.h"
#include "core/models/user.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/home/home_feed_session.h"
#include "ui/home/home_hero_art.h"
#include "ui/home/home_pulse_session.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/motion/ticker_watch.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t heroMoreGlyph = 0xE939;
constexpr char32_t heroCloseGlyph = 0xE959;
constexpr char32_t heroPreviousGlyph = 0xE902;
constexpr char32_t heroNextGlyph = 0xE903;

// A dot of the control row. The icon font has no plain disc (its code point
// for one draws a clock), so the button paints the disc itself at the size
// and colour it was given.
class heroDot : public PIcon {
public:
    // The empty glyph leaves the base class no icon to draw, while the colour and size passed
    // along come back through glyphColour() and glyphSize() for the disc.
    heroDot(PlimorContext &context, QString tooltip, Action onPressed, QColor colour, qreal size)
        : PIcon(context, PGlyph(), std::move(tooltip), std::move(onPressed), false, colour, size)
    {}

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The base paints first, so the disc ends up on top of whatever it draws.
        PIcon::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glyphColour());
        const qreal side = glyphSize();
        // Centres the disc in the button whatever the button's size: in a 44 by 44 button a disc
        // of 12 starts at 22 - 6 = 16 on both axes.
        painter.drawEllipse(QRectF(QRectF(rect()).center() - QPointF(side / 2, side / 2), QSizeF(side, side)));
    }
};

// The focusable box around the card: its border shows the focus.
class heroHeroFrame : public QWidget {
public:
    explicit heroHeroFrame(PlimorContext &context) : _context(context)
    {
        setObjectName(u"home-hero-focus"_s);
        // Lets both Tab and a click focus the frame, which the key handling in
        // HomeHero::eventFilter needs.
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool focus = hasFocus();
        const qreal line = focus ? 2 : 1;
        painter.setPen(QPen(focus ? _context.colors().primary : _context.surfaces().outlineVariant, line));
        painter.setBrush(QColor::fromRgba(hero::background));
        // A pen is drawn centred on its path, so the rectangle shrinks by half the line: 1 pixel a
        // side for the focus line of 2, half a pixel for the plain line of 1. Without it the outer
        // half of the border would be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2), 12, 12);
    }

private:
    PlimorContext &_context;
};

// Lays the art over the whole frame and the controls over the art.
class heroHeroOverlay : public QWidget {
public:
    // Becomes the parent, and so the owner, of the widgets it is given. The art is required; top
    // and bottom may be null, as the bottom is for a spotlight, which has no control row.
    heroHeroOverlay(QWidget *art, QWidget *top, QWidget *bottom) : _art(art), _top(top), _bottom(bottom)
    {
        art->setParent(this);
        // The controls lie over the art by design.
        if (top) {
            top->setParent(this);
            markOverlay(top);
        }
        if (bottom) {
            bottom->setParent(this);
            markOverlay(bottom);
        }
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    bool hasHeightForWidth() const override { return true; }
    // The overlay is exactly as tall as its art needs; the controls add nothing because they float
    // over it.
    int heightForWidth(int width) const override { return _art->heightForWidth(width); }
    // Before the first layout the width can be tiny and would give a misleading height, so the
    // height is asked for at least 320: at width 100 the hint is 100 by the art's height for 320.
    QSize sizeHint() const override { return QSize(width(), heightForWidth(std::max(width(), 320))); }
    bool event(QEvent *event) override
    {
        // The art's height follows its text column once it is made: the
        // layout that places the frame asks again.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QWidget::event(event);
    }

    // Places the children by hand, as no layout manages them. It must run after a resize and also
    // when the control row's contents change, which updateArrows() takes care of. Raising the
    // controls keeps them above the art.
    void relayout()
    {
        _art->setGeometry(rect());
        if (_top) {
            _top->adjustSize();
            _top->move(width() - _top->width() - 4, 4);
            _top->raise();
        }
        if (_bottom) {
            const QSize hint = _bottom->sizeHint();
            // Leaves at least 12 pixels on each side of the control row. With a width of 300 and a
            // hint of 400 the row is cut to 276 and starts at 12; with a hint of 200 it keeps its
            // size and starts at 50. The lower bound of 0 covers an overlay narrower than 24.
            const int available = std::max(0, width() - 24);
            const int shown = std::min(hint.width(), available);
            _bottom->setGeometry((width() - shown) / 2, height() - hint.height() - 4, shown, hint.height());
            _bottom->raise();
        }
    }

protected:
    void resizeEvent(QResizeEvent *) override { relayout(); }

private:
    QWidget *_art;
    QWidget *_top;
    QWidget *_bottom;
};

} // namespace

// Connects the sources of change first, then reads the current flags, and calls stateChanged()
// last, because that call builds the first content and uses them all.
HomeHero::HomeHero(PlimorContext &context, bool spotlight, QString page, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _spotlight(spotlight),
      _page(std::move(page)),
      _layout(new QVBoxLayout(this))
{
    setObjectName(spotlight ? u"home-spotlight"_s : u"home-hero"_s);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->addStretch(1);
    _resumed = AppLifecycle::application().active();
    connect(&AppLifecycle::application(), &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState state) {
        _resumed = AppLifecycle::active(state);
        rebuild();
        schedule();
    });
    connect(&_context, &PlimorContext::tickersChanged, this, [this](bool enabled) {
        _animationsEnabled = enabled;
        schedule();
        measure();
    });
    connect(&_context, &PlimorContext::appearanceChanged, this, [this] {
        // The appearance can change in ways that do not touch the motion setting; only a real
        // change of that setting restarts the rotation period.
        if (_reduceMotion != _context.animationsDisabled()) {
            _reduceMotion = _context.animationsDisabled();
            schedule();
        }
    });
    _animationsEnabled = _context.tickersEnabled();
    _reduceMotion = _context.animationsDisabled();
    // Opaque full-window pages say so through the ticker watch; dialogs and
    // sheets are children of the window, watched in `watchLayers`.
    _tickers = new TickerWatch(_context, this);
    connect(_tickers, &TickerWatch::changed, this, [this] { layersChanged(); });
    context.watch(
        this,
        [this] {
            // Gathers the values the hero depends on. Both returns must have the very same tuple
            // type for the lambda's return type to be deduced, hence the explicit qint64 on each
            // side.
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(QString(), QString(), false, qint64(0));
            const std::optional<User> &user = state->session().user();
            return std::tuple(state->navigation().page(), user ? user->id() : QString(), user && user->orvane(),
                              qint64(state->texts().languageRevision()));
        },
        [this] { stateChanged(); });
    PlimorState *state = _context.app();
    // Set before the first stateChanged(), so that opening on the active page does not count as a
    // return to it. A spotlight is active on "explore" whatever page name it was given.
    _pageActive = state && state->navigation().page() == (_spotlight ? u"explore"_s : _page);
    stateChanged();
}

HomeHero::~HomeHero()
{
    if (_layerWindow)
        _layerWindow->removeEventFilter(this);
    // The sessions are shared and may live longer than the hero. Qt would cut these links only in
    // the QObject destructor, after the hero's own members are gone, so they are cut here while
    // everything still exists.
    disconnect(_sessionLink);
    disconnect(_pulseLink);
    disconnect(_scrollLink);
}

// The rotation, the deferred measures and the cross-fade all take their time from here: the
// state's clock if it has one, else the common instance. It is looked up at each call because the
// state can change.
Clock &HomeHero::clock() const
{
    PlimorState *state = _context.app();
    return state && state->services().clock ? *state->services().clock : Clock::instance();
}

// Attaches the hero to the sessions of the current user. Comparing the pointers makes repeated
// calls harmless: the links are renewed only when the session is another one, so one change never
// rebuilds twice. Without a state the present sessions stay.
void HomeHero::bind()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    std::shared_ptr<HomeFeedSession> session = homeFeedSession(*state);
    if (session != _session) {
        disconnect(_sessionLink);
        _session = std::move(session);
        _sessionLink = connect(_session.get(), &HomeFeedSession::changed, this, [this] { changed(); });
    }
    // Only the rotating hero of the home page mixes in pulse cards. Elsewhere _pulse stays null
    // and items() returns the feed alone.
    if (_page == u"home" && !_spotlight) {
        std::shared_ptr<HomePulseSession> pulse = homePulseSession(*state);
        if (pulse != _pulse) {
            disconnect(_pulseLink);
            _pulse = std::move(pulse);
            _pulseLink = connect(_pulse.get(), &HomePulseSession::changed, this, [this] { changed(); });
        }
    }
}

// The order matters: bind() comes first so that a reload goes to the present user's session, and
// the layer flag is read after watchLayers() and before schedule(), which depends on it.
void HomeHero::stateChanged()
{
    bind();
    findScroll();
    watchLayers();
    _routeCurrent = !coveredByALayer();
    PlimorState *state = _context.app();
    const QString language = state ? state->texts().language() : QString();
    const bool languageChanged = _language != language;
    if (languageChanged)
        _language = language;
    const bool active = state && state->navigation().page() == (_spotlight ? u"explore"_s : _page);
    // Compares with the flag of the previous call, so it must be worked out before _pageActive is
    // overwritten.
    const bool returned = active && !_pageActive;
    _pageActive = active;
    // A new language, and each return to the page, reload the feed.
    // On the loop's next turn: a hero made and dropped in one turn (a route
    // passed through) asks nothing.
    if (_session && (languageChanged || returned)) {
        // The copy keeps this session alive until its load starts, even if bind() swaps it
        // meanwhile. With the hero as the timer's context, the call is dropped when the hero goes
        // first.
        std::shared_ptr<HomeFeedSession> session = _session;
        QTimer::singleShot(0, this, [session] { runInBackground(session->load(), u"home feed"_s); });
    }
    rebuild();
    afterFrame([this] { measure(); });
    schedule();
}

void HomeHero::changed()
{
    rebuild();
    schedule();
    afterFrame([this] { measure(); });
}

// Builds the list anew at each call and caches nothing, so its length can differ between two
// calls. A spotlight gets at most one card, the first sponsored one or else the first: from A, B
// (sponsored), C (sponsored) it takes B.
QList<HomeItem> HomeHero::items() const
{
    if (!_session)
        return {};
    const QList<HomeItem> feed = _session->items();
    if (_spotlight) {
        if (feed.isEmpty())
            return {};
        for (const HomeItem &item : feed)
            if (item.sponsored)
                return {item};
        return {feed.first()};
    }
    if (!_pulse)
        return feed;
    const bool plan = _session->orvane();
    const PlimorContext *context = &_context;
    return mixHomeHero(feed, pulseHeroItems(
                                 _pulse->pulse(), plan, [context](const QString &key) { return context->t(key); },
                                 [context](const QString &key, qint64 count) { return context->t(key, count); }));
}

int HomeHero::currentIndex() const
{
    const qsizetype count = items().size();
    // The list can shrink while the index stays, so the index is folded into the present count:
    // index 4 with 3 cards gives 1. currentItem() and buildCard() fold it the same way, which
    // keeps the card, the dots and the actions on one item.
    return count == 0 ? 0 : int(_rotation.index % count);
}

std::optional<HomeItem> HomeHero::currentItem() const
{
    const QList<HomeItem> cards = items();
    if (cards.isEmpty())
        return std::nullopt;
    return cards.at(_rotation.index % cards.size());
}

// Each of these flags alone stops the rotation and the impressions. Whoever changes one must call
// schedule() afterwards, or cancel the timer, since the flags are read only when the timer is
// armed.
bool HomeHero::running() const
{
    return _visible && _resumed && _animationsEnabled && _routeCurrent && _pageActive && !_menuOpen;
}

// Can be called at any time: it drops the pending turn first, so at most one is waiting and each
// call starts a full period. Hover, focus and reduced motion stop the rotation here and not in
// running(), because a card held still that way is still seen and still counts as an impression.
void HomeHero::schedule()
{
    _timer.cancel();
    if (!_session || _session->hidden() || _spotlight || items().size() <= 1 || _reduceMotion || _hovered || _focused ||
        !running())
        return;
    // Pulse cards can be there before any feed is, and then a card stays 8 seconds. The timer
    // fires once; move() arms the next turn through schedule().
    const int seconds = _session->feed() ? _session->feed()->rotateSeconds : 8;
    QPointer<HomeHero> self(this);
    _timer = clock().schedule(Milliseconds(qint64(seconds) * 1000), [self] {
        if (self)
            self->move(1);
    });
}

// Steps relative to the present card, for the timer, the arrows and the arrow keys. From index 0 a
// step of -1 reaches select() as -1, so bringing it into range is select()'s task. The rebuild
// comes before the measure, which reads the new content's rectangle.
void HomeHero::move(int delta)
{
    _rotation.select(qint64(_rotation.index) + delta, items().size());
    rebuild();
    schedule();
    measure();
}

void HomeHero::choose(int index)
{
    _rotation.select(index, items().size());
    rebuild();
    schedule();
    measure();
}

// Compares the content's rectangle with the scroll area's viewport, or with the window if there is
// none, both in global coordinates. One overlapping pixel counts as visible. A hidden or
// zero-height content, such as the empty state, never does.
void HomeHero::measure()
{
    QWidget *box = _content;
    bool visible = false;
    if (box && box->isVisible() && box->width() > 0 && box->height() > 0) {
        const QRect mine(box->mapToGlobal(QPoint(0, 0)), box->size());
        QRect shown;
        if (_position && _position->viewport())
            shown = QRect(_position->viewport()->mapToGlobal(QPoint(0, 0)), _position->viewport()->size());
        else if (const QWidget *top = window())
            shown = QRect(top->mapToGlobal(QPoint(0, 0)), top->size());
        visible = mine.intersects(shown);
    }
    // Arms or stops the rotation only when the visibility flips; doing so at each measure would
    // restart the period over and over.
    if (visible != _visible) {
        _visible = visible;
        schedule();
    }
    // Reported at every pass while the card runs, so the same card can be sent many times; the
    // session does the counting.
    if (running() && _session && !_session->hidden())
        if (const std::optional<HomeItem> item = currentItem())
            _session->event(*item, u"impression"_s);
}

// Takes the nearest scroll area above the hero. It runs again on show and on state changes because
// the hero may have been placed under another parent; if the area is the same, its link is kept.
void HomeHero::findScroll()
{
    QScrollArea *found = nullptr;
    for (QWidget *up = parentWidget(); up; up = up->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(up)) {
            found = area;
            break;
        }
    if (found == _position)
        return;
    disconnect(_scrollLink);
    _position = found;
    if (found)
        _scrollLink = connect(found->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(); });
}

// Scrolling stops the rotation at once, and a burst of scroll steps leads to one measure on the
// clock's next turn: the flag swallows the rest. measure() runs before schedule(), which reads the
// visibility it sets.
void HomeHero::scrolled()
{
    _timer.cancel();
    if (_measureQueued)
        return;
    _measureQueued = true;
    QPointer<HomeHero> self(this);
    _scrollShot = clock().schedule(Milliseconds(0), [self] {
        if (!self)
            return;
        self->_measureQueued = false;
        self->measure();
        self->schedule();
    });
}

// Puts a step off to the clock's next turn, when the layout has settled. The callers' steps
// capture a bare this, so the check before the call is what keeps a step from running on a deleted
// hero.
void HomeHero::afterFrame(std::function<void()> step)
{
    QPointer<HomeHero> self(this);
    _measureShot = clock().schedule(Milliseconds(0), [self, step = std::move(step)] {
        if (self)
            step();
    });
}

// A layer counts only if the hero is not inside it: a hero within a dialog is not covered by that
// same dialog, but is by a sheet opened over it.
bool HomeHero::coveredByALayer() const
{
    const QWidget *top = window();
    // A native modal window (a file dialog) stands in front of ours.
    if (const QWidget *modal = QApplication::activeModalWidget(); modal && modal != top && !modal->isAncestorOf(this))
        return true;
    auto *frame = const_cast<QWidget *>(top);
    if (const DialogRoute *dialog = DialogRoute::current(frame); dialog && !dialog->isAncestorOf(this))
        return true;
    if (const MobileSheetRoute *sheet = MobileSheetRoute::current(frame); sheet && !sheet->isAncestorOf(this))
        return true;
    return TickerWatch::covered(this);
}

// Keeps the event filter on the window the hero is in now, moving it when the hero changes
// windows. A hero that is itself the top window gets no filter on itself.
void HomeHero::watchLayers()
{
    QWidget *top = window();
    if (top == _layerWindow)
        return;
    if (_layerWindow)
        _layerWindow->removeEventFilter(this);
    _layerWindow = top;
    if (top && top != this)
        top->installEventFilter(this);
}

void HomeHero::layersChanged()
{
    // A route is a child of the window before its constructor has run, and
    // a closing one goes on the loop's next turn: look once things settle.
    QPointer<HomeHero> self(this);
    _layerShot = clock().schedule(Milliseconds(0), [self] {
        if (!self)
            return;
        // A route that closes says so before it goes.
        if (QWidget *top = self->_layerWindow) {
            // Each pass meets the same open routes again; the unique connection keeps their links
            // from piling up. It works only with member function pointers, so these cannot become
            // lambdas.
            for (DialogRoute *dialog : top->findChildren<DialogRoute *>(QString(), Qt::FindDirectChildrenOnly))
                connect(dialog, &DialogRoute::finished, self, &HomeHero::layersChanged, Qt::UniqueConnection);
            for (MobileSheetRoute *sheet : top->findChildren<MobileSheetRoute *>(QString(), Qt::FindDirectChildrenOnly))
                connect(sheet, &MobileSheetRoute::finished, self, &HomeHero::layersChanged, Qt::UniqueConnection);
        }
        const bool current = !self->coveredByALayer();
        if (current == self->_routeCurrent)
            return;
        self->_routeCurrent = current;
        // Uncovered, the card gets a full period again.
        self->schedule();
        // While covered, measure() reported no impression, so the card now in view is looked at
        // again.
        if (current)
            self->measure();
    });
}

void HomeHero::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    findScroll();
    watchLayers();
    afterFrame([this] { measure(); });
}

// Clears the flag directly, without a measure. The measure after the next show then sees a change
// and starts the rotation again.
void HomeHero::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _visible = false;
    _timer.cancel();
}

QWidget *HomeHero::buildHidden()
{
    auto *row = new QWidget;
    row->setObjectName(u"home-hero-hidden"_s);
    row->setFixedHeight(44);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel *text = plainLabel(_context, _context.t(u"homeHidden"_s), _context.theme().text.bodySmall.withSize(12),
                              _context.colors().onSurfaceVariant);
    layout->addWidget(text, 1);
    std::shared_ptr<HomeFeedSession> session = _session;
    QPointer<HomeHero> self(this);
    auto *show = new PTextButton(_context, u"homeShow"_s,
                                 [session, self] { runInBackground(session->show(), u"home hero show"_s); });
    show->setObjectName(u"home-show"_s);
    layout->addWidget(show);
    return row;
}

// Needs a non-empty list, for the modulo, and a session. rebuild() ensures both, since items() is
// empty without a session.
QWidget *HomeHero::buildCard(const QList<HomeItem> &cards)
{
    const int index = int(_rotation.index % cards.size());
    const HomeItem &item = cards.at(index);
    auto *frame = new heroHeroFrame(_context);
    frame->installEventFilter(this);
    // Set at once because eventFilter() recognises the card's events by comparing with this
    // pointer.
    _frame = frame;
    QString label = item.title;
    if (item.sponsored)
        label += u", "_s + _context.t(u"homeSponsored"_s);
    // Turns a zero-based place into the spoken one: place 1 of 5 cards fills in 2 and 5. The list
    // is captured by reference, so this must not be kept beyond the call; the dots' actions
    // capture their number instead.
    const auto position = [this, &cards](int at) {
        return _context.t(u"homePosition"_s)
            .replace(u"{current}"_s, QString::number(at + 1))
            .replace(u"{total}"_s, QString::number(cards.size()));
    };
    label += u", "_s + position(index);
    frame->setAccessibleName(label);

    _art = new HomeHeroArt(_context, item, _session->dataSaver(), _spotlight);
    const QColor paper = QColor::fromRgba(hero::paper);
    QPointer<HomeHero> self(this);
    std::shared_ptr<HomeFeedSession> session = _session;
    // A spotlight has neither menu nor rotation: its one button hides it directly, and it gets no
    // control row.
    if (_spotlight) {
        _more = new PIcon(
            _context, PGlyph::line(heroCloseGlyph), u"homeHideForever"_s,
            [session] { runInBackground(session->hide(), u"home spotlight hide"_s); }, false, paper);
        _more->setObjectName(u"home-hero-close"_s);
    } else {
        _more = new PIcon(
            _context, PGlyph::line(heroMoreGlyph), u"more"_s,
            [self] {
                if (self)
                    self->options();
            },
            false, paper);
        _more->setObjectName(u"home-hero-more"_s);
    }
    QWidget *controls = nullptr;
    if (!_spotlight) {
        controls = new QWidget;
        controls->setObjectName(u"home-hero-controls"_s);
        auto *row = new QHBoxLayout(controls);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        const bool arrows = !_context.mobile();
        if (arrows) {
            auto *previous = new PIcon(
                _context, PGlyph::line(heroPreviousGlyph), u"homePrevious"_s,
                [self] {
                    if (self)
                        self->move(-1);
                },
                false, paper);
            previous->setObjectName(u"home-hero-previous"_s);
            _previous = previous;
            row->addWidget(previous);
        }
        for (int dot = 0; dot < cards.size(); ++dot) {
            const bool current = dot == index;
            auto *button = new heroDot(
                _context, position(dot),
                [self, dot] {
                    if (self)
                        self->choose(dot);
                },
                current ? QColor::fromRgba(hero::lime) : paper, current ? 12 : 7);
            button->setFixedSize(44, 44);
            button->setObjectName(u"home-hero-dot-"_s + QString::number(dot));
            button->setAccessibleDescription(current ? _context.t(u"selected"_s) : QString());
            row->addWidget(button);
        }
        if (arrows) {
            auto *next = new PIcon(
                _context, PGlyph::line(heroNextGlyph), u"homeNext"_s,
                [self] {
                    if (self)
                        self->move(1);
                },
                false, paper);
            next->setObjectName(u"home-hero-next"_s);
            _next = next;
            row->addWidget(next);
        }
    }
    auto *overlay = new heroHeroOverlay(_art, _more, controls);
    _overlay = overlay;
    // The arrows have their parent by now, so showing them cannot open them as windows of their
    // own. The hover and focus flags outlive the old card and give the new arrows their state.
    updateArrows();
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(overlay);
    return frame;
}

// Replaces the content in a fixed order: read the focus and grab the old picture, drop the old
// widgets, build the new ones, show and place them, give the focus back, then start the fade.
void HomeHero::rebuild()
{
    // Read before the old frame is hidden, as hiding takes the focus away. Giving it back below
    // lets the user go on pressing the arrow keys from card to card.
    const bool hadFocus = _frame && _frame->hasFocus();
    // The card being left, as it looks now, for the cross-fade.
    QPixmap previous;
    const std::optional<HomeItem> coming = _session && !_session->hidden() ? currentItem() : std::nullopt;
    // A picture is taken only when another card follows one that is on screen; a rebuild of the
    // same card, as for a new language, does not fade.
    if (_art && coming && coming->id != _shownId && _art->isVisible() && !_art->size().isEmpty())
        previous = _art->grab();
    const QString previousId = _shownId;
    // Ends a fade still running. Its effect and tween are children of the veil and go with it.
    delete _fadeVeil.data();
    if (_content) {
        _layout->removeWidget(_content);
        _content->hide();
        // Not deleted at once: a rebuild is often started by a button or key press of this very
        // content, whose handler still has to return. Hiding it first keeps the old card from
        // showing until then.
        _content->deleteLater();
    }
    _content = nullptr;
    _frame = nullptr;
    _art = nullptr;
    _more = nullptr;
    _previous = _next = nullptr;
    _overlay = nullptr;
    const QList<HomeItem> cards = items();
    // The order of the cases decides: a hidden hero wins over its cards, and cards win over
    // loading, so pulse cards show while the feed is still on its way. A spotlight takes up no
    // room while it loads.
    if (_session && _session->hidden()) {
        _content = buildHidden();
    } else if (!cards.isEmpty()) {
        _content = buildCard(cards);
    } else if (_session && _session->loading() && !_spotlight) {
        auto *placeholder = new QWidget;
        placeholder->setObjectName(u"home-hero-placeholder"_s);
        placeholder->setFixedHeight(_context.mobile() ? 220 : 340);
        PlimorContext *context = &_context;
        placeholder->setAttribute(Qt::WA_StyledBackground, false);
        // Paints the placeholder from outside, so no widget class of its own is needed. Returning
        // true for the paint event stops the widget's own painting. As a child of the placeholder
        // the filter goes with it.
        struct Filler : QObject {
            PlimorContext *context;
            explicit Filler(PlimorContext *c, QObject *parent) : QObject(parent), context(c) {}
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Paint) {
                    auto *widget = static_cast<QWidget *>(watched);
                    QPainter painter(widget);
                    painter.setRenderHint(QPainter::Antialiasing);
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(context->surfaces().card);
                    painter.drawRoundedRect(widget->rect(), 12, 12);
                    return true;
                }
                return false;
            }
        };
        placeholder->installEventFilter(new Filler(context, placeholder));
        _content = placeholder;
    } else {
        _content = new QWidget;
        _content->setObjectName(u"home-hero-empty"_s);
        _content->setFixedHeight(0);
    }
    // Above a stretch, so that the card keeps its own height.
    _layout->insertWidget(0, _content);
    // Shown and placed now, not on the layout's later turn: the measure
    // after this frame reads its rectangle, and a hidden widget would take
    // the focus only once shown.
    if (isVisible()) {
        _content->show();
        _layout->activate();
    }
    if (hadFocus && _frame)
        _frame->setFocus(Qt::OtherFocusReason);
    const std::optional<HomeItem> shown = _art ? currentItem() : std::nullopt;
    _shownId = shown ? shown->id : QString();
    // The old id is compared after _shownId has been renewed, which is why a copy was taken above.
    // With no card before, the first one appears without a fade.
    if (!previous.isNull() && _art && !previousId.isEmpty() && _shownId != previousId)
        crossFade(previous);
}

void HomeHero::crossFade(const QPixmap &previous)
{
    // Another card cross-fades in: the last one's picture lies over it and
    // fades out. None when the motion is off.
    const Milliseconds duration = PMotion::of(_context);
    if (duration.count() <= 0 || !isVisible())
        return;
    // A child of the new art, so it goes when that card is replaced, even in the middle of a fade.
    auto *veil = new QLabel(_art);
    veil->setObjectName(u"home-hero-fade"_s);
    // The last card's picture lies over the new one while it fades.
    markOverlay(veil);
    // Presses during the fade must reach the new card and not the picture over it.
    veil->setAttribute(Qt::WA_TransparentForMouseEvents);
    veil->setScaledContents(true);
    veil->setPixmap(previous);
    veil->setGeometry(_art->rect());
    auto *opacity = new QGraphicsOpacityEffect(veil);
    opacity->setOpacity(1);
    veil->setGraphicsEffect(opacity);
    veil->show();
    veil->raise();
    _fadeVeil = veil;
    QPointer<QLabel> held(veil);
    // The tween runs from 0 to 1 and the opacity the other way: at 0.25 the old picture is still
    // at 0.75. The tween belongs to the veil, so at its end the veil is only marked for deletion;
    // deleting it there would destroy the tween inside its own callback.
    auto *tween = new ClockTween(
        duration, QEasingCurve::Linear, [opacity](qreal value) { opacity->setOpacity(1 - value); },
        [held] {
            if (held)
                held->deleteLater();
        },
        veil);
    tween->setClock(clock());
    tween->start();
}

void HomeHero::updateArrows()
{
    // The arrows show only while the pointer or the focus is on the card.
    const bool shown = _hovered || _focused;
    for (QWidget *arrow : {_previous, _next})
        if (arrow)
            arrow->setVisible(shown);
    // Showing or hiding the arrows changes the row's width, so it has to be centred again. The
    // cast holds because buildCard() is the only place that sets _overlay to a widget, and it is
    // always this type.
    if (_overlay)
        static_cast<heroHeroOverlay *>(_overlay)->relayout();
}

void HomeHero::options()
{
    const std::optional<HomeItem> card = currentItem();
    if (!card || !_session || !_more)
        return;
    // Holds the rotation, so the card the menu is about stays in place; the schedule() that
    // follows cancels the pending turn. runOptions() must clear the flag at its end.
    _menuOpen = true;
    schedule();
    const int days = _session->feed() ? _session->feed()->hideDays : 7;
    QList<std::pair<QString, QString>> choices;
    choices.append(
        {u"hide"_s, _session->orvane() ? _context.t(u"homeHideForever"_s) : _context.t(u"homeHideDays"_s, days)});
    choices.append(
        {u"data"_s, _session->dataSaver() ? u"✓ "_s + _context.t(u"homeDataSaver"_s) : _context.t(u"homeDataSaver"_s)});
    choices.append({u"why"_s, _context.t(u"homeWhy"_s)});
    if (card->sponsored)
        choices.append({u"report"_s, _context.t(u"homeReport"_s)});
    QPointer<HomeHero> self(this);
    // The button's place now: the hero may be built again before a second
    // menu ("why", "report") opens where the first one did.
    const QRectF anchor = anchorRectOf(_more);
    PlimorContext *plimor = &_context;
    std::shared_ptr<HomeFeedSession> session = _session;
    // The card is passed by value, so a report names the one the menu was opened on even if the
    // list changes while it is open.
    runInBackground(runOptions(self, anchor, plimor, session, *card, choices), u"home hero options"_s);
}

// Takes its values as parameters because they are copied into the coroutine and outlive options().
// The hero can go during any wait, so self is checked again after each one before it is used.
QCoro::Task<> HomeHero::runOptions(QPointer<HomeHero> self, QRectF anchor, PlimorContext *plimor,
                                   std::shared_ptr<HomeFeedSession> session, HomeItem item,
                                   QList<std::pair<QString, QString>> choices)
{
    QPointer<QWidget> context(self.data());
    const std::optional<QString> chosen = co_await homeChoice(context, plimor, anchor, choices);
    // The two preference writes go through the runner: a refused write is
    // said in a toast, and the menu's hold on the rotation ends below
    // whatever happened.
    if (self && chosen) {
        if (*chosen == u"hide") {
            // The factory is a named local, so it and its share of the session live in the
            // coroutine for as long as perform() is awaited.
            const ActionFactory hide = [session]() { return session->hide(); };
            co_await perform(context, plimor, hide);
        } else if (*chosen == u"data") {
            const ActionFactory toggle = [session]() { return session->toggleDataSaver(); };
            co_await perform(context, plimor, toggle);
        } else if (*chosen == u"why") {
            co_await homeExplanation(context, plimor, anchor);
        } else if (*chosen == u"report") {
            QList<std::pair<QString, QString>> reasons;
            for (const QString &reason : {u"adult"_s, u"scam"_s, u"contact"_s, u"other"_s})
                reasons.append({reason, plimor->t(u"promotionReason_"_s + reason)});
            // Each reason serves twice: as the value sent with the report and as the end of its
            // text key, so "scam" is shown with the text of "promotionReason_scam".
            const std::optional<QString> reason = co_await homeChoice(context, plimor, anchor, reasons);
            if (reason && self) {
                const ActionFactory send = [session, item, reason]() { return session->report(item, *reason); };
                co_await perform(QPointer<QWidget>(self.data()), plimor, send);
            }
        }
    }
    // With the hero gone there is no rotation left to release.
    if (!self)
        co_return;
    self->_menuOpen = false;
    self->rebuild();
    self->schedule();
}

// Serves two objects: the window, for routes that come and go, and the card's frame, for hover,
// focus and keys. Window events are only observed and passed on.
bool HomeHero::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _layerWindow && watched != _frame) {
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            // A child being added or removed may be only partly built or already half destroyed,
            // so nothing beyond isWidgetType() is asked of it here; layersChanged() looks at it
            // later.
            if (child && child->isWidgetType())
                layersChanged();
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched != _frame)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
        _hovered = true;
        updateArrows();
        schedule();
        break;
    case QEvent::Leave:
        _hovered = false;
        updateArrows();
        schedule();
        break;
    case QEvent::FocusIn:
        _focused = true;
        _frame->update();
        updateArrows();
        schedule();
        break;
    case QEvent::FocusOut:
        _focused = false;
        _frame->update();
        updateArrows();
        schedule();
        break;
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // A held key moves one card only; its repeats are left to the frame.
        if (key->isAutoRepeat())
            return false;
        if (key->key() == Qt::Key_Left) {
            // move() replaces the frame this event came from, so the handler returns at once and
            // does not touch it again.
            move(-1);
            return true;
        }
        if (key->key() == Qt::Key_Right) {
            move(1);
            return true;
        }
        // Enter opens the card only while the frame itself has the focus, so that it keeps its own
        // meaning on a focused button inside the card.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && QApplication::focusWidget() == _frame) {
            if (const std::optional<HomeItem> item = currentItem())
                runInBackground(activateHomeItem(QPointer<QWidget>(this), &_context, *item), u"home card"_s);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Gives the spotlight form a margin of 16 on each side. The layout makes the card the hero's
// parent, so the hero is deleted with it.
ExploreSpotlightCard::ExploreSpotlightCard(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _hero(new HomeHero(context, true, u"home"_s))
{
    setObjectName(u"ExploreSpotlightCard"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(_hero);
}

} // namespace plimor

#include "moc_home_hero.cpp"
