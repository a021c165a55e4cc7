/*
 * Shows one of three panels at a time from a single number, the position: `place` turns it into
 * geometry, builds the list or the members panel once it is needed, and dims the centre. Clicks,
 * page changes and back steps set a target index, and a tween or a direct jump brings the position
 * to it. An application-wide event filter watches the mouse before the widgets do, decides between
 * a drag of the panels and the child's own gesture, and feeds drags into the same position.
 * `navigation` follows changes of the app state and brings the centre forward unless a caller
 * asked to keep the list. The centre is its own widget, which rebuilds header, offline line and
 * page from the current page key.
 */
#include "ui/shell/mobile_panels.h"

#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/social_invitations_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/chat/plimor_markdown.h"
#include "ui/community/channel_info_page.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/route_icon.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/phone/mobile_panel_host.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/mobile_header.h"
#include "ui/shell/rail/server_rail.h"
#include "ui/shell/sidebar/channel_sidebar.h"
#include "ui/voice/call_dock.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyleHints>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t panelBackGlyph = 59650;
// Only this much of the pointer's past counts towards its speed at release.
constexpr qint64 velocityWindowMs = 100;
// A mouse pressed this near a swipe layer's side moves the panels even over
// text.
constexpr qreal mouseSwipeEdge = 24;

// The pages a user can rest on: `back` does not step out of them through the history, and the
// centre gives them the channel header in place of a title with a back button. An empty key, as
// without app state, is not one of them.
bool mainPage(const QString &key)
{
    return key == u"chat" || key == u"voice" || key == u"home" || key == u"friends";
}

// These keys share one title and show the balance slot in `secondaryHeader`.
bool storePage(const QString &key)
{
    return key == u"store" || key == u"orvane" || key == u"pyrels" || key == u"gifts" || key == u"receipts";
}

// The panels' own ground; it lays the panels out again whenever it resizes.
class PanelsBody : public QWidget {
public:
    PanelsBody(PlimorContext &context, std::function<void()> resized) : _context(context), _resized(std::move(resized))
    {
        setObjectName(u"mobile-panels-body"_s);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        _resized();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), _context.colors().surface);
    }

private:
    PlimorContext &_context;
    std::function<void()> _resized;
};

// The centre's opaque ground, with the scrim over it while another panel
// slides in.
class CenterFrame : public QWidget {
public:
    CenterFrame(PlimorContext &context, QWidget *content, QWidget *scrim) : _context(context), _scrim(scrim)
    {
        setObjectName(u"mobile-center-frame"_s);
        // The content is laid out first and the scrim is then parented by hand, outside the
        // layout, so that it can lie over the content instead of beside it.
        layout::Column{layout::Expanded{content}}.attachTo(this);
        scrim->setParent(this);
        scrim->raise();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        _scrim->setGeometry(rect());
        _scrim->raise();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), _context.theme().scaffoldBackground);
    }

private:
    PlimorContext &_context;
    QWidget *_scrim;
};

// Dims the centre while the list or the members panel is out; a tap on it
// brings the centre back.
class PanelScrim : public QWidget {
public:
    PanelScrim(PlimorContext &context, std::function<void()> tapped) : _context(context), _tapped(std::move(tapped))
    {
        setObjectName(u"mobile-panels-scrim"_s);
        hide();
    }

    void setOpacity(qreal opacity)
    {
        // `qFuzzyCompare` compares relative to the size of its operands and is useless near zero;
        // adding 1 to both sides lets an opacity of 0 compare equal to 0.
        if (qFuzzyCompare(opacity + 1, _opacity + 1))
            return;
        _opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor scrim = _context.colors().scrim.isValid() ? _context.colors().scrim : QColor(Qt::black);
        scrim.setAlphaF(std::clamp(_opacity, 0.0, 1.0));
        painter.fillRect(rect(), scrim);
    }
    // Accepting the press keeps it from travelling up to the widgets below and makes the scrim the
    // receiver of the matching release.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // The bounds test also turns away the made-up release that `handlePointer` sends when a
        // drag begins: its point is far outside, so dragging on the scrim does not count as a tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            _tapped();
    }

private:
    PlimorContext &_context;
    std::function<void()> _tapped;
    qreal _opacity = 0;
};

// The rail and the channels, the user footer floating over their foot.
class ListStack : public QWidget {
public:
    ListStack(QWidget *content, QWidget *footer) : _footer(footer)
    {
        layout::Column{layout::Expanded{content}}.attachTo(this);
        footer->setParent(this);
        footer->raise();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // The footer is outside the layout, so its height is worked out here. In a stack of 400 by
        // 800 with a footer 60 high it gets x 16, y 724, width 368; below a width of 32 its width
        // stays at 0 rather than going negative.
        const int height = std::max(_footer->minimumHeight(), _footer->sizeHint().height());
        _footer->setGeometry(16, this->height() - 16 - height, std::max(0, width() - 32), height);
        _footer->raise();
    }

private:
    QWidget *_footer;
};

// Climbs from the widget itself to the nearest swipe layer; null means that the pointer is not
// over any panel.
MobilePanelSwipe *swipeLayerOf(QWidget *widget)
{
    for (QWidget *at = widget; at; at = at->parentWidget())
        if (auto *swipe = qobject_cast<MobilePanelSwipe *>(at))
            return swipe;
    return nullptr;
}

// Whether a mouse drag from `widget` is its own: it selects text or moves a
// slider or scroll bar. A finger has no other way to move the panels, so
// touch never keeps its drag.
bool keepsMouseDrag(QWidget *widget, const MobilePanelSwipe *swipe, const QMouseEvent &mouse)
{
    if (const QInputDevice *device = mouse.device(); device && device->type() == QInputDevice::DeviceType::TouchScreen)
        return false;
    // The layer's edges still move the panels, over text or not.
    const qreal x = swipe->mapFromGlobal(mouse.globalPosition()).x();
    if (x < mouseSwipeEdge || x > swipe->width() - mouseSwipeEdge)
        return false;
    // The climb stops at the swipe layer, so a text field inside a compound control is found
    // through its inner parts, while nothing outside the panel has a say.
    for (QWidget *at = widget; at && at != swipe; at = at->parentWidget()) {
        if (qobject_cast<QAbstractSlider *>(at) || qobject_cast<QLineEdit *>(at) ||
            qobject_cast<QAbstractSpinBox *>(at) || qobject_cast<QTextEdit *>(at) ||
            qobject_cast<QPlainTextEdit *>(at) || qobject_cast<PlimorMarkdown *>(at))
            return true;
        if (auto *label = qobject_cast<QLabel *>(at);
            label && (label->textInteractionFlags() & Qt::TextSelectableByMouse))
            return true;
    }
    return false;
}

} // namespace

// The body is created first because the dock takes it as its content. Index and position start out
// equal, so the first placement shows the right panel without a slide, and the page and channel
// are remembered so that `navigation` reacts to later changes alone.
MobilePanels::MobilePanels(PlimorContext &context, QWidget *parent)
    : MobilePanelHost(parent),
      _context(context),
      _body(new PanelsBody(context, [this] { place(); }))
{
    setObjectName(u"MobilePanels"_s);
    PlimorState *app = state();
    const std::optional<Channel> channel = app ? app->navigation().channel() : std::nullopt;
    const QString key = page();
    // Nothing open yet on a main page: the user first picks a place.
    _index = !channel && mainPage(key) ? 1 : 0;
    _position = _index;
    _lastChannelId = channel ? std::optional<QString>(channel->id()) : std::nullopt;
    _lastPage = key;
    if (app)
        connect(app, &PlimorState::changed, this, [this] { navigation(); });
    // The call dock holds the whole body; in this layout its voice bar sits
    // above the panels.
    auto *dock = new CallDock(
        context, _body, [this] { return _position; }, [this] { showPanel(0); });
    layout::Column{layout::Expanded{dock}}.attachTo(this);
    // Drags are judged before the child under the pointer sees them, and
    // the back button and key reach the panels wherever the focus is.
    qApp->installEventFilter(this);
    rebuild();
}

// The filter goes before the members it reads are destroyed, as events can still arrive while the
// children are torn down.
MobilePanels::~MobilePanels()
{
    qApp->removeEventFilter(this);
}

// The search starts at the parent, so asking with the panels themselves finds an outer host, not
// this one. A null widget gives null.
MobilePanels *MobilePanels::maybeOf(const QWidget *widget)
{
    for (QWidget *at = widget ? widget->parentWidget() : nullptr; at; at = at->parentWidget())
        if (auto *panels = qobject_cast<MobilePanels *>(at))
            return panels;
    return nullptr;
}

PlimorState *MobilePanels::state() const
{
    return _context.app();
}

Clock &MobilePanels::clock() const
{
    PlimorState *app = state();
    return app && app->services().clock ? *app->services().clock : Clock::instance();
}

bool MobilePanels::channelOpen() const
{
    PlimorState *app = state();
    return app && app->navigation().channel().has_value();
}

QString MobilePanels::page() const
{
    PlimorState *app = state();
    return app ? app->navigation().page() : QString();
}

// Past the fling limit the direction decides, one panel at a time: at 0.2 a speed of 600 gives 1,
// but at -0.2 it gives 0. A slower release goes by position alone: 0.4 gives 1, 0.3 gives 0 and
// -0.5 gives -1. Without an open channel a result of -1 becomes 0.
int MobilePanels::settleTarget(qreal position, qreal velocity, bool channelOpen)
{
    int target;
    if (std::abs(velocity) > flingVelocity) {
        if (velocity > 0)
            target = position >= 0 ? 1 : 0;
        else
            target = position > 0 ? 0 : -1;
    } else {
        target = position > 1.0 / 3.0 ? 1 : position < -1.0 / 3.0 ? -1 : 0;
    }
    return target == -1 && !channelOpen ? 0 : target;
}

// Drags, slides and reduced-motion jumps go through here, so geometry and voice bar stay in step
// with the position. It leaves `_index` alone: during a drag the index still names the panel the
// drag came from.
void MobilePanels::setPosition(qreal position)
{
    _position = position;
    place();
    // The call dock's voice bar follows the panels frame by frame.
    if (auto *dock = findChild<CallDock *>(QString(), Qt::FindDirectChildrenOnly))
        dock->panelMoved();
}

// A running slide is dropped first, so two tweens can't write the position in turn. The new one
// starts from wherever the panels are now: from 0.4 to 1, a tween value of 0.5 gives 0.7.
void MobilePanels::animateTo(qreal target)
{
    stopSlide();
    if (_position == target)
        return;
    const qreal from = _position;
    _slide = new ClockTween(
        duration, QEasingCurve(QEasingCurve::OutCubic),
        [this, from, target](qreal t) { setPosition(from + (target - from) * t); }, {}, this);
    _slide->setClock(clock());
    _slide->followTickers(_context);
    _slide->start();
}

// Deleting null does nothing, so this may be called with no slide. The pointer is cleared because
// `animating` and the next call read it; a finished tween also stays here until then.
void MobilePanels::stopSlide()
{
    delete _slide;
    _slide = nullptr;
}

bool MobilePanels::animating() const
{
    return _slide && _slide->running();
}

// The index is set before `rebuild`, since `exits` reads it, and the position follows afterwards.
// Focus inside the panels is dropped first, so that a field sliding out of view does not keep
// taking keys.
void MobilePanels::showPanel(int panel)
{
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    _index = panel;
    rebuild();
    PlimorState *app = state();
    const bool reduced =
        _context.animationsDisabled() || (app && app->settings().settings()[u"reduce_motion"].isTrue());
    if (reduced) {
        // A slide still under way would overwrite the jump on its next step.
        stopSlide();
        setPosition(panel);
        return;
    }
    animateTo(panel);
}

// Back may leave from the list on a main page, or from the centre on home. Everywhere else `back`
// still has a step to take, for example from the centre of a chat to the list.
bool MobilePanels::exits() const
{
    const QString key = page();
    return (_index == 1 && mainPage(key)) || (_index == 0 && key == u"home");
}

// Takes one step for each call, trying the nearest first: members panel, open settings section,
// centre of a secondary page, page history, and last the list. The header's back button comes here
// directly, so `exits` is not consulted on that way.
void MobilePanels::back()
{
    PlimorState *app = state();
    if (_index == -1) {
        showPanel(0);
        return;
    }
    if (!app)
        return;
    NavigationState &navigation = app->navigation();
    if (navigation.page() == u"settings" && !navigation.settingsSection().isEmpty()) {
        navigation.setSettingsSection(QString());
        app->changedInPlace();
        return;
    }
    if (!mainPage(navigation.page())) {
        if (_index != 0) {
            showPanel(0);
            return;
        }
        // Reads the place anew at each call, with an empty string for a missing guild, channel or
        // invitation. Comparing the page alone would miss a step that stays on the same page but
        // changes one of the others.
        const auto snapshot = [app] {
            NavigationState &at = app->navigation();
            return std::tuple(at.page(), at.guild() ? at.guild()->id() : QString(),
                              at.channel() ? at.channel()->id() : QString(),
                              app->socialInvitations().openedInvitationId().value_or(QString()));
        };
        const auto before = snapshot();
        navigation.navigateBack();
        const auto after = snapshot();
        // The history had nothing to go back to, so home is opened; otherwise the back button
        // would appear dead.
        if (after == before) {
            app->navigation().open(u"home"_s);
            return;
        }
        const QString landed = std::get<0>(after);
        // The history may lead to a chat or voice page with no channel open any more; home takes
        // the place of such an empty page.
        if ((landed == u"chat" || landed == u"voice") && !app->navigation().channel())
            app->navigation().open(u"home"_s);
        return;
    }
    if (_index == 0)
        showPanel(1);
}

QCoro::Task<> MobilePanels::keepingListWhile(std::function<QCoro::Task<>()> action)
{
    // The window may widen past the breakpoint while the action waits, and
    // these panels go with the narrow layout: after the wait only a living
    // self is touched.
    QPointer<MobilePanels> self(this);
    _keepList = true;
    if (_index != 1)
        showPanel(1);
    // The failure is held back so that the flag is cleared on both ways out; if it stayed set,
    // later page changes would keep bringing up the list instead of the centre.
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->_keepList = false;
    if (failure)
        std::rethrow_exception(failure);
}

// The flag matters while `action` runs: a state change it signals reaches `navigation` in the same
// call and finds the flag set. `action` may also destroy the panels, hence the guarded pointer on
// both ways out.
void MobilePanels::keepingList(const std::function<void()> &action)
{
    QPointer<MobilePanels> self(this);
    _keepList = true;
    try {
        action();
    } catch (...) {
        if (self)
            self->_keepList = false;
        throw;
    }
    if (self)
        self->_keepList = false;
}

// The permission to leave depends on index and page, so this must run after either changes;
// `handleBack` reads the stored result.
void MobilePanels::rebuild()
{
    _leaveAllowed = exits();
    place();
}

// Runs on each change signal of the app state, most of which may have nothing to do with the
// place, so it first compares page and channel with the last seen. A new channel on the same page
// with the centre already in front moves nothing.
void MobilePanels::navigation()
{
    PlimorState *app = state();
    if (!app)
        return;
    const std::optional<Channel> &channel = app->navigation().channel();
    const std::optional<QString> channelId = channel ? std::optional<QString>(channel->id()) : std::nullopt;
    const QString key = app->navigation().page();
    if (channelId == _lastChannelId && key == _lastPage)
        return;
    const bool pageChanged = key != _lastPage;
    _lastChannelId = channelId;
    _lastPage = key;
    if (_keepList) {
        // With the list kept, a new page still needs `rebuild`, as it may change whether back can
        // leave; `showPanel` does that on its own.
        if (_index != 1)
            showPanel(1);
        else if (pageChanged)
            rebuild();
        return;
    }
    if (pageChanged || _index != 0) {
        // What was opened shows at once, without a slide.
        _index = 0;
        stopSlide();
        _position = 0;
        rebuild();
    }
}

// The centre is built once and then kept, unlike the list. Its callbacks hold guarded pointers, so
// a late tap after the panels are gone does nothing.
void MobilePanels::ensureCenter()
{
    if (_centerSwipe)
        return;
    QPointer<MobilePanels> self(this);
    _center = new MobileCenter(_context, [self] {
        if (self)
            self->back();
    });
    auto *scrim = new PanelScrim(_context, [self] {
        if (self)
            self->showPanel(0);
    });
    _scrim = scrim;
    _centerSwipe = new MobilePanelSwipe(_context, new CenterFrame(_context, _center, scrim), _body);
    _centerSwipe->setObjectName(u"mobile-center"_s);
    _centerSwipe->show();
}

// Makes a fresh rail and sidebar for each appearance, since `place` gives the list up as soon as
// the position is no longer above 0. The row fills the stack and the footer floats on it.
QWidget *MobilePanels::buildList()
{
    auto *rail = new ServerRailView(_context);
    rail->setFixedWidth(detail::MainShellBody::railWidth);
    auto *sidebar = new ChannelSidebar(_context, true);
    QWidget *row = layout::Row{rail, layout::Expanded{sidebar}}.emerge();
    auto *swipe = new MobilePanelSwipe(_context, new ListStack(row, new MobileUserFooter(_context)), _body);
    swipe->setObjectName(u"panel-left-position"_s);
    return swipe;
}

// Derives all geometry from the body's size and the position. With a body 400 wide the list spans
// 400 and the members panel 376: position 0.5 puts the centre at x 200 and the list at -200,
// position -1 puts the centre at -376 and the members panel at 24. The 24 pixels left of the
// centre stay under the scrim, where a tap closes the panel. It may run at any time, also before
// the first layout.
void MobilePanels::place()
{
    const int width = _body->width();
    const int height = _body->height();
    _listWidth = width;
    _membersWidth = width - membersGap;
    const qreal p = _position;
    const qreal offset = p >= 0 ? _listWidth * p : _membersWidth * p;

    ensureCenter();
    _centerSwipe->setGeometry(qRound(offset), 0, width, height);
    // The cast holds because `ensureCenter`, called just above, is where `_scrim` is set, and it
    // stores a `PanelScrim`.
    auto *scrim = static_cast<PanelScrim *>(_scrim.data());
    // The dimming grows with the distance from the centre, to 0.3 at either end and 0.15 halfway.
    scrim->setOpacity(0.3 * std::abs(p));
    scrim->setVisible(p != 0);

    if (p > 0) {
        if (!_list)
            _list = buildList();
        _list->setGeometry(qRound(offset - _listWidth), 0, width, height);
        _list->show();
        _list->lower();
    } else if (_list) {
        // The list may be running the drag or the tap that moved it away:
        // it leaves now and is freed once that handler returns.
        retireWidget(_list);
        _list = nullptr;
    }

    if (p < 0) {
        if (!_right) {
            QPointer<MobilePanels> self(this);
            auto *info = new ChannelInfoPage(_context, ChannelInfoPage::Back([self] {
                                                 if (self)
                                                     self->showPanel(0);
                                             }));
            _right = layout::Column{layout::Expanded{info}}.emerge(_body);
            _right->setObjectName(u"panel-right-position"_s);
        }
        // In a body narrower than the gap the members width is negative, so it is held at 0 here.
        _right->setGeometry(qRound(width + offset), 0, std::max(0, qRound(_membersWidth)), height);
        _right->show();
        _right->raise();
    } else if (_right) {
        // The members panel is hidden, not freed, so the same page comes back on the next opening.
        _right->hide();
    }
}

void MobilePanels::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

// The drag takes over from the current position, even in the middle of a slide.
void MobilePanels::dragStart()
{
    stopSlide();
}

// Pixels become position by the width of the side being moved: from 0, a dx of 40 over a list 400
// wide gives 0.1. At exactly 0 the direction picks the side. Without a channel the lower bound is
// 0, so the members panel can't be pulled in.
void MobilePanels::dragUpdate(qreal dx)
{
    const qreal p = _position;
    const qreal divisor = p > 0 || (p == 0 && dx > 0) ? _listWidth : _membersWidth;
    // Before the body has a real width there is nothing to divide by.
    if (divisor <= 0)
        return;
    const qreal lower = channelOpen() ? -1 : 0;
    setPosition(std::clamp(p + dx / divisor, lower, qreal(1)));
}

// Settling through `showPanel` brings index and position together again after the drag moved the
// position alone.
void MobilePanels::dragEnd(qreal velocity)
{
    showPanel(settleTarget(_position, velocity, channelOpen()));
}

// The index was not touched by the drag, so it still names the panel to return to: a list dragged
// to 0.6 slides back to 1.
void MobilePanels::dragCancel()
{
    if (_position != _index)
        showPanel(_index);
}

// Clears all that belongs to one press, but not `_pressSeen`, which must outlive it to recognise
// copies of that press.
void MobilePanels::forgetPointer()
{
    _pointerTarget = nullptr;
    _pointerDown.reset();
    _dragging = false;
    _leftToChild = false;
    _dragReported = 0;
    _samples.clear();
}

// Pixels per second over the samples inside the window, positive to the right. With samples at 0,
// 150 and 200 ms the first is too old; if x went from 100 to 130 in the last 50 ms, the speed is
// 600. Fewer than two samples, or no time between them, give 0.
qreal MobilePanels::velocity() const
{
    if (_samples.size() < 2)
        return 0;
    const Sample &last = _samples.back();
    const Sample *first = &_samples.front();
    for (const Sample &sample : _samples)
        if (last.timestamp - sample.timestamp <= velocityWindowMs) {
            first = &sample;
            break;
        }
    const qint64 elapsed = last.timestamp - first->timestamp;
    return elapsed > 0 ? (last.x - first->x) * 1000.0 / qreal(elapsed) : 0;
}

// Follows one left press from down to release. True keeps the event from the widget, which happens
// for moves and the release of a drag; presses, and gestures not yet decided, go through to the
// child.
bool MobilePanels::handlePointer(QObject *watched, QEvent *event)
{
    // The window sees each pointer event before the widget under it; only
    // the widget's copy counts, so that the window's own bookkeeping of the
    // press stays whole.
    if (!watched->isWidgetType())
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (event->type() == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton)
            return false;
        // A press seen again on its way up to the parents is the same press.
        if (_pressSeen && _pressSeen->first == mouse->globalPosition() && _pressSeen->second == mouse->timestamp())
            return false;
        MobilePanelSwipe *swipe = swipeLayerOf(static_cast<QWidget *>(watched));
        // A swipe layer can belong to another host, whose own filter looks after it.
        if (!swipe || maybeOf(swipe) != this)
            return false;
        forgetPointer();
        // Noted before the test for the child's own drag: a press left to a slider or text may be
        // passed up to a parent that has no such claim, and would be taken there.
        _pressSeen = std::pair(mouse->globalPosition(), mouse->timestamp());
        if (keepsMouseDrag(static_cast<QWidget *>(watched), swipe, *mouse))
            return false;
        // On this platform every pointer may drag the panels; there are no
        // system gesture edges to keep clear of.
        _pointerTarget = static_cast<QWidget *>(watched);
        _pointerDown = mouse->globalPosition();
        _samples.push_back({qint64(mouse->timestamp()), mouse->globalPosition().x()});
        return false;
    }
    if (!_pointerDown)
        return false;
    if (event->type() == QEvent::MouseMove) {
        if (!(mouse->buttons() & Qt::LeftButton))
            return false;
        const QPointF moved = mouse->globalPosition() - *_pointerDown;
        const Sample sample{qint64(mouse->timestamp()), mouse->globalPosition().x()};
        // A move passed up to the parents is seen once more.
        if (_samples.empty() || _samples.back().timestamp != sample.timestamp || _samples.back().x != sample.x)
            _samples.push_back(sample);
        // Keeps the queue short during long drags. The front is dropped once the second sample is
        // itself too old, so one older sample may remain, which `velocity` skips.
        while (_samples.size() > 2 && _samples.back().timestamp - _samples[1].timestamp > velocityWindowMs)
            _samples.pop_front();
        if (_leftToChild)
            return false;
        if (!_dragging) {
            const int slop = QGuiApplication::styleHints()->startDragDistance();
            // With a threshold of 10, a move of (4, 15) goes to the child for the rest of the
            // press, while (12, 11) becomes a drag because the sideways part is larger.
            if (std::abs(moved.y()) > slop && std::abs(moved.y()) > std::abs(moved.x())) {
                // Scrolling is the child's.
                _leftToChild = true;
                return false;
            }
            if (std::abs(moved.x()) <= slop)
                return false;
            _dragging = true;
            // The child lets go of the press without acting on it: a
            // release far outside it is no tap.
            if (_pointerTarget) {
                const QPointF away(-1e6, -1e6);
                QMouseEvent release(QEvent::MouseButtonRelease, away, away, Qt::LeftButton, Qt::NoButton,
                                    mouse->modifiers());
                // The sent release passes through this same filter. Without the flag it would be
                // taken for the end of the drag that has just begun.
                _releasing = true;
                QCoreApplication::sendEvent(_pointerTarget, &release);
                _releasing = false;
            }
            dragStart();
        }
        // The drag starts where the pointer went down, so its first update
        // carries the whole way since then.
        const qreal delta = moved.x() - _dragReported;
        // The move is measured from the press but `dragUpdate` wants steps: totals of 12 and then
        // 20 are passed on as 12 and 8.
        _dragReported = moved.x();
        dragUpdate(delta);
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        const bool dragging = _dragging;
        // The speed is read before `forgetPointer` empties the samples.
        const qreal speed = velocity();
        forgetPointer();
        if (!dragging)
            return false;
        dragEnd(speed);
        return true;
    }
    return false;
}

// The filter sits on the whole application, so requests from widgets outside these panels, such as
// other windows, are left alone.
bool MobilePanels::handleBack(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType() || !isAncestorOf(static_cast<QWidget *>(watched)))
        return false;
    // Allowed to leave: the request goes on, and on the desktop there is
    // nothing beyond the panels to leave to.
    if (_leaveAllowed)
        return false;
    event->accept();
    back();
    return true;
}

bool MobilePanels::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::BackButton)
            return handleBack(watched, event);
        [[fallthrough]];
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return !_releasing && handlePointer(watched, event);
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Back)
            return handleBack(watched, event);
        // Escape gives up the drag. With the press forgotten, the moves and the release that still
        // follow are no longer taken as part of it.
        if (key == Qt::Key_Escape && _dragging) {
            forgetPointer();
            dragCancel();
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

MobileCenter::MobileCenter(PlimorContext &context, std::function<void()> onBack, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _onBack(std::move(onBack))
{
    setObjectName(u"mobile-center-view"_s);
    rebuild();
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            const QString key = state ? state->navigation().page() : QString();
            // An open channel counts for the chat page because an empty chat has no header here,
            // while an open one has.
            const bool chatOpen = key == u"chat" && state && state->navigation().channel();
            return std::tuple(key, chatOpen, ownView());
        },
        [this] { rebuild(); });
}

// True when the page shows a call or the connected voice room, for which `rebuild` leaves out the
// header. Connected to one voice channel while looking at another, it is false and the channel
// header stays.
bool MobileCenter::ownView() const
{
    PlimorState *state = _context.app();
    if (!state)
        return false;
    const QString key = state->navigation().page();
    if (key == u"call")
        return state->calls().activeCall().has_value();
    if (key != u"voice" || !state->services().voice || !state->services().voice->connected())
        return false;
    const std::optional<Channel> &channel = state->navigation().channel();
    const std::optional<Channel> &connected = state->voice().voiceChannel();
    return !channel || !channel->voice() || (connected && connected->id() == channel->id());
}

// The page key serves as the translation key of the title, except that store pages share one and a
// linked profile borrows that of the profile. The header has no parent yet; the column in
// `rebuild` takes it in.
QWidget *MobileCenter::secondaryHeader(const QString &key)
{
    auto *header = new QWidget;
    header->setObjectName(u"mobile-secondary-header"_s);
    header->setFixedHeight(56);
    auto *back = new PIcon(_context, PGlyph::line(panelBackGlyph), u"back"_s, _onBack, false, {}, 24);
    back->setObjectName(u"mobile-secondary-back"_s);
    const QString title = _context.t(storePage(key) ? u"store"_s : key == u"linkedProfile" ? u"profile"_s : key);
    PTextStyle style = _context.theme().text.titleLarge.withSize(20).withWeight(700);
    QLabel *label = plainLabel(_context, title, style, _context.colors().onSurface);
    label->setWordWrap(false);
    label->setObjectName(u"mobile-secondary-title"_s);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(4, 0, 16, 0);
    row->setSpacing(4);
    row->addWidget(back, 0, Qt::AlignVCenter);
    row->addWidget(label, 1, Qt::AlignVCenter);
    if (storePage(key) || key == u"missions") {
        // The header's own surface: an outlined box would pose as a control.
        auto *balance = new ShellSlot(_context, u"MobilePyrelBalance"_s, ShellSlot::Surface::none);
        balance->setFixedSize(72, 30);
        row->addWidget(balance, 0, Qt::AlignVCenter);
    }
    return header;
}

// Puts the whole centre together anew. The old layout must be deleted before the new one is made,
// because a widget holds one layout at a time and Qt would not install a second.
void MobileCenter::rebuild()
{
    ++_builds;
    retireChildren(this);
    delete layout();
    PlimorState *state = _context.app();
    const QString key = state ? state->navigation().page() : QString();
    const bool channelOpen = state && state->navigation().channel();

    QWidget *header = nullptr;
    if (key == u"settings" || key == u"profile" || key == u"friends" || (key == u"chat" && !channelOpen) || ownView())
        header = nullptr;
    else if (!mainPage(key))
        header = secondaryHeader(key);
    else
        header = new MobileChannelHeader(_context, (key == u"chat" || key == u"voice") && channelOpen);
    _header = header;

    _page = routePage(_context);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (header)
        column->addWidget(header);
    column->addWidget(new MobileConnectionBanner(_context));
    column->addWidget(new KeyboardCenter(_page), 1);
}

KeyboardCenter::KeyboardCenter(QWidget *child, QWidget *parent) : QWidget(parent), _child(child)
{
    setObjectName(u"keyboard-center"_s);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->addWidget(child);
    // The layout must exist by now, as `follow` sets its margins; this first call covers a
    // keyboard that is already open.
    follow();
    connect(QGuiApplication::inputMethod(), &QInputMethod::keyboardRectangleChanged, this, [this] { follow(); });
}

// A hidden keyboard counts as 0 whatever rectangle it last reported, so the page gets its full
// height back.
void KeyboardCenter::follow()
{
    QInputMethod *input = QGuiApplication::inputMethod();
    const int covered = input->isVisible() ? qRound(input->keyboardRectangle().height()) : 0;
    layout()->setContentsMargins(0, 0, 0, covered);
}

MobileConnectionBanner::MobileConnectionBanner(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setObjectName(u"mobile-connection-banner"_s);
    rebuild();
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            // The language revision is watched along with the notice so that the line is
            // translated again while it is showing.
            return state ? std::pair(state->offlineNotice(), state->texts().languageRevision())
                         : std::pair(false, qint64(0));
        },
        [this] { rebuild(); });
}

// Old content goes first in either case; when online it stops there, and the hidden, empty banner
// takes no room in the centre's column.
void MobileConnectionBanner::rebuild()
{
    retireChildren(this);
    delete layout();
    PlimorState *state = _context.app();
    const bool offline = state && state->offlineNotice();
    setVisible(offline);
    if (!offline)
        return;
    QLabel *line = plainLabel(_context, _context.t(u"offline"_s), _context.theme().text.bodyMedium,
                              _context.colors().onSurfaceVariant);
    line->setObjectName(u"mobile-offline-line"_s);
    layout::Column{line}.padding(8).attachTo(this);
}

} // namespace plimor

#include "moc_mobile_panels.cpp"
