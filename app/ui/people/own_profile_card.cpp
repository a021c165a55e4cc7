/*
 * Builds the signed-in user's card and opens it as a popover. rebuild() discards the card's
 * content and makes it anew from the current user record, the settings and the theme. It runs once
 * in the constructor, then again when the watched values or the appearance change, so the parts
 * take their text and status at construction and are replaced, not updated. The small widgets
 * above the card class handle painting and fixed placement, while the card wires up the actions.
 * Callbacks that need the card hold a guarded pointer to it, and the bubble and links take its
 * window before they dismiss the popover and start the next view.
 */
#include "ui/people/own_profile_card.h"

#include "ui/people/profile_views.h"

#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/people/profile_card_parts.h"

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/verified_adult_badge.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/round_clip.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/p_menu_colors.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/badges_panel.h"
#include "ui/people/card_avatar.h"
#include "ui/people/settings_sections.h"
#include "ui/people/show_profile.h"
#include "ui/people/status_frames.h"
#include "ui/people/status_menu.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int ownCardHeaderHeight = 158;
constexpr int ownCardBannerHeight = 105;
// Left and top are those of the bubble's own body. Its widget starts further out to make room for
// the dots: 104 - 14 = 90 across and 96 - 10 = 86 down.
constexpr int ownCardBubbleLeft = 104;
constexpr int ownCardBubbleTop = 96;
constexpr int ownCardBubbleRight = 14;
constexpr int ownCardRowHeight = 48;
constexpr int ownCardPadding = 16;

QColor ownCardOpacity(QColor colour, qreal opacity)
{
    // Scales the alpha the colour already has instead of replacing it: at 0.7 an opaque colour
    // ends at 0.7, and one at 0.5 ends at 0.35.
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

// The user's own status is the one they chose, kept with their settings.
QString ownCardStatus(PlimorState &state)
{
    // The fallback also decides which presence symbol and label the card shows for a user who has
    // no status in the settings.
    return string(state.settings().settings()[u"status"], u"online"_s);
}

// What lies outside a rounded box's corners, painted in the colour around
// the box over what the box holds: a lit first or last row keeps the box's
// corners, and a row that repaints costs four small corners more, where a
// clipping effect would render the whole box again.
class OwnCardCorners : public QWidget {
public:
    OwnCardCorners(QColor around, QWidget *box) : QWidget(box), _around(around)
    {
        // The overlay covers the whole box, so without this it would take the clicks and hover
        // meant for the rows below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        // The overlay is in no layout, so nothing else would resize it with the box; it follows
        // the box's resize events instead.
        box->installEventFilter(this);
        setGeometry(box->rect());
        raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            // Raised again so that it stays above any sibling added since; under a row it could
            // not cover that row's square corners.
            raise();
        }
        // False lets the box go on to handle its own resize, which its layout depends on.
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        // Only the area between the square rectangle and the 8 pixel rounded one is filled, so the
        // middle stays transparent and the rows show through.
        painter.fillPath(outside.subtracted(roundedBox(QRectF(rect()), 8)), _around);
    }

private:
    QColor _around;
};

// A group of menu rows on one rounded box, a faint line between rows.
class OwnCardRowGroup : public QWidget {
public:
    OwnCardRowGroup(PlimorContext &context, const QList<QWidget *> &rows) : _context(context)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        // The one pixel gap is where paintEvent draws the separators. Three rows of 48 give 3 * 48
        // + 2 = 146 pixels, with the gaps at 48 and 97.
        column->setSpacing(1);
        for (QWidget *row : rows) {
            row->setFixedHeight(ownCardRowHeight);
            column->addWidget(row);
        }
        // The group stands on the card's panel.
        new OwnCardCorners(PMenuColors::of(context).panel, this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const PMenuColors colours = PMenuColors::of(_context);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, colours.secondary);
        const QColor line = ownCardOpacity(colours.border, 0.7);
        auto *column = layout();
        // Starts at the second row, since each line belongs to the gap above a row. With rows at
        // 0, 49 and 98, the lines land at 48 and 97, where no row paints over them.
        for (int index = 1; index < column->count(); ++index) {
            const QWidget *row = column->itemAt(index)->widget();
            if (row)
                painter.fillRect(QRect(8, row->y() - 1, std::max(0, width() - 16), 1), line);
        }
    }

private:
    PlimorContext &_context;
};

// One badge glyph of the strip, named by its badge on hover.
class OwnCardBadgeMark : public QWidget {
public:
    OwnCardBadgeMark(PlimorContext &context, const BadgeEntry &entry) : _entry(entry)
    {
        setObjectName(u"own-profile-badge-"_s + entry.key);
        plainToolTip(this, context.t(entry.key));
        setAccessibleName(context.t(entry.key));
        setFixedSize(16, 16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintGlyph(painter, QRectF(rect()), _entry.glyph, 16, _entry.colour);
    }

private:
    BadgeEntry _entry;
};

class OwnCardBadgeStrip : public QWidget {
public:
    OwnCardBadgeStrip(PlimorContext &context, const QList<BadgeEntry> &badges) : _context(context)
    {
        setObjectName(u"own-profile-badges"_s);
        auto *row = new QHBoxLayout(this);
        // Around glyphs of 16 pixels these margins make the strip 4 + 16 + 4 = 24 high. Three
        // badges need 6 + 3 * 16 + 2 * 4 + 6 = 68 across.
        row->setContentsMargins(6, 4, 6, 4);
        row->setSpacing(4);
        for (const BadgeEntry &entry : badges)
            row->addWidget(new OwnCardBadgeMark(context, entry));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, PMenuColors::of(_context).secondary);
    }

private:
    PlimorContext &_context;
};

// The header's layers at fixed places; it grows when a long status in a
// large text size needs more room than the 158 pixels it is drawn for.
class OwnCardHeader : public QWidget {
public:
    // Takes over the three widgets as their new parent. The height is worked out once here, which
    // suffices because a changed status text makes the card build a new header.
    OwnCardHeader(QWidget *banner, QWidget *avatar, int avatarTop, StatusBubble *bubble)
        : _banner(banner),
          _avatar(avatar),
          _avatarTop(avatarTop),
          _bubble(bubble)
    {
        _banner->setParent(this);
        _avatar->setParent(this);
        _bubble->setParent(this);
        // The avatar and the status bubble sit half over the banner by design.
        markOverlay(_avatar);
        markOverlay(_bubble);
        setFixedWidth(OwnProfileCard::cardWidth);
        // The bubble starts at 86, so it fits the usual height up to 72 pixels. A bubble of 80
        // makes the header 86 + 80 = 166 high.
        setFixedHeight(std::max(ownCardHeaderHeight, bubbleTop() + _bubble->heightForWidth(bubbleWidth())));
        place();
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }

private:
    static int bubbleTop() { return ownCardBubbleTop - StatusBubble::dotsTop; }
    static int bubbleWidth()
    {
        // The widget runs from 90, dots included, to 14 pixels before the card's right edge: 300 -
        // 14 - 90 = 196. The height calculation and place() both use this width, so the text wraps
        // the same way in both.
        return OwnProfileCard::cardWidth - ownCardBubbleRight - (ownCardBubbleLeft - StatusBubble::dotsLeft);
    }

    void place()
    {
        _banner->setGeometry(0, 0, width(), ownCardBannerHeight);
        // A plain widget without a layout has no valid size hint, so its present size stands in
        // for one.
        const QSize avatar = _avatar->sizeHint().isValid() ? _avatar->sizeHint() : _avatar->size();
        _avatar->setGeometry(10, _avatarTop, avatar.width(), avatar.height());
        _bubble->setGeometry(ownCardBubbleLeft - StatusBubble::dotsLeft, bubbleTop(), bubbleWidth(),
                             _bubble->heightForWidth(bubbleWidth()));
        // The order of the two calls sets the stacking: the avatar over the banner, then the
        // bubble over both.
        _avatar->raise();
        _bubble->raise();
    }

    QWidget *_banner;
    QWidget *_avatar;
    int _avatarTop;
    StatusBubble *_bubble;
};

// Builds one row for a group and takes over the options, so callers fill in the icon, tap action
// or submenu first. Closing on tap is set here for every row, whatever the caller passed; the
// highlight colour and the muted look go together.
PMenuItem *ownCardRow(PlimorContext &context, const QString &name, const QString &label, PMenuItem::Options options,
                      bool highlighted = true)
{
    options.closeOnTap = true;
    if (highlighted) {
        options.highlightColor = PMenuColors::of(context).highlight;
        options.muted = true;
    }
    auto *row = new PMenuItem(context, label, std::move(options));
    row->setObjectName(name);
    return row;
}

} // namespace

OwnProfileCard::OwnProfileCard(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"own-profile-card"_s);
    // The banner and the rows keep to the card's corners by cutting their
    // own.
    rebuild();
    // The first function gathers the values the card depends on and the second rebuilds it. The
    // record is compared as encoded JSON, so a change in any encoded field counts, the status text
    // and bio included.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            // Without a user the values are empty, so signing in or out shows up as a change. The
            // types are spelled out because both returns must yield the same tuple type.
            if (!state || !state->session().user())
                return std::tuple(QByteArray(), QString(), qint64(0));
            return std::tuple(encodeJson(Json(state->session().user()->record())), ownCardStatus(*state),
                              state->texts().languageRevision());
        },
        [this] { rebuild(); });
    // Colours are not among the watched values, yet rebuild() hands many of them to the parts as
    // fixed values, so a change of appearance needs a rebuild of its own.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] { rebuild(); });
}

void OwnProfileCard::dismiss()
{
    if (PMenuHost *host = PMenuHost::of(this))
        host->dismiss();
}

QSize OwnProfileCard::sizeHint() const
{
    // The banner stands for the whole content here and in paintEvent: the guarded pointer is null
    // before the first build with a user and after the banner is destroyed.
    if (!_banner)
        return {0, 0};
    return {cardWidth, heightForWidth(cardWidth)};
}

void OwnProfileCard::paintEvent(QPaintEvent *)
{
    if (!_banner)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const PMenuColors colours = PMenuColors::of(_context);
    QPainterPath path;
    // Moved in by half a pixel so that the one pixel border runs along pixel centres and stays
    // inside the widget instead of being half cut off at its edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, colours.panel);
    painter.setPen(QPen(colours.border, 1));
    painter.drawPath(path);
}

void OwnProfileCard::rebuild()
{
    // A widget accepts no second layout while it has one, so the old one must go before the new
    // column is made at the end. Deleting a layout leaves its widgets alive, hence the separate
    // step for the children.
    delete layout();
    retireChildren(this);
    PlimorState *state = _context.app();
    if (!state || !state->session().user()) {
        setFixedSize(0, 0);
        return;
    }
    // Undoes the zero size of the signed-out state. setFixedWidth() alone would leave the maximum
    // height at zero, and the card would stay invisible after a sign-in.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setFixedWidth(cardWidth);
    // A copy, which the link callbacks below capture in turn, so they do not depend on the session
    // still holding this user when they run.
    const User user = *state->session().user();
    const QString status = ownCardStatus(*state);
    const PMenuColors colours = PMenuColors::of(_context);
    const PlimorTheme &theme = _context.theme();
    PlimorContext *plimor = &_context;
    QPointer<OwnProfileCard> self(this);
    // Every action closes the popover first; what it opens stands on the
    // window, which outlives the card.
    const auto windowOfCard = [self]() { return self ? QPointer<QWidget>(self->window()) : QPointer<QWidget>(); };

    // Header.
    const QColor accent = profileAccentColour(user, theme.colors.primary);
    _banner = new CardBanner(_context, user, accent);
    const QString decoration = cardDecorationReference(user);
    auto *avatar = new CardAvatar(_context, user, status, colours.panel, decoration);
    const QString statusText = string(user.record()[u"status_text"]).trimmed();
    // The text is trimmed first, so a status of nothing but spaces also shows the prompt.
    const bool placeholder = statusText.isEmpty();
    _bubble = new StatusBubble(_context, placeholder ? _context.t(u"statusPrompt"_s) : statusText, placeholder,
                               colours.secondary, [self, plimor, windowOfCard] {
                                   if (!self || !self->_bubble)
                                       return;
                                   // The anchor and the window are read while the card still
                                   // stands; after dismiss() the card may be gone and
                                   // windowOfCard() would give null.
                                   const QRectF anchor = anchorRectOf(self->_bubble->surface());
                                   const QPointer<QWidget> window = windowOfCard();
                                   self->dismiss();
                                   runInBackground(showStatusEditor(window, plimor, anchor), u"status editor"_s);
                               });
    // A decorated avatar starts 10 pixels higher than a plain one.
    auto *header = new OwnCardHeader(_banner, avatar, decoration.isEmpty() ? 52 : 42, _bubble);

    // Body.
    auto *body = new QVBoxLayout;
    body->setContentsMargins(ownCardPadding, 4, ownCardPadding, ownCardPadding);
    body->setSpacing(0);

    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(VerifiedAdultBadge::sideSpace);
    const PTextStyle nameStyle =
        profileNameStyle(user, theme.text.bodyMedium.withSize(20).withWeight(700)).value_or(PTextStyle());
    // A name style without a valid colour falls back to the theme's ordinary text colour.
    auto *name = new CardText(_context, user.name(), nameStyle,
                              nameStyle.color.isValid() ? nameStyle.color : theme.colors.onSurface, 1, 1.2);
    name->setObjectName(u"own-profile-name"_s);
    nameRow->addWidget(name, 0);
    nameRow->addWidget(new VerifiedAdultBadge(_context, user, 20), 0, Qt::AlignVCenter);
    // Takes up the spare width so that the badge stays next to the name.
    nameRow->addStretch(1);
    body->addLayout(nameRow);

    body->addWidget(new ProfileIdentity(_context, user));
    auto *live = new ShellSlot(_context, u"LiveWatchButton"_s, ShellSlot::Surface::none);
    live->setFixedSize(0, 0);
    body->addWidget(live);

    const QString pronouns = string(user.record()[u"pronouns"]).trimmed();
    const QList<BadgeEntry> badges = heldBadges(_context, user);
    // Cleared first so that badgeStrip() gives null when this build makes no strip, whatever has
    // become of the previous one.
    _badgeStrip = nullptr;
    // With neither pronouns nor badges the row is left out along with its spacing, so no gap
    // remains.
    if (!pronouns.isEmpty() || !badges.isEmpty()) {
        body->addSpacing(4);
        auto *facts = new QWidget;
        auto *wrap = new WrapLayout(6, 4, WrapLayout::Lines::packed, facts);
        wrap->setContentsMargins(0, 0, 0, 0);
        if (!pronouns.isEmpty()) {
            QLabel *label = plainLabel(_context, pronouns, theme.text.bodyMedium.withSize(14), theme.colors.onSurface);
            label->setObjectName(u"own-profile-pronouns"_s);
            label->setWordWrap(false);
            wrap->addWidget(label);
        }
        if (!badges.isEmpty()) {
            _badgeStrip = new OwnCardBadgeStrip(_context, badges);
            wrap->addWidget(_badgeStrip);
        }
        body->addWidget(facts);
    }

    const QString bio = string(user.record()[u"bio"]).trimmed();
    if (!bio.isEmpty()) {
        body->addSpacing(10);
        auto *bioText = new CardText(_context, bio, theme.text.bodyMedium.withSize(14), theme.colors.onSurface, 3, 1.3);
        bioText->setObjectName(u"own-profile-bio"_s);
        body->addWidget(bioText);
    }

    body->addSpacing(10);
    auto *fullBio = new TextLink(_context, _context.t(u"viewFullBio"_s), [self, plimor, windowOfCard, user] {
        if (!self)
            return;
        const QPointer<QWidget> window = windowOfCard();
        self->dismiss();
        runInBackground(showProfile(window, plimor, user, ProfileOpening{.full = true}), u"full profile"_s);
    });
    fullBio->setObjectName(u"own-profile-full-bio"_s);
    body->addWidget(fullBio, 0, Qt::AlignLeft);

    body->addSpacing(10);
    body->addWidget(new CollectionRow(_context, colours.secondary, [self, plimor, windowOfCard, user] {
        if (!self)
            return;
        const QPointer<QWidget> window = windowOfCard();
        self->dismiss();
        const ProfileOpening opening{.full = true, .initialTab = u"collection"_s};
        runInBackground(showProfile(window, plimor, user, opening), u"profile collection"_s);
    }));

    PMenuItem::Options edit;
    edit.icon = PGlyph::line(59709);
    // Captures only the context and asks for the state at the time of the tap, so it needs neither
    // the card nor a state kept from when the row was built.
    edit.onTap = [plimor] {
        if (PlimorState *current = plimor->app())
            openSettingsSection(*current, u"profile"_s);
    };
    PMenuItem::Options statusRow;
    statusRow.leading = new PresenceSymbol(_context, status, 12);
    statusRow.submenu = [plimor]() -> QWidget * { return statusMenu(*plimor); };
    PMenuItem::Options badgesRow;
    badgesRow.icon = PGlyph::line(59652);
    badgesRow.onTap = [plimor, windowOfCard] {
        runInBackground(showBadgesDialog(windowOfCard(), plimor), u"badges dialog"_s);
    };
    body->addSpacing(8);
    body->addWidget(new OwnCardRowGroup(
        _context,
        {ownCardRow(_context, u"own-profile-edit"_s, _context.t(u"editProfile"_s), std::move(edit)),
         ownCardRow(_context, u"own-profile-status"_s, PresenceSymbol::label(_context, status), std::move(statusRow)),
         ownCardRow(_context, u"own-profile-badges"_s, _context.t(u"badges"_s), std::move(badgesRow))}));

    PMenuItem::Options liveRow;
    liveRow.trailingIcon = PGlyph::line(59717);
    liveRow.onTap = [plimor] {
        if (PlimorState *current = plimor->app())
            current->navigation().open(u"liveStudio"_s);
    };
    PMenuItem::Options switchRow;
    switchRow.icon = PGlyph::line(59732);
    switchRow.submenu = [plimor]() -> QWidget * {
        PlimorState *current = plimor->app();
        // The state may be gone by the time the submenu is asked for; null then stands for no
        // menu.
        return current ? accountsMenu(*plimor, *current) : nullptr;
    };
    body->addSpacing(8);
    body->addWidget(new OwnCardRowGroup(
        _context,
        {ownCardRow(_context, u"own-profile-live"_s, _context.t(u"liveStudio"_s), std::move(liveRow), false),
         ownCardRow(_context, u"own-profile-switch"_s, _context.t(u"switchAccount"_s), std::move(switchRow))}));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    // The body was filled without a parent; joining the column here is what makes its widgets
    // children of the card, and so part of what the next rebuild clears.
    column->addLayout(body);
    // The content's height may have changed, so the popover has to measure it again. Outside a
    // menu host there is nothing to tell.
    if (PMenuHost *host = PMenuHost::of(this))
        host->relayout();
}

QCoro::Task<> showOwnProfilePopover(QPointer<QWidget> context, PlimorContext *plimor, QRectF anchor)
{
    // The card is created without a parent and by the menu's builder, which dereferences the
    // context, so plimor must not be null. The builder and options live in the coroutine until the
    // menu closes.
    const MenuBuilder builder = [plimor]() -> QWidget * { return new OwnProfileCard(*plimor); };
    AnchoredMenuOptions options;
    options.placement = PMenuPlacement::above;
    options.gap = 8;
    co_await showAnchoredMenu(anchor, builder, context, plimor, options);
}

} // namespace plimor

#include "moc_own_profile_card.cpp"
