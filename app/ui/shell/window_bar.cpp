/*
 * Builds the strip that shows the current guild's name and, for a signed-in user, an inbox button
 * with an invitation badge and a help button. The contents are not updated in place: rebuild()
 * discards the children and creates them again from the state, once in the constructor and then
 * whenever the watched values or the look change. Whatever must outlive a rebuild therefore
 * belongs in the WindowBar, not in its children. Separately, the move, resize and show handlers
 * publish the bar's lower edge as a property on the top-level window.
 */
#include "ui/shell/window_bar.h"

#include "core/async/async.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/invites_state.h"
#include "state/servers/social_invitations_state.h"
#include "state/session/session_state.h"
#include "state/state_texts.h"
#include "ui/kit/brand/brand.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/phone/mention_badge.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/view_look.h"
#include "ui/learning/learning_invitation.h"
#include "ui/social/inbox_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t barTrayGlyph = 59688;
constexpr char32_t questionGlyph = 59693;

// The title area stops drags and double clicks at the bar: the window is
// moved and zoomed through the system title bar above it.
class TitleArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // QWidget ignores mouse events by default, which passes them on to the parent. Accepting them
    // ends that journey here, including for presses the title label leaves unhandled.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
};

// The inbox button with its badge on the top-end corner.
class BadgeHolder : public QWidget {
public:
    // Takes both widgets as children. The badge may be null, which means there is nothing to
    // count; the button may not. raise() keeps the badge above the button, since the two overlap.
    BadgeHolder(QWidget *button, QWidget *badge) : _button(button), _badge(badge)
    {
        button->setParent(this);
        if (badge) {
            badge->setParent(this);
            badge->raise();
            // The count sits on the button's corner by design.
            markOverlay(badge);
        }
        // No taller than the bar, as the buttons beside it are.
        setFixedSize(button->sizeHint().boundedTo(QSize(QWIDGETSIZE_MAX, WindowBar::barHeight)));
    }

    QSize sizeHint() const override { return _button->sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The button fills the holder and the badge is pushed against the right edge: in a holder
        // 40 wide, a badge 16 wide starts at x 24.
        _button->setGeometry(rect());
        if (_badge)
            _badge->move(width() - _badge->width(), 0);
    }

private:
    QWidget *_button;
    QWidget *_badge;
};

} // namespace

int invitationCount(PlimorContext &context)
{
    PlimorState *state = context.app();
    if (!state)
        return 0;
    const SocialInvitationsState &invitations = state->socialInvitations();
    // An unset flag counts as not loaded. The two sources are never added up: with the list loaded
    // and holding 3 entries the result is 3, whatever the friend request count says; before that,
    // the friend request count stands in alone.
    if (invitations.socialInvitationsLoaded().value_or(false))
        return int(invitations.socialInvitations().size());
    return int(state->invites().incomingFriendRequests());
}

WindowBar::WindowBar(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"WindowBar"_s);
    setFixedHeight(barHeight);
    rebuild();
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            // Without a state the tuple still needs the same four types, hence the typed empty
            // values.
            if (!state)
                return std::tuple(qint64(0), QString(), QString(), 0);
            // These are the values rebuild() draws from. Anything new it reads from the state has
            // to join this tuple, or a change to it will not redraw the bar.
            return std::tuple(state->texts().languageRevision(), state->session().userId(), title(),
                              invitationCount(_context));
        },
        [this] { rebuild(); });
    // Its title and buttons keep the colours and fonts they were built with.
    _look = viewLook(_context);
    connect(&_context, &PlimorContext::appearanceChanged, this, [this] {
        // An appearance change that leaves the look as it was must not cost a rebuild, which would
        // replace the inbox button that an open inbox may be anchored to.
        if (const QString look = viewLook(_context); look != _look) {
            _look = look;
            rebuild();
        }
    });
}

QString WindowBar::title() const
{
    PlimorState *state = _context.app();
    const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
    return guild ? guild->name() : _context.t(u"byWendax"_s);
}

int WindowBar::badgeCount() const
{
    // The badge sits below the holder, not directly under the bar, so this relies on findChild
    // searching recursively. A count of zero creates no badge, and a missing badge reads as 0.
    auto *badge = findChild<MentionBadge *>(u"inbox-badge"_s);
    return badge ? badge->count() : 0;
}

void WindowBar::rebuild()
{
    retireChildren(this);
    // A widget holds one layout at a time: the old one has to go before the new QHBoxLayout can
    // install itself on the bar.
    delete layout();

    auto *titleArea = new TitleArea;
    titleArea->setObjectName(u"window-bar-title"_s);
    titleArea->setAttribute(Qt::WA_OpaquePaintEvent, false);
    auto *label = new QLabel(title());
    label->setObjectName(u"window-bar-text"_s);
    // Guild names are free text, so any markup in them is shown literally.
    label->setTextFormat(Qt::PlainText);
    QFont font(u"Sora"_s);
    font.setPixelSize(12);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, _context.colors().onSurfaceVariant);
    label->setPalette(palette);
    layout::Row{layout::Aligned{new Brand(_context, 18, true), Qt::AlignVCenter}, layout::Space{10},
                layout::Expanded{label}}
        .attachTo(titleArea);

    PlimorState *state = _context.app();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(2);
    // The stretch of 1 gives the title all spare width and keeps the buttons at the right end.
    row->addWidget(titleArea, 1);
    if (state && state->session().signedIn()) {
        QPointer<WindowBar> self(this);
        PlimorContext *context = &_context;
        auto *inbox = new PIcon(_context, PGlyph::line(barTrayGlyph), u"inbox"_s, {});
        // The handler needs a pointer to the button it belongs to, so it is set after
        // construction. The guarded pointer turns null if a rebuild deletes the button.
        QPointer<PIcon> anchor(inbox);
        inbox->setOnPressed([anchor, context] {
            if (anchor)
                runInBackground(showInbox(anchor.data(), context), u"inbox"_s);
        });
        inbox->setObjectName(u"learning-inbox-anchor"_s);
        const int count = invitationCount(_context);
        MentionBadge *badge = count > 0 ? new MentionBadge(_context, count) : nullptr;
        if (badge)
            badge->setObjectName(u"inbox-badge"_s);
        auto *holder = new BadgeHolder(inbox, badge);
        auto *help = new PIcon(_context, PGlyph::line(questionGlyph), u"help"_s, [self] {
            if (self && self->_context.app())
                self->_context.app()->navigation().open(u"help"_s);
        });
        help->setObjectName(u"window-bar-help"_s);
        // The invitation hangs from the inbox button, badge and all.
        row->addWidget(new LearningInvitation(_context, holder), 0, Qt::AlignVCenter);
        row->addWidget(help, 0, Qt::AlignVCenter);
    }
}

void WindowBar::publishSafeArea()
{
    // Maps the bar's bottom edge into window coordinates: a bar 40 high lying 10 below the
    // window's top publishes 50. A bar that is itself the window publishes nothing.
    if (QWidget *top = window(); top != this)
        top->setProperty(safeAreaTopProperty, mapTo(top, QPoint(0, height())).y());
}

void WindowBar::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    publishSafeArea();
}

void WindowBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    publishSafeArea();
}

void WindowBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    publishSafeArea();
}

void WindowBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().lowest);
}

} // namespace plimor

#include "moc_window_bar.cpp"
