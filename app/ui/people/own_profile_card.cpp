#include "ui/people/own_profile_card.h"

#include "ui/design/plimor_context.h"
#include "ui/menus/anchored_menu_route.h"

namespace plimor {

// TODO(own-card): the card's content lands next.
OwnProfileCard::OwnProfileCard(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setFixedSize(0, 0);
}

QCoro::Task<> showOwnProfilePopover(QPointer<QWidget>, PlimorContext *, QRectF)
{
    co_return;
}

} // namespace plimor

#include "moc_own_profile_card.cpp"
