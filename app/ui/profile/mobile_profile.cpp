// The signed-in user's own profile on a narrow window: a banner with its
// chips, the avatar, the name that opens the account sheet, three tabs and
// the shortcuts.

#include "ui/profile/profile_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/rules/labels.h"
#include "data/http/http_api.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/invites_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/brand/brand.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/verified_adult_badge.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/phone/mobile_panel_host.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/phone/unread_total.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/people/connection_mark.h"
#include "ui/people/profile_identity.h"
#include "ui/people/profile_views.h"
#include "ui/people/status_frames.h"
#include "ui/profile/profile_navigation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Builds the narrow layout of the profile page as one tree of widgets in a scroll area, filled
// from the user record, the settings and the session's presences as they stand at that moment.
// mobileProfile() stacks the header, the identity block and the body of the tab that `_tab` names;
// the small classes before it paint and size the parts. A press either writes a page field and
// calls rebuild(), or starts a task through runInBackground(). Callbacks may run after the page is
// gone, so those that use the page hold it by QPointer. pyrelsCard() turns a store reply into a
// card, and accountSheet() opens the sheet behind the name.
constexpr int phoneHeaderHeight = 218;
constexpr int phoneBannerHeight = 150;
constexpr int phoneAvatarSize = 88;
// Counted on both sides of the picture: the disc is 88 + 2 * 4 = 96 across.
constexpr int phonePhoneAvatarRing = 4;
// Compared with the window's width while the tabs are built: at 360 the labels are 16 in size, at
// 359 they are 13.
constexpr int phoneTabLabelsShrinkBelow = 360;
// The glyph values lie in Unicode's private use area, so they mean something only to the icon set
// that draws them; a change to that set has to be matched here.
constexpr char32_t phoneCloseGlyph = 59737;
constexpr char32_t phoneQrGlyph = 59775;
constexpr char32_t phoneSettingsGlyph = 59721;
constexpr char32_t phoneChevronGlyph = 59663;
constexpr char32_t phoneEditGlyph = 59709;
constexpr char32_t phonePlanGlyph = 59727;
constexpr char32_t phoneOwnerGlyph = 59652;
constexpr char32_t phoneBoostGlyph = 59738;
constexpr char32_t phoneAddGlyph = 59715;
constexpr char32_t phoneInfoGlyph = 59689;
constexpr char32_t phoneGameGlyph = 59675;
constexpr char32_t phoneWatchGlyph = 59713;
constexpr char32_t phoneCustomStatusGlyph = 59726;
constexpr char32_t phoneSwitchGlyph = 59695;
constexpr qreal phoneAccountSheetSize = 0.55;
// Fixed rather than read from the theme, so the icon pill and the balance card show the same
// colour under every theme.
const QColor phoneBoostColour(0xCB, 0x8B, 0xEE);

// Reads one text field of the raw user record. For the banner, the pronouns and the bio, the
// caller takes an empty result as "not set" and leaves the part out or offers to add it.
QString phoneStored(const User &user, QStringView key)
{
    return string(user.record()[key]);
}

// The banner band: the accent colour at 35 %, the picture over it.
class PhoneBanner : public QWidget {
public:
    PhoneBanner(QColor accent, QWidget *parent) : QWidget(parent), _accent(accent) {}

protected:
    // The picture fills the banner.
    void resizeEvent(QResizeEvent *) override
    {
        // The banner has no layout, so its children are stretched by hand on each resize. Only
        // direct children are touched: whatever a picture holds inside itself stays under its own
        // control.
        for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            child->setGeometry(rect());
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor fill = _accent;
        fill.setAlphaF(0.35);
        // Painted by the parent, so it lies beneath the picture, which is a child widget, and it
        // is what shows when the user has no picture.
        painter.fillRect(rect(), fill);
    }

private:
    QColor _accent;
};

// A dark chip that keeps icons readable over any banner.
class DarkChip : public QWidget {
public:
    explicit DarkChip(QWidget *parent) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(4, 4, 4, 4);
        row->setSpacing(2);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Half the height as the radius gives round ends whatever the chip holds: a chip 40 high
        // gets corners of 20. The black has an alpha of 115 out of 255, about 45 %, so the banner
        // still shows through.
        path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(path, QColor(0, 0, 0, 115));
    }
};

// The header keeps its right-hand chip at its right edge.
class PhoneHeader : public QWidget {
public:
    // Both pointers are filled in after construction and are only borrowed: the widgets are
    // children of the header, which deletes them. Until they are set, resizeEvent() passes over
    // them.
    QWidget *banner = nullptr;
    QWidget *trailingChip = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // The banner spans the header, whatever its width.
        if (banner)
            banner->resize(width(), banner->height());
        // In a header 400 wide, a chip 80 wide goes to x = 308, which leaves 12 at the right. The
        // chip's width is taken as it is, so the chip must have been given its size beforehand; a
        // chip that grows later stays put until the next resize.
        if (trailingChip)
            trailingChip->move(width() - trailingChip->width() - 12, 12);
    }
};

// The ring of the card colour the avatar sits in, `room` inside its edges:
// the room a frame worn over the avatar reaches into.
class PhoneAvatarRing : public QWidget {
public:
    PhoneAvatarRing(PlimorContext &context, int room, QWidget *parent) : QWidget(parent), _context(context), _room(room)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.colors().surfaceContainer);
        // The widget is larger than the disc it paints: with a room of 8, a widget 112 across
        // still shows a disc of 96. With a room of 0 the disc touches the edges.
        painter.drawEllipse(QRectF(rect()).adjusted(_room, _room, -_room, -_room));
    }

private:
    // Held by reference, so each paint reads the current card colour; the context must outlive the
    // ring.
    PlimorContext &_context;
    int _room;
};

// One tab of the phone layout: its label, and under the chosen one a short
// bar in the primary colour.
class PhoneTab : public PControl {
public:
    // The choice is fixed at construction and painting goes by `_chosen`, not by the checked
    // state. A press only runs the given action, so another tab shows as chosen once the tabs are
    // built anew.
    PhoneTab(PlimorContext &context, const QString &label, bool chosen, qreal size, Action onPressed)
        : PControl(context, std::move(onPressed), nullptr),
          _label(label),
          _chosen(chosen),
          _size(size)
    {
        setAccessibleName(label);
        setCheckable(true);
        setChecked(chosen);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    qreal textSize() const { return _size; }

    QSize sizeHint() const override
    {
        // Measured in the same font that paintEvent() draws with, or the label could be cut though
        // the hint was met. The 8 across covers the margin of 2 on either side, and the 18 down
        // includes the strip of 6 kept for the bar.
        const QFontMetrics metrics(labelFont());
        return QSize(metrics.horizontalAdvance(_label) + 8, metrics.height() + 18);
    }
    // Lets the tabs shrink well below the width of their labels on a very narrow window;
    // paintEvent() then elides the text. The height is not given up.
    QSize minimumSizeHint() const override { return QSize(24, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &colours = context().colors();
        painter.setFont(labelFont());
        painter.setPen(_chosen ? colours.primary : colours.onSurfaceVariant);
        // The lowest 6 pixels stay free of text, since the bar of the chosen tab starts 4 above
        // the lower edge. In a tab 120 wide the bar runs from x = 46 to x = 74. Unchosen tabs keep
        // the same strip, so the labels line up.
        const QRect text = rect().adjusted(2, 0, -2, -6);
        painter.drawText(text, Qt::AlignCenter,
                         QFontMetrics(labelFont()).elidedText(_label, Qt::ElideRight, text.width()));
        if (_chosen) {
            const QRectF bar(width() / 2.0 - 14, height() - 4, 28, 3);
            painter.setPen(Qt::NoPen);
            painter.setBrush(colours.primary);
            painter.drawRoundedRect(bar, 1.5, 1.5);
        }
    }

private:
    QFont labelFont() const
    {
        QFont font = context().font(context().theme().text.labelLarge.withSize(_size).withWeight(600));
        return font;
    }

    QString _label;
    bool _chosen;
    qreal _size;
};

// A row that is pressable as a whole and paints nothing of its own.
class PhoneTapRow : public PControl {
public:
    PhoneTapRow(PlimorContext &context, Action onPressed) : PControl(context, std::move(onPressed), nullptr) {}

    // The row is as large as the layout set on it asks for. Before a layout is set, both hints are
    // the invalid QSize(), which Qt's layouts read as having no preference.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent *) override {}
};

// A bold heading of 15, its content, and room below.
QWidget *phoneSection(PlimorContext &context, const QString &titleKey, QWidget *content)
{
    auto *block = new QWidget;
    // The key serves twice, as the text to translate and as the end of the object name:
    // memberSince gives profile-section-memberSince. Renaming a key therefore renames the widget
    // too.
    block->setObjectName(u"profile-section-"_s + titleKey);
    auto *lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 12);
    lines->setSpacing(8);
    lines->addWidget(plainLabel(context, context.t(titleKey),
                                context.theme().text.labelLarge.withSize(15).withWeight(700),
                                context.colors().onSurface));
    // The layout makes the content a child of the block, so callers pass a widget without a parent
    // and from then on deal only with the block they get back.
    lines->addWidget(content);
    return block;
}

// Returns null when there is no icon to show, so that the caller can leave the pill out instead of
// adding an empty one. The icons do not exclude each other: an owner who also has orvane gets two.
// Staff count here as well, while the text pill in mobileProfile() looks at the owner alone.
QWidget *iconPill(PlimorContext &context, const User &user)
{
    const bool plan = user.orvane();
    const bool crew = user.owner() || user.staff();
    const bool boost = object(user.record()[u"flags"])[u"pyrel"].isTrue();
    if (!plan && !crew && !boost)
        return nullptr;
    auto *icons = new QWidget;
    auto *row = new QHBoxLayout(icons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (plan)
        row->addWidget(new GlyphView(PGlyph::line(phonePlanGlyph), 16, context.colors().primary));
    if (crew)
        row->addWidget(new GlyphView(PGlyph::line(phoneOwnerGlyph), 16, context.colors().secondary));
    if (boost)
        row->addWidget(new GlyphView(PGlyph::line(phoneBoostGlyph), 16, phoneBoostColour));
    auto *pill = new MobilePill(context, icons);
    pill->setObjectName(u"profile-icon-pill"_s);
    return pill;
}

} // namespace

QWidget *ProfilePage::mobileProfile(QColor accent, const QString &art)
{
    PlimorState *state = _context.app();
    const PlimorTheme &theme = _context.theme();
    // The lambdas below test this pointer before they touch the page, because a press or a
    // background task can arrive after the page has been deleted.
    QPointer<ProfilePage> self(this);
    PlimorContext *plimor = &_context;
    auto *content = new QWidget;
    content->setObjectName(u"profile-phone"_s);
    auto *lines = new QVBoxLayout(content);
    lines->setContentsMargins(0, 0, 0, 16);
    lines->setSpacing(12);

    // Header: the banner, its chips, the avatar over its lower edge and the
    // thought bubble beside it.
    auto *header = new PhoneHeader;
    header->setObjectName(u"profile-phone-header"_s);
    header->setFixedHeight(phoneHeaderHeight);
    auto *banner = new PhoneBanner(accent, header);
    banner->setObjectName(u"profile-phone-banner"_s);
    // The header has no final width yet, so this one is only a start: PhoneHeader::resizeEvent()
    // sets the real width later and keeps the height of 150 given here. `header->banner` has to be
    // set for that to happen.
    banner->setGeometry(0, 0, header->width(), phoneBannerHeight);
    header->banner = banner;
    if (const QString url = phoneStored(_user, u"banner_url"); !url.isEmpty()) {
        PlimorImage::Options options;
        options.url = url;
        // An empty widget as the placeholder leaves the banner's accent fill visible in its place.
        options.placeholder = [](PlimorContext &) { return new QWidget; };
        auto *image = new PlimorImage(_context, options, banner);
        image->setObjectName(u"profile-banner"_s);
        image->setGeometry(banner->rect());
    }
    auto *closeChip = new DarkChip(header);
    closeChip->setObjectName(u"profile-close-chip"_s);
    auto *close = new PIcon(
        _context, PGlyph::lineOnly(phoneCloseGlyph), u"close"_s,
        [self] {
            if (!self)
                return;
            // A page shown as an overlay that was given a close action uses it; otherwise the
            // panel host around the page, if there is one, is told to show panel 1. Nothing
            // touches the page after `_close()`, which may well end it.
            if (self->_overlay && self->_close)
                self->_close();
            else if (MobilePanelHost *panels = MobilePanelHost::maybeOf(self))
                panels->showPanel(1);
        },
        false, QColor(Qt::white));
    close->setObjectName(u"profile-close"_s);
    closeChip->layout()->addWidget(close);
    // Unread messages and friend requests wait behind the way back.
    const qint64 waiting = state ? qint64(unreadCount(*state)) + state->invites().incomingFriendRequests() : 0;
    if (waiting > 0) {
        // The sum was made in 64 bits, so two large counts cannot overflow it; only the result is
        // cut to what the badge's int can hold. Without an app state the sum is 0 and no badge is
        // made.
        auto *badge = new MobileBadge(_context, int(std::min<qint64>(waiting, INT_MAX)));
        badge->setObjectName(u"profile-close-badge"_s);
        closeChip->layout()->addWidget(badge);
    }
    // The header has no layout to size its children, so the chip is sized by hand. This has to
    // come after the badge is added, or the chip would be too narrow for it.
    closeChip->adjustSize();
    closeChip->move(12, 12);
    auto *actionsChip = new DarkChip(header);
    header->trailingChip = actionsChip;
    actionsChip->setObjectName(u"profile-actions-chip"_s);
    auto *settings = new PIcon(
        _context, PGlyph::line(phoneSettingsGlyph), u"settings"_s,
        [plimor] {
            // The app state is asked for again at the press, so the shortcut does not depend on
            // the pointer read while the page was built.
            if (PlimorState *current = plimor->app())
                current->navigation().open(u"settings"_s);
        },
        false, QColor(Qt::white));
    settings->setObjectName(u"profile-settings-shortcut"_s);
    actionsChip->layout()->addWidget(settings);
    // The lambda below keeps this copy, so it can name the user without reading the page.
    const User user = _user;
    auto *qr = new PIcon(
        _context, PGlyph::line(phoneQrGlyph), u"myQr"_s,
        [self, plimor, user] {
            runInBackground(showProfileIdentity(self.data(), plimor, user, QRectF(0, 0, 1, 1)), u"profile identity"_s);
        },
        false, QColor(Qt::white));
    qr->setObjectName(u"profile-my-qr"_s);
    actionsChip->layout()->addWidget(qr);
    // Done once both icons are in, because PhoneHeader::resizeEvent() places this chip by its
    // width.
    actionsChip->adjustSize();

    const int ringSize = phoneAvatarSize + 2 * phonePhoneAvatarRing;
    // Centred on the banner's lower edge: 96 across, it starts at y = 150 - 48 = 102 and ends at
    // 198, which leaves 20 of the header's 218 beneath it.
    const QRect disc(16, phoneBannerHeight - ringSize / 2, ringSize, ringSize);
    // A frame reaches an eighth of the avatar past it, beyond the ring.
    const int room = art.isEmpty() ? 0 : qCeil(0.125 * phoneAvatarSize) + 1 - phonePhoneAvatarRing;
    // Worked out for an avatar of 88: the frame reaches 11 past it, 1 is added to spare, and the 4
    // the ring already covers come off, so the room is 8. The widget then grows from 96 to 112
    // across and starts at (8, 94), while the disc it paints stays where it was.
    auto *ring = new PhoneAvatarRing(_context, room, header);
    ring->setObjectName(u"profile-phone-avatar"_s);
    ring->setGeometry(disc.adjusted(-room, -room, room, room));
    QWidget *picture = nullptr;
    if (!art.isEmpty()) {
        picture =
            new UserAvatar(_context, _user, phoneAvatarSize, std::nullopt, _context.colors().surfaceContainer, ring);
    } else {
        auto *plain = new Avatar(
            _context,
            Avatar::Options{.name = _user.name(), .imageUrl = _user.avatar(), .size = qreal(phoneAvatarSize)});
        picture = new LiveAvatarMark(_context, _user.id(), plain, ring);
    }
    // The picture lands on the same spot with or without a frame. With a room of 8 it sits at 12
    // inside a widget at (8, 94), without one at 4 inside a widget at (16, 102); both come to (20,
    // 106) in the header.
    picture->setGeometry(room + phonePhoneAvatarRing, room + phonePhoneAvatarRing, phoneAvatarSize, phoneAvatarSize);
    // The user's own status comes from the settings, not from the presences, and counts as online
    // when there is no app state or no stored value. accountSheet() reads the same key with the
    // same fallback, so the dot and the sheet start from one source.
    const QString status = state ? string(state->settings().settings()[u"status"], u"online"_s) : u"online"_s;
    auto *dot = new MobileStatusDot(_context, status, _context.colors().surfaceContainer, 22, header);
    dot->setObjectName(u"profile-phone-status"_s);
    // QRect::right() and bottom() name the last pixel inside, 111 and 197 here, so the dot covers
    // 87 to 110 across and 173 to 196 down, within the disc's lower right corner. It is created
    // after the ring and so is stacked above it.
    dot->setGeometry(disc.right() - 24, disc.bottom() - 24, 24, 24);
    auto *bubble = new MobileThoughtBubble(_context, phoneStored(_user, u"status_text"), {}, header);
    bubble->setObjectName(u"profile-thought-bubble"_s);
    QPointer<QWidget> bubbleGuard(bubble);
    bubble->setOnPressed([plimor, bubbleGuard] {
        if (bubbleGuard)
            runInBackground(showStatusEditor(bubbleGuard.data(), plimor), u"status editor"_s);
    });
    // Starts at x = 119 and y = 154, just right of the disc and just below the banner. The place
    // must be set before the header's height is worked out from the bubble's lower edge.
    bubble->move(disc.right() + 8, phoneBannerHeight + 4);
    // The height follows from the fixed width of 220. With the top at 154, a bubble taller than 64
    // reaches past 218 and makes the header grow; one of 80 gives a header of 234.
    bubble->resize(220, bubble->heightForWidth(220));
    // A status in a large text size may need more room than the header is
    // drawn for: the header grows to hold it.
    header->setFixedHeight(std::max(phoneHeaderHeight, bubble->geometry().bottom() + 1));
    lines->addWidget(header);

    // Identity block.
    auto *identity = new QWidget;
    auto *identityLines = new QVBoxLayout(identity);
    identityLines->setContentsMargins(16, 0, 16, 0);
    identityLines->setSpacing(10);
    // The whole row is one press target, so the name, the badge and the chevron are made
    // transparent to the mouse below. A child that took the press itself would leave a dead spot
    // in the row.
    auto *nameRow = new PhoneTapRow(_context, [self] {
        if (self)
            self->accountSheet();
    });
    nameRow->setObjectName(u"profile-account-sheet"_s);
    nameRow->setAccessibleName(_context.t(u"changeStatus"_s));
    auto *nameLine = new QHBoxLayout(nameRow);
    nameLine->setContentsMargins(0, 0, 0, 0);
    nameLine->setSpacing(6);
    auto *name = new ElidedLine(_user.name(), _context.font(theme.text.headlineSmall.withSize(24).withWeight(700)),
                                theme.colors.onSurface);
    name->setObjectName(u"profile-name"_s);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    nameLine->addWidget(name);
    auto *adult = new VerifiedAdultBadge(_context, _user, 24);
    adult->setAttribute(Qt::WA_TransparentForMouseEvents);
    nameLine->addWidget(adult);
    auto *chevron = new GlyphView(PGlyph::line(phoneChevronGlyph), 16, theme.colors.onSurfaceVariant);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    nameLine->addWidget(chevron);
    nameLine->addStretch();
    identityLines->addWidget(nameRow);

    auto *marks = new QWidget;
    auto *wrap = new WrapLayout(8, 6, WrapLayout::Lines::packed, marks);
    wrap->setContentsMargins(0, 0, 0, 0);
    identityLines->addWidget(new ProfileIdentity(_context, _user));
    if (const QString pronouns = phoneStored(_user, u"pronouns"); !pronouns.isEmpty()) {
        QLabel *line = plainLabel(_context, pronouns, theme.text.bodyMedium, theme.colors.onSurfaceVariant);
        line->setObjectName(u"profile-pronouns"_s);
        wrap->addWidget(line);
    }
    // The owner comes first: a user who is both owner and orvane gets the owner's label alone.
    if (_user.owner() || _user.orvane()) {
        QLabel *text = plainLabel(_context, _context.t(_user.owner() ? u"owner"_s : u"orvaneShort"_s),
                                  theme.text.labelSmall.withWeight(600), theme.colors.onSurface);
        auto *pill = new MobilePill(_context, text);
        pill->setObjectName(u"profile-plan-pill"_s);
        wrap->addWidget(pill);
    }
    if (QWidget *pill = iconPill(_context, _user))
        wrap->addWidget(pill);
    // The strip gets a parent only when it is added, so an unused one has to be deleted by hand,
    // and its layout goes with it. Adding it empty would leave a gap in the block.
    if (wrap->count() > 0)
        identityLines->addWidget(marks);
    else
        delete marks;
    auto *live = new ShellSlot(_context, u"LiveWatchButton"_s, ShellSlot::Surface::none);
    // The slot is in the tree but held at zero size, so it takes no room of its own.
    live->setFixedSize(0, 0);
    identityLines->addWidget(live);
    auto *edit = new PButton(
        _context, u"editProfile"_s,
        [self] {
            if (self)
                self->startEditing();
        },
        PGlyph::line(phoneEditGlyph));
    edit->setObjectName(u"profile-edit"_s);
    edit->setMinimumHeight(48);
    identityLines->addWidget(edit);

    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    // The width of the window is used, not that of the page. It is read once per build, so a later
    // resize does not change the text size of tabs already made.
    const int windowWidth = window() ? window()->width() : width();
    const qreal tabSize = windowWidth >= phoneTabLabelsShrinkBelow ? 16 : 13;
    // Each pair holds the key that `_tab` is compared with and the key of the label, and the two
    // differ for two of the tabs: activity is labelled by profileWall, collection by wishlist. A
    // key changed here must be changed in the branches below as well.
    for (const auto &[key, label] :
         {std::pair(u"profileMain"_s, u"profileMain"_s), std::pair(u"activity"_s, u"profileWall"_s),
          std::pair(u"collection"_s, u"wishlist"_s)}) {
        // The press comes long after the list being looped over is gone, so the lambda holds a
        // string of its own.
        const QString tabKey = key;
        auto *tab = new PhoneTab(_context, _context.t(label), key == _tab, tabSize, [self, tabKey] {
            if (self)
                self->selectTab(tabKey);
        });
        tab->setObjectName(u"profile-tab-"_s + key);
        tab->setProperty("textSize", tabSize);
        // Equal stretch gives the three tabs the same share of the width, whatever the length of
        // their labels.
        tabs->addWidget(tab, 1);
    }
    identityLines->addLayout(tabs);
    if (badgeTipShown()) {
        auto *dismiss = new PIcon(_context, PGlyph::lineOnly(phoneCloseGlyph), u"dismiss"_s, [self] {
            if (!self)
                return;
            // Kept in the page, so it lasts as long as the page does, and set before rebuild() so
            // that the new layout is built with it.
            self->_badgeTipDismissed = true;
            self->rebuild();
        });
        dismiss->setObjectName(u"profile-badge-tip-dismiss"_s);
        auto *row = new MobileGroupRow(
            _context, _context.t(u"personalizeBadges"_s),
            MobileGroupRow::Options{.icon = PGlyph::line(phoneOwnerGlyph), .trailing = dismiss, .onTap = [plimor] {
                                        if (PlimorState *current = plimor->app())
                                            current->navigation().open(u"orvane"_s);
                                    }});
        row->setObjectName(u"profile-badge-tip-plan"_s);
        auto *group = new MobileGroup(_context, {row});
        group->setObjectName(u"profile-badge-tip"_s);
        identityLines->addWidget(group);
    }
    lines->addWidget(identity);

    auto *body = new QWidget;
    auto *bodyLines = new QVBoxLayout(body);
    bodyLines->setContentsMargins(16, 0, 16, 0);
    bodyLines->setSpacing(12);
    // Makes a press action for one settings section. The section key is copied into the action,
    // since the parameter is gone when the press comes. Listeners are told only when
    // openSettings() returns true.
    const auto openSettings = [plimor](const QString &sectionKey) {
        return [plimor, sectionKey] {
            PlimorState *current = plimor->app();
            if (!current)
                return;
            if (current->navigation().openSettings(sectionKey))
                current->notifyListeners();
        };
    };
    // True when the user's presence carries a non-empty activity object, and false without an app
    // state. It is called only while the page is being built, so it can use the page and the state
    // directly.
    const auto activityShown = [state, this] {
        return state && !object(object(state->session().presences()[_user.id()])[u"activity"]).isEmpty();
    };
    // Exactly one branch fills the body. The main tab is the last one, so a `_tab` value that
    // matches neither of the other two ends up there too.
    if (_tab == u"activity") {
        if (!_mobileNoticeDismissed) {
            auto *notice = new QWidget;
            notice->setObjectName(u"profile-mobile-notice"_s);
            auto *row = new QHBoxLayout(notice);
            row->setContentsMargins(12, 8, 4, 8);
            row->addWidget(new GlyphView(PGlyph::line(phoneInfoGlyph), 20, theme.colors.onSurfaceVariant));
            QLabel *text = plainLabel(_context, _context.t(u"mobileWidgetsNotice"_s), theme.text.bodyMedium,
                                      theme.colors.onSurface);
            text->setWordWrap(true);
            row->addWidget(text, 1);
            auto *dismiss = new PIcon(_context, PGlyph::lineOnly(phoneCloseGlyph), u"dismiss"_s, [self] {
                if (!self)
                    return;
                // For this page only: a page opened later shows it again.
                self->_mobileNoticeDismissed = true;
                // The flag has to be set first, as it is read only while the body is being built.
                self->rebuild();
            });
            dismiss->setObjectName(u"profile-mobile-notice-dismiss"_s);
            row->addWidget(dismiss);
            auto *panel = new Panel(_context, notice, 0);
            panel->setObjectName(u"profile-mobile-notice-panel"_s);
            bodyLines->addWidget(panel);
        }
        auto *activity = new ShellSlot(_context, u"ProfileActivity"_s, ShellSlot::Surface::low);
        activity->setMinimumHeight(120);
        bodyLines->addWidget(activity);
        auto *collection = new ShellSlot(_context, u"ProfileCollection"_s, ShellSlot::Surface::low);
        collection->setMinimumHeight(120);
        bodyLines->addWidget(new Panel(_context, phoneSection(_context, u"collection"_s, collection), 12));
        auto *games = new MobileGroupRow(
            _context, _context.t(u"registeredGames"_s),
            MobileGroupRow::Options{.icon = PGlyph::line(phoneGameGlyph), .onTap = openSettings(u"activity"_s)});
        games->setObjectName(u"profile-registered-games"_s);
        bodyLines->addWidget(new MobileGroup(_context, {games}));
    } else if (_tab == u"collection") {
        QLabel *text = plainLabel(_context, _context.t(u"wishlistUnavailable"_s), theme.text.bodyMedium,
                                  theme.colors.onSurfaceVariant);
        text->setObjectName(u"profile-wishlist"_s);
        text->setWordWrap(true);
        bodyLines->addWidget(text);
    } else {
        // The boost balance, asked for each time the tab is built.
        auto *pyrels = AsyncContent::create(
            _context,
            [state]() -> QCoro::Task<Json> {
                // The reply goes to the lambda that follows, which has pyrelsCard() draw it; the
                // rest of the tab is built without waiting for it.
                co_return co_await state->services().rest().request(HttpMethod::Get, u"/store/entitlements"_s);
            },
            [plimor](const Json &reply) -> QWidget * { return pyrelsCard(*plimor, reply); });
        pyrels->setObjectName(u"profile-entitlements"_s);
        bodyLines->addWidget(pyrels);
        QWidget *bio = nullptr;
        // A bio of nothing but spaces counts as missing and gets the button that adds one. Any
        // other bio is shown as stored, with its outer spaces.
        if (const QString text = phoneStored(_user, u"bio"); !text.trimmed().isEmpty()) {
            QLabel *line = plainLabel(_context, text, theme.text.bodyMedium, theme.colors.onSurface);
            line->setWordWrap(true);
            bio = line;
        } else {
            auto *add = new PTextButton(_context, u"addBio"_s, [self] {
                if (self)
                    self->startEditing();
            });
            add->setObjectName(u"profile-add-bio"_s);
            bio = add;
        }
        // Only a widget that has no name yet is called profile-bio; the button keeps the
        // profile-add-bio it was given above.
        bio->setObjectName(bio->objectName().isEmpty() ? u"profile-bio"_s : bio->objectName());
        bodyLines->addWidget(phoneSection(_context, u"miniProfileBio"_s, bio));
        // Without a readable date the whole section is left out. The day is taken in the time zone
        // the value carries, with no conversion here.
        if (const std::optional<QDateTime> created = date(_user.record()[u"created_at"])) {
            auto *since = new QWidget;
            auto *row = new QHBoxLayout(since);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            row->addWidget(new Brand(_context, 20, true));
            QLabel *when = plainLabel(_context, formatDate(created->date(), u"yMMMd", _context.language()),
                                      theme.text.bodyMedium, theme.colors.onSurface);
            when->setObjectName(u"profile-member-since"_s);
            row->addWidget(when, 1);
            bodyLines->addWidget(phoneSection(_context, u"memberSince"_s, since));
        }
        QList<QWidget *> rows;
        // Only entries whose `visible` is true are kept, in their stored order, and everything
        // below works on that shorter list.
        const JsonList connections = _user.record()[u"connections"].toList();
        QList<JsonMap> visible;
        for (const Json &entry : connections)
            if (object(entry)[u"visible"].isTrue())
                visible << object(entry);
        // Goes by what is visible, not by what is linked: a user with two hidden connections gets
        // this row too. It also means the group below has at least one row.
        if (visible.isEmpty()) {
            auto *connect = new MobileGroupRow(
                _context, _context.t(u"connect"_s),
                MobileGroupRow::Options{.icon = PGlyph::line(phoneAddGlyph), .onTap = openSettings(u"connections"_s)});
            connect->setObjectName(u"profile-connect"_s);
            rows << connect;
        }
        for (qsizetype index = 0; index < visible.size(); ++index) {
            const JsonMap &connection = visible[index];
            const QString url = string(connection[u"url"]);
            const JsonMap liveState = object(connection[u"live"]);
            // Makes an action that opens one address, for both the row and its watch button: the
            // row leads to the connection's own page, the button to the live one. The address is
            // copied in, because the loop's variables are gone by the time of a press.
            const auto open = [self, plimor](const QString &address) {
                return [self, plimor, address] {
                    PlimorState *current = plimor->app();
                    if (!current)
                        return;
                    runInBackground(perform(self.data(), plimor,
                                            [current, address] { return current->settings().openExternal(address); }),
                                    u"open connection"_s);
                };
            };
            // Stays null unless the connection is live, and the row is then given no trailing
            // control.
            QWidget *watch = nullptr;
            if (liveState[u"is_live"].isTrue()) {
                watch = new PIcon(_context, PGlyph::line(phoneWatchGlyph), u"watch"_s, open(string(liveState[u"url"])));
                watch->setObjectName(u"profile-connection-watch"_s);
            }
            // The activity line, when there is one, stands in for the
            // provider's name.
            const QString activity = connectionActivity(_context, connection);
            const QString provider = string(connection[u"provider"]);
            auto *row = new MobileGroupRow(
                _context, string(connection[u"account_name"]),
                MobileGroupRow::Options{.subtitle = activity.isEmpty() ? connectionName(provider) : activity,
                                        .leading = new ConnectionMark(_context, provider, 28),
                                        .trailing = watch,
                                        .onTap = open(url)});
            // Numbered by place among the visible connections. If the first stored one is hidden,
            // the second becomes profile-connection-0.
            row->setObjectName(u"profile-connection-"_s + QString::number(index));
            rows << row;
        }
        auto *group = new MobileGroup(_context, rows);
        group->setObjectName(u"profile-connections"_s);
        bodyLines->addWidget(phoneSection(_context, u"connections"_s, group));
        // On this tab the slot appears only while there is an activity to show, whereas the
        // activity tab adds its slot regardless.
        if (activityShown()) {
            auto *activity = new ShellSlot(_context, u"ProfileActivity"_s, ShellSlot::Surface::low);
            activity->setObjectName(u"profile-activity"_s);
            activity->setMinimumHeight(120);
            bodyLines->addWidget(activity);
        }
    }
    // Stands after the branches, so the shortcuts close the body on each of the tabs.
    bodyLines->addWidget(new ProfileNavigation(_context));
    lines->addWidget(body);
    // Takes up the spare height when the content is shorter than the view, so the blocks stay at
    // the top instead of being spread out.
    lines->addStretch();

    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"profile-scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the width of the view. The header's resizeEvent() relies on this to
    // stretch the banner and to place the right-hand chip.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes over the content and everything in it. It is itself returned without a
    // parent, so the caller has to place it or delete it.
    scroll->setWidget(content);
    return scroll;
}

// Works from the context and the reply alone: the lambda that calls it holds no page, so it has to
// stay a static member.
QWidget *ProfilePage::pyrelsCard(PlimorContext &context, const Json &reply)
{
    // A copy: the maps read on the way are temporaries.
    const Json available = object(object(reply)[u"pyrels"])[u"available"];
    // A number loses its fraction, so 3.7 reads 3, and a text is shown as it came. Anything else,
    // such as a missing field, gives a dash, which keeps an unknown balance apart from a balance
    // of 0.
    const QString count = available.isNumber() ? QString::number(qint64(available.toNumber()))
                          : available.isText() ? string(available)
                                               : u"\u2014"_s;
    auto *card = new QWidget;
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 10, 14, 10);
    row->addWidget(plainLabel(context, context.t(u"availablePyrels"_s), context.theme().text.bodyMedium.withWeight(600),
                              context.colors().onSurface),
                   1);
    auto *pillContent = new QWidget;
    auto *pillRow = new QHBoxLayout(pillContent);
    pillRow->setContentsMargins(0, 0, 0, 0);
    pillRow->setSpacing(4);
    pillRow->addWidget(new GlyphView(PGlyph::line(phoneBoostGlyph), 16, phoneBoostColour));
    QLabel *value =
        plainLabel(context, count, context.theme().text.labelLarge.withWeight(700), context.colors().onSurface);
    value->setObjectName(u"profile-pyrels-available"_s);
    pillRow->addWidget(value);
    row->addWidget(new MobilePill(context, pillContent));
    return new Panel(context, card, 0);
}

void ProfilePage::accountSheet()
{
    PlimorState *state = _context.app();
    // The status comes from the app state, so without one there is no sheet to open.
    if (!state)
        return;
    QPointer<ProfilePage> self(this);
    PlimorContext *plimor = &_context;
    // Read once, before the sheet is shown, and copied into the builder: the status row shows the
    // value from the moment of the press.
    const QString status = string(state->settings().settings()[u"status"], u"online"_s);
    const MobileSheetBuilder builder = [self, plimor, status](PlimorContext &sheetContext, QScrollArea *) -> QWidget * {
        // Each row closes the sheet before it acts, so what it opens stands
        // over the page rather than over the sheet.
        auto *body = new QWidget;
        // The body has no parent while it is being built, so the sheet around it cannot be looked
        // up yet. The rows keep this guarded pointer and look for the sheet when they are pressed.
        QPointer<QWidget> sheetBody(body);
        const auto closing = [sheetBody](std::function<void()> action) {
            return [sheetBody, action = std::move(action)] {
                if (sheetBody)
                    if (MobileSheetRoute *sheet = MobileSheetRoute::of(sheetBody))
                        sheet->close();
                // Outside both tests, so the action runs even when the sheet has already gone.
                action();
            };
        };
        auto *lines = new QVBoxLayout(body);
        lines->setContentsMargins(16, 0, 16, 16);
        auto *statusRow = new MobileGroupRow(
            sheetContext, sheetContext.t(status),
            MobileGroupRow::Options{.leading = new PresenceSymbol(sheetContext, status, 24),
                                    .onTap = closing([self, plimor] {
                                        if (self)
                                            runInBackground(showStatusPicker(self.data(), plimor), u"status picker"_s);
                                    })});
        statusRow->setObjectName(u"account-sheet-status"_s);
        auto *customRow = new MobileGroupRow(
            sheetContext, sheetContext.t(u"setCustomStatus"_s),
            MobileGroupRow::Options{.icon = PGlyph::line(phoneCustomStatusGlyph),
                                    .onTap = closing([self, plimor] {
                                        if (self)
                                            runInBackground(showStatusEditor(self.data(), plimor), u"status editor"_s);
                                    })});
        customRow->setObjectName(u"account-sheet-custom-status"_s);
        auto *switchRow = new MobileGroupRow(
            sheetContext, sheetContext.t(u"switchAccount"_s),
            MobileGroupRow::Options{.icon = PGlyph::line(phoneSwitchGlyph),
                                    .onTap = closing([self, plimor] {
                                        // Switching accounts is a logout of the current one; no
                                        // other account is chosen here.
                                        PlimorState *current = plimor->app();
                                        if (current)
                                            runInBackground(
                                                perform(self.data(), plimor, [current] { return current->logout(); }),
                                                u"switch account"_s);
                                    })});
        switchRow->setObjectName(u"account-sheet-switch-account"_s);
        lines->addWidget(new MobileGroup(sheetContext, {statusRow, customRow, switchRow}));
        return body;
    };
    // Takes all it needs as parameters and captures nothing. A coroutine copies its parameters
    // into its own frame, while captures would live in this local lambda, which is destroyed when
    // accountSheet() returns, with the sheet possibly still open.
    const auto open = [](QPointer<QWidget> page, PlimorContext *context, MobileSheetBuilder sheet) -> QCoro::Task<> {
        co_await showMobileSheet(page, context, std::move(sheet), context->t(u"changeStatus"_s), phoneAccountSheetSize);
    };
    // Returns without waiting for the sheet, so accountSheet() is over while the sheet is still on
    // screen.
    runInBackground(open(self.data(), plimor, builder), u"account sheet"_s);
}

} // namespace plimor
