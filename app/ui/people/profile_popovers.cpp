// The two surfaces that show a person's card on a wide window: the anchored
// popover and the full-profile dialog.
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/own_profile_card.h"
#include "ui/people/user_profile_card.h"

#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int fullProfileMaxWidth = 600;
constexpr int fullProfileWindowMargin = 64;

// Own card only when the viewer's id matches and no member record came along: with a record, even
// the viewer gets the ordinary card, which is handed that record. Signed out, the answer is false.
bool popoverIsOwnCard(PlimorContext &plimor, const User &user, const std::optional<JsonMap> &member)
{
    PlimorState *state = plimor.app();
    const std::optional<User> viewer = state ? state->session().user() : std::nullopt;
    return viewer && !member && viewer->id() == user.id();
}

} // namespace

QCoro::Task<> showUserPopover(QPointer<QWidget> context, PlimorContext *plimor, User user, QRectF anchor,
                              std::optional<JsonMap> member)
{
    if (!context || !plimor)
        co_return;
    const bool own = popoverIsOwnCard(*plimor, user, member);
    // Captures copies, so the builder does not lean on this coroutine's parameters; own is settled
    // before the menu opens and stays as it was even if the session changes meanwhile.
    const MenuBuilder builder = [plimor, user, member, own]() -> QWidget * {
        if (own)
            return new OwnProfileCard(*plimor);
        return new UserProfileCard(*plimor, user, UserProfileCardOptions{.member = member});
    };
    AnchoredMenuOptions options;
    options.placement = PMenuPlacement::right;
    options.gap = 12;
    co_await showAnchoredMenu(anchor, builder, context, plimor, options);
}

QCoro::Task<> showFullUserProfile(QPointer<QWidget> context, PlimorContext *plimor, User user,
                                  std::optional<JsonMap> member)
{
    if (!context || !plimor)
        co_return;
    // Read once as the dialog opens, so a later window resize leaves it as it was. A 900 px window
    // gives 836, and one of 50 px gives 0, not a negative height.
    const int maxHeight = std::max(0, context->window()->height() - fullProfileWindowMargin);
    const DialogBuilder builder = [plimor, user, member, maxHeight](DialogRoute &) -> QWidget * {
        auto *surface = new QWidget;
        surface->setObjectName(u"desktop-full-profile"_s);
        surface->setMaximumWidth(fullProfileMaxWidth);
        auto *column = new QVBoxLayout(surface);
        column->setContentsMargins(0, 0, 0, 0);
        // Takes UserProfileCard for the viewer too; the own-card choice is made only for the
        // popover. The column has no margins, so the card can use the surface's full width.
        auto *card = new UserProfileCard(*plimor, user, UserProfileCardOptions{.member = member, .full = true});
        card->setMaximumHeight(maxHeight);
        column->addWidget(card);
        return surface;
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace plimor
