/*
 * Lays out the friends bar as one row and makes that row anew whenever the effective tab or the
 * number of incoming friend requests changes. A press on a chip changes no widget here: it writes
 * the tab into the shared notifications state and notifies the listeners, and the context's watch
 * leads back to a rebuild. The bar keeps no copy of the tab or the count, so each build reads both
 * afresh.
 */
#include "ui/shell/header/desktop_friends_header.h"

#include "core/async/async.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/servers/invites_state.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/phone/mention_badge.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/social/friends_page.h"
#include "ui/social/new_group.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <memory>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t friendsGlyph = 59734;
constexpr char32_t newGroupGlyph = 59715;

} // namespace

DesktopFriendsHeader::DesktopFriendsHeader(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"desktop-friends-header"_s);
    setFixedHeight(48);
    // Must come before the first rebuild, which casts layout() to this type and uses it unchecked.
    new QHBoxLayout(this);
    rebuild();
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            return std::tuple(effectiveFriendsTab(_context),
                              state ? state->invites().incomingFriendRequests() : qsizetype(0));
        },
        [this] { rebuild(); });
}

// A chip's own press can lead here, so the old children are retired rather than deleted on the
// spot. Direct children are enough, since nested widgets go with their parents.
void DesktopFriendsHeader::rebuild()
{
    auto *row = static_cast<QHBoxLayout *>(layout());
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        retireWidget(child);
    // takeAt hands the item over without freeing it. Left in place, the stretch of each earlier
    // build would pile up in the row.
    while (row->count() > 0)
        delete row->takeAt(0);
    // No room kept for the divider: it lies under the add button's motion
    // margin, and the button's one line needs the bar's whole height.
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(8);
    const ColorScheme &colours = _context.colors();
    row->addWidget(new GlyphView(PGlyph::line(friendsGlyph), 20, colours.onSurfaceVariant));
    QLabel *title =
        plainLabel(_context, _context.t(u"friends"_s), _context.theme().text.titleMedium, colours.onSurface);
    title->setWordWrap(false);
    row->addWidget(title);
    QLabel *dot = plainLabel(_context, u"\u00b7"_s, _context.theme().text.titleMedium, colours.onSurfaceVariant);
    dot->setWordWrap(false);
    row->addWidget(dot);
    PlimorState *state = _context.app();
    const QString tab = effectiveFriendsTab(_context);
    auto pick = [state](const QString &key) {
        if (!state)
            return;
        state->notifications().pickFriendsTab(key);
        state->notifyListeners();
    };
    for (const QString &key : {u"online"_s, u"all"_s, u"pending"_s, u"blocked"_s}) {
        // The press handler outlives the loop, so it holds its own copy of the key. On the
        // addFriend tab no key matches and no chip is selected.
        auto *chip = new ChoiceChip(_context, key, key == tab, [pick, key] { pick(key); });
        chip->setObjectName(u"desktop-friends-"_s + key);
        row->addWidget(chip);
        const qsizetype pending = state ? state->invites().incomingFriendRequests() : 0;
        // With 3 requests a badge of 3 stands between the pending and blocked chips; with 0 there
        // is none.
        if (key == u"pending" && pending > 0) {
            auto *badge = new MentionBadge(_context, int(pending));
            badge->setObjectName(u"desktop-friends-pending-badge"_s);
            row->addWidget(badge);
        }
    }
    auto *add = new PButton(_context, u"addFriend"_s, [pick] { pick(u"addFriend"_s); });
    add->setObjectName(u"desktop-friends-add"_s);
    add->setCompact(true);
    row->addWidget(add);
    row->addStretch(1);
    PlimorContext *plimor = &_context;
    // The picker opens under the icon itself.
    auto anchor = std::make_shared<QPointer<QWidget>>();
    // The callback is made before the icon it needs, so it shares a holder that is filled just
    // afterwards. The QPointer in it turns null once the icon is deleted, and a press then does
    // nothing.
    auto *group = new PIcon(_context, PGlyph::line(newGroupGlyph), u"newGroup"_s, [anchor, plimor] {
        if (*anchor)
            runInBackground(newGroup(*anchor, plimor), u"new group"_s);
    });
    *anchor = group;
    group->setObjectName(u"desktop-friends-new-group"_s);
    row->addWidget(group);
}

void DesktopFriendsHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The bar stands on the page's surface, whatever lies behind the header.
    painter.fillRect(rect(), _context.theme().scaffoldBackground);
    // Drawn after the fill, which would otherwise cover it: at height 48 the line is pixel row 47.
    painter.fillRect(QRect(0, height() - 1, width(), 1), _context.surfaces().outlineVariant);
}

} // namespace plimor
