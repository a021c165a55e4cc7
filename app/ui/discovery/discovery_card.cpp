/*
 * Builds the discovery cards, the banner they share with the preview, the loading placeholder and
 * the preview opened from a card. A server's JSON record is the input throughout: the card draws
 * it and, when pressed, hands its own place on screen to the open action. openDiscoveryGuild puts
 * one content widget into a popover or a sheet. Its buttons close the preview first and then run
 * their work in coroutines that keep a shared session alive. Banner pictures are loaded by hidden
 * child views and painted by the banner itself.
 */
#include "ui/discovery/discovery_card.h"

#include "core/async/async.h"
#include "core/build_constants.h"
#include "core/json/readers.h"
#include "core/models/guild.h"
#include "core/rules/guild_entry.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr qreal discoveryCardRadius = 12;
constexpr int discoveryGridAvatarSize = 30;
// The ring adds 3 on each side of the 30 wide avatar, so the disc measures 36 across.
constexpr int discoveryGridAvatarRing = 3;
// How far the 36 wide disc reaches below the banner: 16 of it hang under the edge and 20 lie over
// the picture.
constexpr int discoveryGridAvatarHang = 16;
constexpr int discoveryGridAvatarInset = 12;
constexpr int discoveryGridTextGap = 6;
constexpr int discoveryGridBottom = 12;
constexpr int discoveryCompactAvatarSize = 36;
constexpr int discoveryBannerAvatarSize = 32;
constexpr int discoveryBannerSealSize = 22;
constexpr int discoveryPreviewWidth = 380;
constexpr qreal discoverySheetShare = 0.88;
constexpr char32_t discoveryNavigationGlyph = 59663;
constexpr char32_t discoveryCloseGlyph = 59737;
constexpr char32_t discoverySettingsGlyph = 59721;
const QString discoveryAssetScheme = u"asset:"_s;
// The built-in server pictures, the only resources a server's record may
// name.
const QString discoveryServerPictureFolder = u"asset:assets/community/"_s;

// A picture address from the service as the views may load it: network
// addresses go to the picture view, which keeps to the service's own hosts;
// an "asset:" address counts only when it names a built-in server picture,
// so service text never picks some other resource of the program.
QString discoveryServicePicture(const QString &url)
{
    // Anything without the scheme passes unchanged, an empty address included.
    if (!url.startsWith(discoveryAssetScheme))
        return url;
    // Both tests are needed: the folder limits which resource may be named, and an empty asset
    // path means the name leads to none. For example, "asset:assets/icons/a.png" fails the first
    // test and comes back empty.
    if (!url.startsWith(discoveryServerPictureFolder) || PlimorImage::assetPath(url).isEmpty())
        return {};
    return url;
}

QString discoveryNameOf(const JsonMap &server)
{
    return string(server[u"name"]);
}

// A refused address comes back empty, like a missing one, so callers need a single test for having
// no icon.
QString discoveryIconOf(const JsonMap &server)
{
    return discoveryServicePicture(string(server[u"icon_url"]));
}

// Children draw; the card alone takes the pointer.
void discoveryPassThrough(QWidget *widget)
{
    // The widget itself is covered as well as its descendants at any depth. Children added later
    // are not, so this has to run once the tree is complete.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QPainterPath discoveryBannerShape(const QRectF &box, bool topOnly)
{
    QPainterPath path;
    // The whole-rounded form serves a banner standing alone; the other form keeps square lower
    // corners, where the card's text follows directly.
    if (!topOnly) {
        path.addRoundedRect(box, discoveryCardRadius, discoveryCardRadius);
        return path;
    }
    // Held to half the shorter side so that the two arcs cannot overlap: a box 16 high gets a
    // radius of 8 rather than 12.
    const qreal r = std::min(discoveryCardRadius, std::min(box.width(), box.height()) / 2);
    path.moveTo(box.left(), box.bottom());
    path.lineTo(box.left(), box.top() + r);
    // Angles start at three o'clock and grow anticlockwise, so 180 with a sweep of -90 runs from
    // the left edge up to the top edge.
    path.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
    path.lineTo(box.right() - r, box.top());
    path.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(box.right(), box.bottom());
    path.closeSubpath();
    return path;
}

void discoveryDrawCovered(QPainter &painter, const QImage &picture, const QRectF &box)
{
    // A square picture in a box of 320 by 180 becomes 320 by 320 and reaches 70 beyond the top and
    // the bottom. The overflow is not cut here: the caller must have set a clip.
    const QSizeF size = QSizeF(picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), picture);
}

void discoveryDrawContained(QPainter &painter, const QImage &picture, const QRectF &box)
{
    // The same square picture becomes 180 by 180 here, with 70 left free on either side.
    const QSizeF size = QSizeF(picture.size()).scaled(box.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), picture);
}

bool discoveryLoaded(const PlimorImage *image)
{
    // Accepts a null view, and asks for decoded pixels besides the phase, so a caller that gets
    // true can draw the image at once.
    return image && image->phase() == PlimorImage::Phase::loaded && !image->image().isNull();
}

// The list row's avatar, with the seal when the server is official.
QWidget *discoveryServerAvatar(PlimorContext &context, const JsonMap &server)
{
    auto *avatar = new Avatar(context, Avatar::Options{.name = discoveryNameOf(server),
                                                       .imageUrl = discoveryIconOf(server),
                                                       .size = qreal(discoveryCompactAvatarSize)});
    return new OfficialAvatarBadge(context, Guild(server).verifiedOfficial(), context.t(u"officialCommunity"_s),
                                   avatar);
}

// Stands the avatar on a disc of the card's colour, which shows as a ring and sets the avatar off
// from the banner behind it.
class DiscoveryAvatarRing : public QWidget {
public:
    DiscoveryAvatarRing(PlimorContext &context, QWidget *content) : _context(context)
    {
        // The box follows the content's own hint, which may be larger than the avatar's nominal
        // size; the disc painted below does not grow with it.
        const QSize inner = content->sizeHint();
        setFixedSize(inner + QSize(2 * discoveryGridAvatarRing, 2 * discoveryGridAvatarRing));
        content->setParent(this);
        content->move(discoveryGridAvatarRing, discoveryGridAvatarRing);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.surfaces().card);
        // Always 30 + 2 * 3 = 36, drawn from the top left corner whatever the size of the box.
        const qreal side = discoveryGridAvatarSize + 2 * discoveryGridAvatarRing;
        painter.drawEllipse(QRectF(0, 0, side, side));
    }

private:
    PlimorContext &_context;
};

OfficialAvatarBadge *discoveryRingedAvatar(PlimorContext &context, const JsonMap &server)
{
    auto *avatar = new Avatar(context, Avatar::Options{.name = discoveryNameOf(server),
                                                       .imageUrl = discoveryIconOf(server),
                                                       .size = qreal(discoveryGridAvatarSize)});
    auto *ring = new DiscoveryAvatarRing(context, avatar);
    // The wrapper is made for unofficial servers too, with the flag off, so the grid head can lay
    // out one type in both cases.
    return new OfficialAvatarBadge(context, Guild(server).verifiedOfficial(), context.t(u"officialCommunity"_s), ring);
}

// The card's text lines: the name, the description cut to one line, the
// counts and the server's kind.
QWidget *discoveryTextBlock(PlimorContext &context, const JsonMap &server)
{
    const PlimorTheme &theme = context.theme();
    const bool official = Guild(server).verifiedOfficial();
    auto *name = new OfficialGuildName(context, discoveryNameOf(server), context.t(u"officialCommunity"_s), official,
                                       theme.text.bodyLarge.withWeight(700), 1);
    name->setObjectName(u"discovery-card-name"_s);
    auto *description =
        new ElidedLine(string(server[u"description"]), context.font(theme.text.bodySmall), context.colors().onSurface);
    description->setObjectName(u"discovery-card-description"_s);
    auto *counts = new ElidedLine(discoveryCounts(context, server), context.font(theme.text.labelSmall),
                                  context.colors().onSurfaceVariant);
    counts->setObjectName(u"discovery-card-counts"_s);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addWidget(name);
    column->addWidget(description);
    column->addWidget(counts);
    // One line at most: a private server is marked as private even if it is a fan community too.
    // The preview lists both.
    QString kind;
    QColor kindColour = context.colors().onSurfaceVariant;
    if (server[u"private"].isTrue()) {
        kind = context.t(u"privateServer"_s);
    } else if (Guild(server).fanCommunity()) {
        kind = context.t(u"fanCommunityShort"_s);
        kindColour = context.colors().secondary;
    }
    // Without a kind no line is added, so the block is shorter. gridHeight measures a private
    // server for this reason, to count the tallest case.
    if (!kind.isEmpty()) {
        auto *tag = new ElidedLine(kind, context.font(theme.text.labelSmall.withWeight(600)), kindColour);
        tag->setObjectName(u"discovery-card-kind"_s);
        column->addWidget(tag);
    }
    // Returned without a parent: the layout that takes it becomes responsible for it, and a caller
    // that only measures has to delete it.
    auto *block = new QWidget;
    block->setLayout(column);
    return block;
}

// The grid card's top: the banner rounded at the top, the avatar hanging
// below its edge and the seal at its lower right.
class DiscoveryGridHead : public QWidget {
public:
    DiscoveryGridHead(PlimorContext &context, const JsonMap &server)
    {
        _banner = new DiscoveryBanner(context, server, this);
        _banner->setTopRounded(true);
        _avatar = discoveryRingedAvatar(context, server);
        _avatar->setParent(this);
        // The avatar hangs over the banner's lower edge by design.
        markOverlay(_avatar);
        if (Guild(server).verifiedOfficial()) {
            _seal = new OfficialBadge(context, context.t(u"officialCommunity"_s), discoveryBannerSealSize, this);
            _seal->setObjectName(u"discovery-card-seal"_s);
            // The seal stands on the banner's lower right corner by design.
            markOverlay(_seal);
        }
        // Its height follows the width it is given: a fixed height would be
        // the hint's, measured at another width, shorter than the banner
        // laid out at this one, and the avatar would hang out of the head.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // At a width of 240 this is 135 for the banner, 16 for the hang and the room below.
        // resizeEvent uses the same banner height, so the two have to change together.
        return _banner->heightForWidth(width) + discoveryGridAvatarHang + roomBelow();
    }
    QSize sizeHint() const override { return {240, heightForWidth(240)}; }
    QSize minimumSizeHint() const override { return {120, heightForWidth(120)}; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // Worked out from the width alone, so spare height given to the head does not stretch the
        // banner.
        const int bannerHeight = _banner->heightForWidth(width());
        _banner->setGeometry(0, 0, width(), bannerHeight);
        const QSize avatar = _avatar->sizeHint();
        const int ringSide = discoveryGridAvatarSize + 2 * discoveryGridAvatarRing;
        // Places the ring by its drawn side of 36, not by the badge's larger box: at a width of
        // 240 the top is 135 + 16 - 36 = 115.
        _avatar->setGeometry(discoveryGridAvatarInset, bannerHeight + discoveryGridAvatarHang - ringSide,
                             avatar.width(), avatar.height());
        // Made for official servers alone. At a width of 240 its corner is at 210 across and 105
        // down, which leaves 8 to the banner's right and lower edges.
        if (_seal)
            _seal->setGeometry(width() - discoveryBannerSealSize - 8, bannerHeight - discoveryBannerSealSize - 8,
                               discoveryBannerSealSize, discoveryBannerSealSize);
    }

private:
    // What the avatar's box reaches below the hang: its ring is larger than
    // the drawn circle (the picture's own room), and an official server's
    // seal reaches past the ring. The room is the same for every card, seal
    // or not, so that every card's text starts at one height.
    int roomBelow() const
    {
        // Takes the seal's overhang out where there is one; the next step adds it for everyone. A
        // hint of 36 without a seal and one of 36 plus the overhang with it therefore give the
        // same room.
        const int ring = _avatar->sizeHint().height() - (_avatar->badge() ? OfficialAvatarBadge::overhang : 0);
        return std::max(0,
                        ring + OfficialAvatarBadge::overhang - (discoveryGridAvatarSize + 2 * discoveryGridAvatarRing));
    }

    DiscoveryBanner *_banner;
    OfficialAvatarBadge *_avatar;
    OfficialBadge *_seal = nullptr;
};

// Puts `text` on the clipboard; a clipboard that does not hold it
// afterwards (none, or another program took it at once) is a failure.
void discoveryWriteClipboard(const QString &text)
{
    // There may be no clipboard object; throwing makes that a failure of the action that called.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw std::runtime_error("clipboard unavailable");
    clipboard->setText(text);
    // Setting a text reports nothing, so reading it back is the way to notice that it did not
    // take.
    if (clipboard->text() != text)
        throw std::runtime_error("clipboard refused the text");
}

QCoro::Task<> discoveryCopyPublicPage(QPointer<QWidget> button, PlimorContext *plimor, QString address)
{
    // A named local on purpose: a coroutine lambda reads its captures from the lambda object,
    // which has to outlive every wait inside it. This frame holds it until perform has finished.
    const ActionFactory action = [button, plimor, address]() -> QCoro::Task<> {
        discoveryWriteClipboard(address);
        // The copy is done by now. A button that has gone or been hidden costs the message, not
        // the copy.
        if (button && button->isVisible())
            showPToast(button, *plimor, plimor->t(u"mobileLinkCopied"_s));
        co_return;
    };
    co_await perform(button, plimor, action);
}

// What one open preview shares with its buttons: whether a join runs, and
// the view it was opened from.
struct DiscoveryPreviewSession {
    // Becomes null when the view is destroyed, which the session may outlive: running coroutines
    // hold the session too.
    QPointer<QWidget> origin;
    PlimorContext *plimor = nullptr;
    JsonMap server;
    bool busy = false;
};

void discoveryClosePreview(QWidget *content)
{
    // The same content stands in a popover or in a sheet, so both routes are tried in turn.
    // Content held by neither is left alone.
    if (AnchoredMenuRoute *route = AnchoredMenuRoute::of(content)) {
        route->close();
        return;
    }
    if (MobileSheetRoute *route = MobileSheetRoute::of(content))
        route->close();
}

QCoro::Task<> discoveryRunPreviewJoin(std::shared_ptr<DiscoveryPreviewSession> session)
{
    // A second press during a running join ends here, as does one whose opening view is gone or
    // hidden and so has nowhere to report to.
    if (session->busy || !session->origin || !session->origin->isVisible())
        co_return;
    session->busy = true;
    // The shared pointer is this coroutine's own copy, so the session can still be written to
    // after the preview and its buttons are gone.
    co_await joinDiscoveryGuild(session->origin, session->plimor, session->server);
    session->busy = false;
}

QCoro::Task<> discoveryRunPreviewSettings(std::shared_ptr<DiscoveryPreviewSession> session)
{
    PlimorState *state = session->plimor->app();
    if (!state)
        co_return;
    // Built before the action and captured by value, so the action needs nothing from the preview,
    // which closed before this ran.
    const Guild guild(session->server);
    const ActionFactory action = [state, guild]() -> QCoro::Task<> {
        co_await state->guildEntry().openGuildSettings(guild);
    };
    co_await perform(session->origin, session->plimor, action);
}

// The preview's content, on the card colour: header, banner, texts and the
// buttons the entry rule allows.
class DiscoveryPreviewContent : public QWidget {
public:
    DiscoveryPreviewContent(PlimorContext &context, std::shared_ptr<DiscoveryPreviewSession> session, bool phone)
        : _context(context),
          _session(std::move(session)),
          _phone(phone)
    {
        setObjectName(u"discovery-preview"_s);
        // Read through the member, as the parameter was moved from and is empty. The reference
        // holds because the member keeps the session alive.
        const JsonMap &server = _session->server;
        const PlimorTheme &theme = context.theme();
        PlimorState *state = context.app();
        const std::optional<User> user = state ? state->session().user() : std::nullopt;
        // Without an app state or a user the rule is still asked, with an empty user, and its
        // answer decides the main button below.
        const GuildEntry entry = guildEntry(server, user);
        const Guild guild(server);

        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(phone ? 16 : 12, phone ? 4 : 12, phone ? 16 : 12, 16);
        column->setSpacing(10);

        auto *title = new OfficialGuildName(context, discoveryNameOf(server), context.t(u"officialCommunity"_s),
                                            guild.verifiedOfficial(), theme.text.titleLarge, 1);
        title->setObjectName(u"discovery-preview-name"_s);
        auto *close = new PIcon(context, PGlyph::lineOnly(discoveryCloseGlyph), u"close"_s,
                                [this] { discoveryClosePreview(this); });
        close->setObjectName(u"discovery-preview-close"_s);
        auto *header = new QHBoxLayout;
        header->setSpacing(8);
        // The title's cell takes all spare width, which pushes the close button to the far side,
        // while the title itself keeps to the left.
        header->addWidget(title, 1, Qt::AlignLeft | Qt::AlignVCenter);
        header->addWidget(close, 0, Qt::AlignTop);
        column->addLayout(header);

        auto *banner = new DiscoveryBanner(context, server);
        banner->setObjectName(u"discovery-preview-banner"_s);
        column->addWidget(banner);
        // An empty description gets no label, so the column does not spend its spacing twice on a
        // blank line.
        if (const QString description = string(server[u"description"]); !description.isEmpty()) {
            QLabel *text = plainLabel(context, description, theme.text.bodyMedium, context.colors().onSurface);
            text->setObjectName(u"discovery-preview-description"_s);
            column->addWidget(text);
        }
        QLabel *counts = plainLabel(context, discoveryCounts(context, server), theme.text.bodySmall,
                                    context.colors().onSurfaceVariant);
        counts->setObjectName(u"discovery-preview-counts"_s);
        column->addWidget(counts);

        // Marks add up, unlike the card's single kind line: a private fan community for adults
        // gets three labels.
        QStringList marks;
        if (server[u"private"].isTrue())
            marks.append(context.t(u"privateServer"_s));
        if (guild.fanCommunity())
            marks.append(context.t(u"fanCommunity"_s));
        if (string(server[u"age_rating"]) == u"adult")
            marks.append(u"18+"_s);
        for (const QString &mark : marks) {
            QLabel *label = plainLabel(context, mark, theme.text.labelLarge, context.colors().onSurfaceVariant);
            label->setObjectName(u"discovery-preview-mark"_s);
            column->addWidget(label);
        }

        // Unavailable servers get no main button. An open one is labelled as joined and any other
        // as one to join; the press does the same in both cases, and the entry state tells them
        // apart from the record.
        if (entry != GuildEntry::unavailable) {
            const QString key = entry == GuildEntry::open ? u"joinedServer"_s : u"join"_s;
            // The button's action takes its own share of the session, because closing the preview
            // may destroy this widget and the member with it.
            const std::shared_ptr<DiscoveryPreviewSession> shared = _session;
            auto *main = new PButton(context, key, [this, shared] {
                // Closing comes first so that the join reports on the view behind the preview.
                // `this` is not touched again after this step.
                discoveryClosePreview(this);
                runInBackground(discoveryRunPreviewJoin(shared), u"discovery join"_s);
            });
            main->setObjectName(u"discovery-preview-main"_s);
            column->addWidget(main);
        }
        if (server[u"public_page"].isTrue())
            column->addWidget(publicPageLink(context, server));
        // Editing rights are asked separately from the entry rule, so the settings button can
        // appear with or without the main one.
        if (state && state->guilds().canEditGuild(guild)) {
            const std::shared_ptr<DiscoveryPreviewSession> shared = _session;
            auto *settings = new PButton(
                context, u"serverSettings"_s,
                [this, shared] {
                    // The same order as for the main button: close, then go on with the captured
                    // session alone.
                    discoveryClosePreview(this);
                    runInBackground(discoveryRunPreviewSettings(shared), u"discovery settings"_s);
                },
                PGlyph::line(discoverySettingsGlyph), true);
            settings->setObjectName(u"discovery-preview-settings"_s);
            column->addWidget(settings);
        }
        // Takes up any spare height, so the rows stay together at the top.
        column->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The sheet is a surface of its own; the popover's panel gets the
        // card colour over it.
        if (_phone)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), discoveryCardRadius, discoveryCardRadius);
        painter.fillPath(path, _context.surfaces().card);
    }

private:
    PlimorContext &_context;
    std::shared_ptr<DiscoveryPreviewSession> _session;
    bool _phone;
};

} // namespace

QString discoveryCounts(PlimorContext &context, const JsonMap &server)
{
    QStringList parts;
    const Json online = server[u"online_count"];
    // A count that is missing or not a number is left out, rather than shown as zero.
    if (online.isNumber())
        parts.append(string(online) + u' ' + context.t(u"online"_s));
    const Json members = server[u"member_count"];
    // For a server the user has joined, a missing member count is left out too. This can leave the
    // list empty, and the result is then an empty text.
    if (!members.isNumber() && server[u"member"].isTrue())
        return parts.join(u" · "_s);
    // For other servers a missing count reads as 0. With 5 online and 40 members the parts are "5"
    // and "40", each with its translated word, joined by a dot.
    parts.append((members.isMissing() ? u"0"_s : string(members)) + u' ' + context.t(u"members"_s));
    return parts.join(u" · "_s);
}

QUrl discoveryPublicPageUrl(const JsonMap &server)
{
    // The id as one URI component: only the characters a component keeps
    // stay as they are.
    const QByteArray id = QUrl::toPercentEncoding(string(server[u"id"]), "!*'()");
    // Encoding keeps the id in one path segment: "a b/c" becomes "a%20b%2Fc". The result is plain
    // ASCII, so reading it as Latin-1 loses nothing.
    return QUrl(u"https://"_s + build::webHost + u"/community/"_s + QString::fromLatin1(id), QUrl::StrictMode);
}

DiscoveryBanner::DiscoveryBanner(PlimorContext &context, JsonMap server, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _server(std::move(server))
{
    setObjectName(u"discovery-banner-"_s + string(_server[u"id"]));
    // The column gives the banner the height its width asks for.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Made for every banner, since a picture may still fail to arrive; layoutParts decides when it
    // is seen.
    _fallbackAvatar = new Avatar(context,
                                 Avatar::Options{.name = discoveryNameOf(_server),
                                                 .imageUrl = discoveryIconOf(_server),
                                                 .size = qreal(discoveryBannerAvatarSize)},
                                 this);
    _fallbackAvatar->setObjectName(u"discovery-banner-avatar"_s);

    if (const QString url = discoveryServicePicture(string(_server[u"banner_url"])); !url.isEmpty()) {
        // The view loads and decodes; the banner draws what it decoded, so
        // that its corners are cut smoothly.
        PlimorImage::Options options;
        options.url = url;
        options.fit = BoxFit::cover;
        options.thumbnail = true;
        auto *picture = new PlimorImage(context, options, this);
        picture->setObjectName(u"discovery-banner-picture"_s);
        // Stays hidden so that it does not paint itself; paintEvent takes the decoded image from
        // it.
        picture->hide();
        // Layout comes with the repaint because a picture that has arrived also has to hide the
        // fallback avatar.
        connect(picture, &PlimorImage::updated, this, [this] {
            layoutParts();
            update();
        });
        _picture = picture;
    }
    const QString icon = discoveryIconOf(_server);
    // Both conditions are needed: a fan community without a usable icon looks like any other
    // server. Panel, logo and name are made together, so testing `_fanPanel` elsewhere answers for
    // all three.
    if (Guild(_server).fanCommunity() && !icon.isEmpty()) {
        _fanPanel = new QWidget(this);
        _fanPanel->setObjectName(u"discovery-fan-panel"_s);
        // Never shown: it carries the panel's geometry, which layoutParts sets and paintEvent
        // reads.
        _fanPanel->hide();
        PlimorImage::Options options;
        options.url = icon;
        // Shown whole, where the banner picture is cropped to fill its box.
        options.fit = BoxFit::contain;
        options.thumbnail = true;
        auto *logo = new PlimorImage(context, options, this);
        logo->setObjectName(u"discovery-fan-logo-"_s + string(_server[u"id"]));
        logo->hide();
        connect(logo, &PlimorImage::updated, this, [this] {
            layoutParts();
            update();
        });
        _fanLogo = logo;
        QLabel *name = plainLabel(context, discoveryNameOf(_server), context.theme().text.titleMedium.withWeight(700),
                                  context.colors().onSurface);
        name->setParent(this);
        name->setAlignment(Qt::AlignCenter);
        name->setObjectName(u"discovery-fan-name"_s);
        // Stays out of sight unless the logo fails to load; layoutParts turns it on.
        name->hide();
        _fanName = name;
    }
    // Gives the parts a first state before any resize or picture signal comes.
    layoutParts();
}

void DiscoveryBanner::setTopRounded(bool topOnly)
{
    _topOnly = topOnly;
    update();
}

bool DiscoveryBanner::hasFanLogo() const
{
    // True from construction on for a fan community with an icon, whether or not the logo has
    // loaded.
    return _fanPanel != nullptr;
}

bool DiscoveryBanner::showsPicture() const
{
    return discoveryLoaded(_picture);
}

int DiscoveryBanner::heightForWidth(int width) const
{
    // A 16 to 9 shape in whole pixels, rounded down: 240 gives 135 and 250 gives 140.
    return width * 9 / 16;
}

QSize DiscoveryBanner::sizeHint() const
{
    return {320, heightForWidth(320)};
}

void DiscoveryBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(rect());
    // Cuts the picture, the gradient and the panel alike. The covering picture relies on it, since
    // it is drawn past the box.
    painter.setClipPath(discoveryBannerShape(box, _topOnly));
    if (showsPicture()) {
        discoveryDrawCovered(painter, _picture->image(), box);
    } else {
        QLinearGradient gradient(box.topLeft(), box.bottomRight());
        gradient.setColorAt(0, withOpacity(_context.colors().primary, 0.2));
        gradient.setColorAt(1, withOpacity(_context.colors().secondary, 0.3));
        // Laid first because both gradient colours are mostly transparent; without it whatever
        // lies behind the banner would show through.
        painter.fillRect(box, _context.surfaces().card);
        painter.fillRect(box, gradient);
    }
    if (!_fanPanel)
        return;
    // Geometry is kept for a hidden widget as well, so the panel can be read here without ever
    // being visible.
    const QRectF panel = QRectF(_fanPanel->geometry());
    QPainterPath path;
    path.addRoundedRect(panel, discoveryCardRadius, discoveryCardRadius);
    painter.fillPath(path, _context.surfaces().card);
    PlimorImage *logo = _fanLogo;
    if (discoveryLoaded(logo)) {
        // Replaces the banner's clip with the panel's, so the logo keeps within the rounded
        // corners. Anything drawn after this would be cut to the panel too.
        painter.setClipPath(path);
        // The margin of 8 matches the size layoutParts asks of the logo view; change both
        // together.
        discoveryDrawContained(painter, logo->image(), panel.adjusted(8, 8, -8, -8));
    }
}

void DiscoveryBanner::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        update();
}

void DiscoveryBanner::layoutParts()
{
    const QRect box = rect();
    const bool picture = showsPicture();
    // The avatar gives way to a loaded picture, and also to the fan panel, which stands in the
    // same place.
    _fallbackAvatar->setVisible(!picture && !_fanPanel);
    const QSize avatar = _fallbackAvatar->sizeHint();
    _fallbackAvatar->setGeometry(QRect(box.center() - QPoint(avatar.width() / 2, avatar.height() / 2), avatar));
    // Before the first real size there is nothing sensible to ask for, and an empty box would
    // request a picture of no size.
    if (_picture && !box.isEmpty()) {
        auto *image = _picture;
        PlimorImage::Options options = image->options();
        // This method also runs whenever the view reports an update. Comparing first keeps those
        // calls from setting the same options again and again.
        if (options.width != qreal(box.width()) || options.height != qreal(box.height())) {
            options.width = box.width();
            options.height = box.height();
            image->setOptions(std::move(options));
        }
    }
    if (!_fanPanel)
        return;
    // In a banner of 320 by 180 the panel is 205 by 151, centred by the next step.
    const QSize panelSize(qRound(box.width() * 0.64), qRound(box.height() * 0.84));
    const QRect panel(box.center() - QPoint(panelSize.width() / 2, panelSize.height() / 2), panelSize);
    _fanPanel->setGeometry(panel);
    PlimorImage *logo = _fanLogo;
    if (!box.isEmpty()) {
        PlimorImage::Options options = logo->options();
        // The panel less 8 on each side, 189 by 135 for the example above, so the logo is decoded
        // for the area it is drawn in.
        const QRect inner = panel.adjusted(8, 8, -8, -8);
        if (options.width != qreal(inner.width()) || options.height != qreal(inner.height())) {
            options.width = inner.width();
            options.height = inner.height();
            logo->setOptions(std::move(options));
        }
    }
    _fanName->setGeometry(panel.adjusted(8, 8, -8, -8));
    // Shown on failure alone. While the logo is loading the panel stays blank, so the name does
    // not flash up before it.
    _fanName->setVisible(logo->phase() == PlimorImage::Phase::failed);
}

void DiscoveryBanner::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

DiscoveryGuildCard::DiscoveryGuildCard(PlimorContext &context, JsonMap server, OpenAction open, bool compact,
                                       QWidget *parent)
    : PControl(context, {}, parent),
      _context(context),
      _server(std::move(server)),
      _open(std::move(open)),
      _compact(compact)
{
    setObjectName(u"discovery-guild-"_s + string(_server[u"id"]));
    setAccessibleName(discoveryNameOf(_server));
    // Set here rather than passed to the base, which is built before this object's own fields
    // exist.
    setOnPressed([this] { activate(); });
    // Comes last, since it reads the record and the compact flag.
    build();
}

int DiscoveryGuildCard::gridHeight(PlimorContext &context, int width)
{
    // A server with every line a card may show, measured in the context's
    // fonts.
    const JsonMap sample{
        {u"name"_s, u"Ag"_s}, {u"description"_s, u"Ag"_s}, {u"private"_s, true}, {u"verified_official"_s, true}};
    const DiscoveryGridHead head(context, sample);
    // Has no parent and enters no layout, so it is owned here and freed on return, as the head is
    // by leaving scope.
    const std::unique_ptr<QWidget> text(discoveryTextBlock(context, sample));
    // Mirrors the column of build(): the head, one gap of 6, the text and a bottom margin of 12. A
    // change to that layout has to be made here too, or cards get a height that does not fit them.
    return head.heightForWidth(width) + discoveryGridTextGap + text->sizeHint().height() + discoveryGridBottom;
}

void DiscoveryGuildCard::activate()
{
    // The place is measured at the moment of the press, so scrolling or resizing beforehand does
    // not matter. A card without an action ignores it.
    if (_open)
        _open(anchorRectOf(this));
}

void DiscoveryGuildCard::build()
{
    QWidget *text = discoveryTextBlock(_context, _server);
    // The list row has a plain avatar, text and an arrow; the other branch stacks the banner head
    // over the text.
    if (_compact) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(12);
        row->addWidget(discoveryServerAvatar(_context, _server), 0, Qt::AlignVCenter);
        row->addWidget(text, 1);
        row->addWidget(new GlyphView(PGlyph::line(discoveryNavigationGlyph), 18, _context.colors().onSurfaceVariant), 0,
                       Qt::AlignVCenter);
        // A row keeps the height of its content however tall the list is.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, discoveryGridBottom);
        column->setSpacing(discoveryGridTextGap);
        column->addWidget(new DiscoveryGridHead(_context, _server));
        // The side margin belongs to the text alone, so the banner above it reaches the card's
        // edges.
        auto *padded = new QHBoxLayout;
        padded->setContentsMargins(12, 0, 12, 0);
        padded->addWidget(text);
        column->addLayout(padded);
        // A card with fewer lines than its cell has room for keeps them at the top.
        column->addStretch(1);
        // A surface of its own, held to the rule of no blank band in it.
        markCard(this);
    }
    // Runs after both branches, when all the parts exist. It marks the card as well, which the
    // next step has to undo or the card could not be pressed.
    discoveryPassThrough(this);
    // The card itself takes the pointer; its parts only draw.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void DiscoveryGuildCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so that the outline's 1 pixel pen, centred on the path, covers whole pixels
    // and is not cut at the edge.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(body, discoveryCardRadius, discoveryCardRadius);
    painter.fillPath(path, _context.surfaces().card);
    // Tints the card for hover and press. It lies over the card colour and under the outline, and
    // leaves the children's drawing alone.
    painter.fillPath(path, stateLayer(_context.colors().onSurface, underMouse(), isDown()));
    painter.setPen(QPen(_context.colors().outlineVariant, 1));
    painter.drawPath(path);
    // Drawn last, so that neither the fill nor the outline covers it.
    paintFocusRing(painter, this, body, discoveryCardRadius, _context);
}

DiscoverySkeleton::DiscoverySkeleton(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"discovery-skeleton"_s);
    setAccessibleName(context.t(u"loading"_s));
    // The accessible name is a translated text, so it is fetched again on an appearance change.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] { setAccessibleName(_context.t(u"loading"_s)); });
}

QSize DiscoverySkeleton::sizeHint() const
{
    return {240, 200};
}

void DiscoverySkeleton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF box(rect());
    QPainterPath card;
    card.addRoundedRect(box, discoveryCardRadius, discoveryCardRadius);
    painter.fillPath(card, _context.surfaces().card);
    const QColor shade = withOpacity(_context.colors().onSurface, 0.08);
    painter.setBrush(shade);
    const qreal inset = 12;
    // The block standing for the banner takes the width less 12 on each side and runs from 12 to
    // 102 down.
    painter.drawRoundedRect(QRectF(inset, inset, box.width() - 2 * inset, 90), 8, 8);
    // Stands 14 under the block, from 116 to 126.
    painter.drawRoundedRect(QRectF(inset, inset + 90 + 14, 100, 10), 5, 5);
    // Stands 10 under the first bar, from 136 to 146, which still fits the hinted height of 200.
    painter.drawRoundedRect(QRectF(inset, inset + 90 + 14 + 10 + 10, 70, 10), 5, 5);
}

// The arguments are taken by value so that the coroutine owns them through its waits. The anchor
// matters to the popover alone; a sheet has no use for it.
QCoro::Task<> openDiscoveryGuild(QPointer<QWidget> context, PlimorContext *plimor, JsonMap server, QRectF anchor)
{
    if (!context || !plimor)
        co_return;
    // A new session for each opening, shared by the builder, the content and the work its buttons
    // start.
    auto session = std::make_shared<DiscoveryPreviewSession>();
    session->origin = context;
    session->plimor = plimor;
    session->server = server;
    if (desktopPopovers(context)) {
        const MenuBuilder builder = [plimor, session]() -> QWidget * {
            // Made when the builder is called, not here, so the content reads the app state of
            // that moment.
            auto *content = new DiscoveryPreviewContent(*plimor, session, false);
            // The panel's padding counts from its 1 pixel border: the content fills it.
            return new PMenuPanel(*plimor, {content}, discoveryPreviewWidth, QMargins(1, 1, 1, 1));
        };
        co_await showAnchoredMenu(anchor, builder, context, plimor);
        co_return;
    }
    const MobileSheetBuilder builder = [session](PlimorContext &sheetContext, QScrollArea *) -> QWidget * {
        // Takes the context the sheet hands over, not the one captured by the popover's builder.
        auto *content = new DiscoveryPreviewContent(sheetContext, session, true);
        // A server's preview is a few lines and its buttons: the sheet
        // ends under them rather than at its share of the window.
        fitSheetToContent(content);
        return content;
    };
    co_await showMobileSheet(context, plimor, builder, QString(), discoverySheetShare);
}

QCoro::Task<> joinDiscoveryGuild(QPointer<QWidget> context, PlimorContext *plimor, JsonMap server)
{
    // A missing context and a missing app state are treated alike: the join ends quietly without a
    // message.
    PlimorState *state = plimor ? plimor->app() : nullptr;
    if (!state)
        co_return;
    // Copies the record into the action, so it does not depend on the card or preview it came
    // from.
    const ActionFactory action = [state, server]() -> QCoro::Task<> {
        co_await state->guildEntry().enterDiscoveredGuild(server);
    };
    co_await perform(context, plimor, action);
}

PButton *publicPageLink(PlimorContext &context, const JsonMap &server, QWidget *parent)
{
    // Fixed when the button is made, so the copy works without the record afterwards. Full
    // encoding keeps the escapes of the id in the copied text.
    const QString address = discoveryPublicPageUrl(server).toString(QUrl::FullyEncoded);
    PlimorContext *plimor = &context;
    // Made without an action at first, because the action needs a pointer to the button.
    auto *button = new PButton(context, u"copyLink"_s, {}, std::nullopt, true, parent);
    button->setObjectName(u"discovery-public-link"_s);
    // The copy goes on after the press has returned, and the button may be gone by then; the
    // guarded pointer turns null in that case.
    QPointer<QWidget> self(button);
    button->setOnPressed([self, plimor, address] {
        runInBackground(discoveryCopyPublicPage(self, plimor, address), u"public link copy"_s);
    });
    return button;
}

} // namespace plimor

#include "moc_discovery_card.cpp"
