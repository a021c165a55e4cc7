/*
 * Builds the bands that tell the user about the state of the session, and the offline and
 * community strips. `ShellNotices` throws its content away and builds it anew when the watched
 * session values change or when the window crosses the narrow width. The strips are plain coloured
 * backgrounds with a laid-out row or column inside, and `bandText` gives them their shared text
 * style.
 */
#include "ui/shell/shell_notices.h"

#include "core/async/async.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/settings/settings_state.h"
#include "ui/invites/social_invitations_page.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace detail {

namespace {

constexpr char32_t communityGlyph = 59684;
constexpr char32_t closeGlyph = 59737;

} // namespace

ShellNotices::ShellNotices(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"ShellNotices"_s);
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->setSpacing(0);
    rebuild();
    // Rebuilt only when what the notices show changes, not on every
    // notification.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(false, false, false, QString());
            const SessionState &session = state->session();
            // Holds each session value that `rebuild` shows. A value newly shown there has to be
            // added here, or the notices would not follow its changes.
            return std::tuple(session.persistencePending, session.bootstrapPending,
                              state->signIn().retryingSessionSetup(), state->signIn().sessionSetupNotice());
        },
        [this] { rebuild(); });
}

void ShellNotices::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Measures the whole window, not this widget. The limit must equal the one in `rebuild`, which
    // chooses the arrangement by measuring the window itself.
    const bool narrow = window()->width() < 600;
    // Rebuilds only on crossing the limit: going from 700 to 650 changes nothing, from 610 to 590
    // moves the action under the text.
    if (narrow != _narrow) {
        _narrow = narrow;
        rebuild();
    }
}

void ShellNotices::rebuild()
{
    retireChildren(this);
    auto *column = static_cast<QVBoxLayout *>(layout());
    PlimorState *state = _context.app();

    // The invitation and co-host banners show themselves when they have
    // something to show; the co-host one arrives with its own screen.
    column->addWidget(new SocialInvitationBanner(_context));
    for (const QString &banner : {u"LiveCohostBanner"_s}) {
        auto *slot = new ShellSlot(_context, banner, ShellSlot::Surface::none);
        // The slot keeps its place in the column without taking room.
        slot->setFixedHeight(0);
        column->addWidget(slot);
    }
    // The banners above are made even without a state; only the session strip needs one.
    if (!state)
        return;

    const SessionState &session = state->session();
    // Either pending step is enough to show the strip, and both share one text and one button.
    if (session.persistencePending || session.bootstrapPending) {
        auto *banner = new ShellStrip(_context, _context.colors().secondaryContainer);
        banner->setObjectName(u"auth-session-setup"_s);
        QLabel *text = bandText(_context, state->signIn().sessionSetupNotice(), _context.colors().onSecondaryContainer);
        text->setObjectName(u"auth-session-setup-text"_s);
        text->setAccessibleName(text->text());
        QPointer<ShellNotices> self(this);
        PlimorState *app = state;
        auto *retry = new PTextButton(_context, u"authRetrySetup"_s);
        // While a retry runs the button gets no handler, so a second press cannot start another.
        // The end of the retry changes a watched value, and the rebuild that follows sets the
        // handler again.
        if (!state->signIn().retryingSessionSetup()) {
            retry->setOnPressed([self, app] {
                if (self)
                    runInBackground(perform(self.data(), &self->_context,
                                            [app]() -> QCoro::Task<> { co_await app->signIn().retrySessionSetup(); }),
                                    u"session setup retry"_s);
            });
        }
        retry->setObjectName(u"auth-session-setup-retry"_s);
        // Narrow windows put the action under the text.
        if (window()->width() < 600)
            layout::Column{text, layout::Aligned{retry, Qt::AlignRight}}
                .padding(QMargins(16, 8, 16, 8))
                .attachTo(banner);
        else
            layout::Row{layout::Expanded{text}, layout::Aligned{retry, Qt::AlignVCenter}}
                .spacing(12)
                .padding(QMargins(16, 6, 16, 6))
                .attachTo(banner);
        column->addWidget(banner);
        // Tells screen readers about the strip, which appears without taking the focus. It is sent
        // last, once the text has its accessible name and place.
        QAccessibleEvent announce(text, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&announce);
    }
    // The way back to a running private call arrives with the call area,
    // which holds the call.
}

ShellStrip::ShellStrip(PlimorContext &, QColor tint, QWidget *parent) : QWidget(parent), _tint(tint)
{
    // The strip spreads over the width but keeps the height its content asks for, so a column does
    // not stretch it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ShellStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _tint);
}

// The strip is returned without a parent; the caller owns it until it is placed in a layout or
// given one.
ShellStrip *offlineStrip(PlimorContext &context)
{
    QColor tint = context.colors().secondary;
    auto *strip = new ShellStrip(context, tint);
    strip->setObjectName(u"offline-strip"_s);
    layout::Row{bandText(context, context.t(u"offline"_s), context.colors().onSecondary)}
        .padding(QMargins(16, 6, 16, 6))
        .attachTo(strip);
    return strip;
}

// Also returned without a parent. The button's handler keeps a reference to the context, so the
// context must outlive the strip.
ShellStrip *communityWelcomeStrip(PlimorContext &context)
{
    auto *strip = new ShellStrip(context, context.colors().primary);
    strip->setObjectName(u"community-welcome-strip"_s);
    const QColor ink = context.colors().onPrimary;
    auto *text = bandText(context, context.t(u"communityWelcome"_s) + u" · "_s + context.t(u"communityHint"_s), ink);
    PlimorState *state = context.app();
    QPointer<QWidget> guard(strip);
    auto *dismiss = new PIcon(
        context, PGlyph::lineOnly(closeGlyph), u"dismiss"_s,
        [guard, state, &context] {
            // Only starts the dismissal; the strip does not hide itself here.
            if (guard && state)
                runInBackground(
                    perform(guard.data(), &context,
                            [state]() -> QCoro::Task<> { co_await state->settings().dismissCommunityWelcome(); }),
                    u"community welcome"_s);
        },
        false, ink);
    dismiss->setObjectName(u"community-welcome-dismiss"_s);
    layout::Row{layout::Aligned{new PAdaptiveIcon(context, PGlyph::line(communityGlyph), 18.0, ink), Qt::AlignVCenter},
                layout::Expanded{text}, layout::Aligned{dismiss, Qt::AlignVCenter}}
        .spacing(10)
        .padding(QMargins(16, 4, 8, 4))
        .attachTo(strip);
    return strip;
}

// Makes a new label without a parent on each call; adding it to a widget's layout gives it one.
// The dialogs and the break reminder use it too, so a change of style here shows there as well.
QLabel *bandText(PlimorContext &context, const QString &text, QColor colour)
{
    return plainLabel(context, text, context.theme().text.bodyMedium, colour);
}

} // namespace detail

} // namespace plimor

#include "moc_shell_notices.cpp"
