/*
 * Draws the side panel for the person at the other end of the open channel: a scrolling profile
 * card with a button to the full profile below it. The constructor watches the recipient's id, and
 * rebuild() replaces the whole content when that id changes, or hides the panel when there is no
 * recipient. The panel paints its own background and left divider, so the scroll area and its
 * holder are kept from filling theirs. dmProfileShown() only reads the preference; the panel
 * itself does not consult it.
 */
#include "ui/chat/desktop_dm_profile.h"

#include "core/async/async.h"
#include "data/preferences/preference_store.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/people/show_profile.h"
#include "ui/people/user_profile_card.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

std::optional<JsonMap> openRecipient(PlimorContext &context)
{
    PlimorState *state = context.app();
    if (!state || !state->navigation().channel())
        return std::nullopt;
    return state->navigation().channel()->recipient();
}

} // namespace

bool dmProfileShown(PlimorState *state)
{
    const auto &preferences = state ? state->services().preferences : nullptr;
    // Only a stored false turns the profile off; a missing state, store or value counts as shown.
    return !preferences || preferences->boolean(dmProfilePreference.toString()).value_or(true);
}

DesktopDmProfile::DesktopDmProfile(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"desktop-dm-profile"_s);
    setFixedWidth(panelWidth);
    auto *column = new QVBoxLayout(this);
    // Room for the divider on the left edge.
    column->setContentsMargins(1, 0, 0, 0);
    column->setSpacing(0);
    context.watch(
        this,
        [&context] {
            // Only the id is watched, so a new name or picture on the same recipient does not
            // rebuild the panel.
            const std::optional<JsonMap> recipient = openRecipient(context);
            return recipient ? string((*recipient)[u"id"]) : QString();
        },
        [this] { rebuild(); });
    rebuild();
}

void DesktopDmProfile::rebuild()
{
    const std::optional<JsonMap> recipient = openRecipient(_context);
    const QString id = recipient ? string((*recipient)[u"id"]) : QString();
    // Keeps the card, and how far it is scrolled, while the person stays the same. With no content
    // yet the build goes on, even for an empty id.
    if (_content && id == _recipientId)
        return;
    _recipientId = id;
    // Deleting the scroll area takes the holder, card and button with it, and the outer layout
    // drops its item.
    delete _content;
    _content = nullptr;
    PlimorState *state = _context.app();
    if (!recipient || !state) {
        hide();
        return;
    }
    show();
    // The card shows the conversation's copy of the person at once and
    // asks the service for the rest itself, so the panel asks for nothing.
    PlimorContext &context = _context;
    auto *holder = new QWidget;
    auto *stack = new QVBoxLayout(holder);
    // The card fills the panel beside its 1-pixel edge; the button keeps 16
    // around it.
    stack->setContentsMargins(1, 0, 0, 0);
    stack->setSpacing(0);
    const User person(*recipient);
    QPointer<UserProfileCard> card = new UserProfileCard(context, person, UserProfileCardOptions{.embedded = true});
    stack->addWidget(card);
    // The callback needs the button as its starting widget before the button exists, so it gets a
    // shared slot that is filled in just after.
    auto from = std::make_shared<QPointer<QWidget>>();
    auto *full = new PButton(context, u"viewFullProfile"_s, [from, &context, card, person] {
        const ProfileOpening opening{.full = *from && desktopPopovers(*from)};
        runInBackground(showProfile(*from, &context, card ? card->shownUser() : person, opening), u"full profile"_s);
    });
    *from = full;
    full->setObjectName(u"dm-profile-full"_s);
    auto *button = new QWidget;
    auto *around = new QVBoxLayout(button);
    around->setContentsMargins(16, 16, 16, 16);
    around->addWidget(full);
    stack->addWidget(button);
    // Takes up spare height, so a short card and its button stay at the top.
    stack->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(holder);
    // After setWidget, which turns the fill on: the panel paints its own.
    holder->setAutoFillBackground(false);
    themeScrollBars(scroll, context);
    _content = scroll;
    layout()->addWidget(_content);
}

void DesktopDmProfile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().low);
    painter.fillRect(QRect(0, 0, 1, height()), _context.surfaces().outlineVariant);
}

} // namespace plimor

#include "moc_desktop_dm_profile.cpp"
