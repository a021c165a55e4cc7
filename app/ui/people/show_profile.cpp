#include "ui/people/show_profile.h"

#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/user_profile_card.h"

#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int profileDialogWidth = 480;
constexpr int profileDialogWindowMargin = 70;

// The profile page in the standard dialog. The page itself arrives with
// the profile screens; its place stands here until then, on narrow windows
// too, where it will be a pushed page of its own.
QCoro::Task<> showProfilePageDialog(QPointer<QWidget> context, PlimorContext *plimor)
{
    const int maxHeight = std::max(0, context->window()->height() - profileDialogWindowMargin);
    const DialogBuilder builder = [plimor, maxHeight](DialogRoute &) -> QWidget * {
        auto *surface = new QWidget;
        surface->setObjectName(u"profile-page-dialog"_s);
        auto *column = new QVBoxLayout(surface);
        column->setContentsMargins(0, 0, 0, 0);
        auto *page = new ShellSlot(*plimor, u"ProfilePage"_s, ShellSlot::Surface::raised);
        page->setFixedSize(profileDialogWidth, std::min(maxHeight, profileDialogWidth));
        column->addWidget(page);
        return surface;
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace

QCoro::Task<> showProfile(QPointer<QWidget> context, PlimorContext *plimor, User user, ProfileOpening opening)
{
    if (!context || !plimor)
        co_return;
    if (desktopPopovers(context)) {
        if (!opening.full) {
            const QRectF anchor = opening.anchor ? *opening.anchor : anchorRectOf(context);
            co_await showUserPopover(context, plimor, user, anchor, opening.member);
            co_return;
        }
        PlimorState *state = plimor->app();
        const std::optional<User> viewer = state ? state->session().user() : std::nullopt;
        const bool own = viewer && viewer->id() == user.id();
        if (!own || opening.member) {
            co_await showFullUserProfile(context, plimor, user, opening.member);
            co_return;
        }
    }
    co_await showProfilePageDialog(context, plimor);
}

} // namespace plimor
