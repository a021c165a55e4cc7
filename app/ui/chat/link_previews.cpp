/*
 * Turns the web links in a message into preview cards and decides, per viewer, whether they show
 * and whether their picture is blurred. MessageLinkPreviews reads a LinkPreviewViewer from the
 * state, keeps one CardSlot per address and rebuilds when the watched values change. A slot
 * fetches its preview in the background, strips a picture address that is not the service's own,
 * and then builds a LinkEmbed. The viewer and the preview can arrive in either order, so the slot
 * stores both and builds the card once the preview is there. A changed blur decision replaces the
 * card without another fetch.
 */
#include "ui/chat/link_previews.h"

#include "core/async/async.h"
#include "core/models/permissions.h"
#include "core/rules/link_preview.h"
#include "data/http/file_rules.h"
#include "data/http/http_api.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/chat/link_embed_image.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

#include <tuple>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int linkEmbedPadding = 14;
constexpr qreal linkEmbedRadius = 12;
// The whole distance between the last text line and the picture, the column's own spacing
// included.
constexpr int linkEmbedImageGap = 10;
const QString linkPreviewImagePath = u"/api/v1/link-preview/image"_s;

bool webLink(const QUrl &url)
{
    // QUrl stores the scheme in lower case, so "HTTPS" matches too. The host test turns away
    // addresses such as "https:page", which parse but name no site.
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

// Where the message was posted: the open channel, else the user's
// conversations and the channels of every server.
std::optional<Channel> channelOf(PlimorState &state, const QString &channelId)
{
    // The open channel is tried first because it needs no search. The result is a copy, and a
    // channel found nowhere gives nullopt, which linkPreviewViewer treats as not to be shown.
    if (channelId.isEmpty())
        return std::nullopt;
    const std::optional<Channel> &open = state.navigation().channel();
    if (open && open->id() == channelId)
        return open;
    for (const Channel &dm : state.directMessages().dms())
        if (dm.id() == channelId)
            return dm;
    for (const Guild &guild : state.guilds().guilds())
        for (const Channel &channel : guild.channels())
            if (channel.id() == channelId)
                return channel;
    return std::nullopt;
}

// The type of the first relationship entry naming this user, or an empty string when there is
// none. Empty equals neither "blocked" nor "friend", so such an author counts as a stranger.
QString relationshipWith(PlimorState &state, const QString &userId)
{
    for (const Json &entry : state.directMessages().relationships()) {
        const JsonMap relationship = object(entry);
        if (string(object(relationship[u"user"])[u"id"]) == userId)
            return string(relationship[u"type"]);
    }
    return QString();
}

// The card's surface, its edge in the site's colour, pressable as a whole.
class LinkEmbedCard : public PControl {
public:
    LinkEmbedCard(PlimorContext &context, QColor accent, Action onPressed)
        : PControl(context, std::move(onPressed), nullptr),
          _accent(std::move(accent))
    {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setMaximumWidth(LinkEmbed::maxWidth);
    }

    const QColor &accent() const { return _accent; }
    // Used both to paint the stripe and to widen the card's left margin, so the text keeps clear
    // of the stripe on either platform.
    int edgeWidth() const { return context().mobile() ? 4 : 3; }

    // Size questions go to the layout, so that wrapped text can make the card taller as it gets
    // narrower. The layout is null until LinkEmbed installs its column, hence the checks.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout() ? layout()->totalHeightForWidth(width) : 0; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), linkEmbedRadius, linkEmbedRadius);
        // The clip makes the square fills, the edge stripe among them, follow the rounded corners.
        // It is lifted before the focus ring so that the ring is not cut off.
        painter.setClipPath(shape);
        painter.fillRect(rect(), context().mobile() ? context().surfaces().card : context().colors().surface);
        painter.fillRect(QRectF(0, 0, edgeWidth(), height()), _accent);
        painter.setClipping(false);
        paintFocusRing(painter, this, QRectF(rect()), linkEmbedRadius, context());
    }

private:
    QColor _accent;
};

} // namespace

QColor linkEmbedAccent(const Json &color, const QColor &fallback)
{
    // "#3366ff" loses its "#" and reads as 0x3366ff: red 51, green 102, blue 255. With eight
    // digits the top byte lands in the alpha, which is overwritten with 255 below, as is the
    // fallback's.
    QString text = string(color).trimmed();
    if (text.startsWith(u'#'))
        text.remove(0, 1);
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 16);
    QColor accent = ok && !text.isEmpty() ? QColor::fromRgba(QRgb(value & 0xFFFFFFFFu)) : fallback;
    accent.setAlpha(255);
    return accent;
}

bool linkPreviewImageAllowed(const QString &imageUrl, const QString &serviceBase)
{
    // Strict mode makes a malformed address invalid instead of repairing it, so it is refused
    // here.
    const QUrl image(imageUrl, QUrl::StrictMode);
    const QUrl base(serviceBase);
    if (!webLink(image) || !image.userInfo().isEmpty() || !webLink(base))
        return false;
    // The one rule every picture a record names goes through, then only the
    // service's own copy of a preview's picture.
    const QString vetted = serviceMediaUrl(base, imageUrl);
    // The path must match exactly: a trailing slash or a further segment fails, while a query is
    // not compared. In the encoded form an escaped slash stays "%2F" and does not pass for a real
    // one.
    return !vetted.isEmpty() && QUrl(vetted).path(QUrl::FullyEncoded) == linkPreviewImagePath;
}

JsonMap linkPreviewForDisplay(const JsonMap &preview, const QString &serviceBase)
{
    // The address is removed from a copy, so the caller's record stays as it was. Without
    // "image_url" the card builds no picture at all.
    JsonMap copy = preview.copy();
    if (!linkPreviewImageAllowed(string(copy[u"image_url"]), serviceBase))
        copy.remove(u"image_url"_s);
    return copy;
}

LinkPreviewViewer linkPreviewViewer(PlimorState &state, const Message &message)
{
    // Each early return hands back this default value, so all the reasons for hiding compare equal
    // and a switch from one to another does not change the viewer.
    LinkPreviewViewer viewer;
    const std::optional<User> &user = state.session().user();
    if (!user)
        return viewer;
    const JsonMap &settings = state.settings().settings();
    // Only an explicit false turns previews off; a missing setting leaves them on.
    if (state.settings().streamer() || settings[u"linkPreviews"].isFalse())
        return viewer;
    const QString authorId = message.author().id();
    const QString relationship = relationshipWith(state, authorId);
    if (relationship == u"blocked")
        return viewer;
    const std::optional<Channel> channel = channelOf(state, string(message.record()[u"channel_id"]));
    if (!channel || !Permissions::accessible(*user, *channel))
        return viewer;
    viewer.shown = true;
    viewer.userId = user->id();
    viewer.teen = user->teen();
    // For a teen the stored setting is not consulted: the filter is "blur_all" whatever it says.
    // Others get "blur_strangers" when they have no setting.
    viewer.filter = viewer.teen ? u"blur_all"_s : string(settings[u"sensitive_filter"], u"blur_strangers"_s);
    viewer.trusted = authorId == user->id() || relationship == u"friend";
    return viewer;
}

// ---- One card ----------------------------------------------------------------

LinkEmbed::LinkEmbed(PlimorContext &context, JsonMap preview, bool blurred, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _preview(std::move(preview)),
      _blurred(blurred)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, topGap, 0, 0);
    outer->setSpacing(0);
    const QString address = string(_preview[u"url"]);
    const QUrl link(address, QUrl::StrictMode);
    // Here _url stays empty and _card null. CardSlot and embeds() test url() for this, and open()
    // and lines() have to cope with it.
    if (!webLink(link)) {
        outer->setContentsMargins(0, 0, 0, 0);
        hide();
        return;
    }
    _url = address;
    // The press action is held by the card; the guarded pointer turns a press into nothing once
    // the embed is gone.
    QPointer<LinkEmbed> self(this);
    _card = new LinkEmbedCard(context, accent(), [self] {
        if (self)
            self->open();
    });
    _card->setObjectName(u"link-embed"_s);
    const int edge = static_cast<LinkEmbedCard *>(_card)->edgeWidth();
    auto *column = new QVBoxLayout(_card);
    // On the desktop the left margin is 14 + 3 = 17, on the phone 14 + 4 = 18.
    column->setContentsMargins(linkEmbedPadding + edge, linkEmbedPadding, linkEmbedPadding, linkEmbedPadding);
    column->setSpacing(4);

    const TextTheme &text = context.theme().text;
    const ColorScheme &colors = context.colors();
    const auto line = [&](const QString &value, const PTextStyle &style, QColor colour, const QString &name) {
        QLabel *label = plainLabel(context, value, style, colour);
        label->setObjectName(name);
        // Inside a button a label would take the button's text role.
        label->setForegroundRole(QPalette::WindowText);
        // Presses on the text fall through to the card, so the whole card acts as one button. The
        // cover of a blurred picture accepts its own presses, so revealing does not open the link.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(label);
    };
    const Json &domain = _preview[u"domain"];
    const Json &provider = _preview[u"provider"];
    // The provider stands in only when the domain is missing; a domain that is present but empty
    // still wins.
    const QString site = !domain.isMissing() ? string(domain) : string(provider);
    if (!domain.isMissing() || !provider.isMissing())
        line(site, text.labelSmall, colors.onSurfaceVariant, u"link-embed-domain"_s);
    const QString siteName = string(_preview[u"site_name"]);
    // A site name equal to the domain would repeat the line above, so it is left out.
    if (!siteName.isEmpty() && siteName != string(domain))
        line(siteName, text.labelSmall, colors.onSurfaceVariant, u"link-embed-site"_s);
    const Json &titleValue = _preview[u"title"];
    // There is a title line in every card, with the link's host as the last resort; it also names
    // the card for assistive tools.
    const QString title = titleValue.isMissing() ? link.host() : string(titleValue);
    line(title, text.bodyMedium.withWeight(600), colors.secondary, u"link-embed-title"_s);
    const Json &description = _preview[u"description"];
    if (!description.isMissing())
        line(string(description), text.bodySmall, colors.onSurface, u"link-embed-description"_s);
    const QString imageUrl = string(_preview[u"image_url"]);
    if (!imageUrl.isEmpty()) {
        _image = new LinkEmbedImage(context, imageUrl, _blurred);
        // The layout adds its spacing of 4 between the text and the picture, so a spacer of 10 - 4
        // = 6 brings the gap to 10.
        column->addSpacing(linkEmbedImageGap - column->spacing());
        column->addWidget(_image);
    }
    _card->setAccessibleName(title);
    // The card takes the width it is given up to its own limit, at the start.
    outer->addWidget(_card);
}

QColor LinkEmbed::accent() const
{
    return linkEmbedAccent(_preview[u"color"], _context.colors().secondary);
}

QStringList LinkEmbed::lines() const
{
    QStringList texts;
    if (!_card)
        return texts;
    // Children come in the order they were added, which is the order of the lines. Looking at
    // direct children only keeps out labels nested in the picture.
    for (QLabel *label : _card->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        texts.append(label->text());
    return texts;
}

void LinkEmbed::open()
{
    PlimorState *state = _context.app();
    if (!state || _url.isEmpty())
        return;
    const QString address = _url;
    runInBackground(perform(this, &_context,
                            [state, address]() -> QCoro::Task<> { co_await state->settings().openExternal(address); }),
                    u"open link"_s);
}

// ---- The cards under a message --------------------------------------------

// The place of one link's card: empty while the preview is on its way and
// when there is none.
class MessageLinkPreviews::CardSlot : public QWidget {
public:
    CardSlot(PlimorContext &context, QString key, QString url)
        : _context(context),
          _key(std::move(key)),
          _url(std::move(url))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        setObjectName(u"link-preview-"_s + _key);
        // Hidden explicitly, so showing the parent does not reveal an empty slot; apply() shows it
        // once there is a card.
        hide();
    }

    const QString &key() const { return _key; }
    LinkEmbed *embed() const { return _embed; }

    void load(PlimorState *state) { runInBackground(fetch(this, state, _url), u"link preview"_s); }

    // Shows the card for the viewer as it is now; a change of the blur
    // decision gives a new card, and with it a new, unrevealed picture.
    void apply(const LinkPreviewViewer &viewer)
    {
        // Stored even before the preview has come, because fetch() applies the latest viewer when
        // it finishes.
        _viewer = viewer;
        if (!_preview)
            return;
        const bool blurred = linkPreviewBlurred(*_preview, viewer.filter, viewer.teen, viewer.trusted, _url);
        // Keeping the card when the decision is unchanged also keeps a picture the user has
        // already revealed.
        if (_embed && _embed->blurred() == blurred)
            return;
        if (_embed)
            retireWidget(_embed);
        // The card gets its own copy, since the slot needs the preview again if the blur decision
        // changes later.
        _embed = new LinkEmbed(_context, _preview->copy(), blurred);
        layout()->addWidget(_embed);
        setVisible(!_embed->url().isEmpty());
        _embed->setVisible(!_embed->url().isEmpty());
    }

private:
    // Static, with its arguments taken by value, so the coroutine does not depend on the slot
    // staying alive while it waits. The guarded pointer is checked before the slot is touched;
    // without a preview the slot stays hidden.
    static QCoro::Task<> fetch(QPointer<CardSlot> self, PlimorState *state, QString url)
    {
        const std::optional<JsonMap> preview = co_await state->settings().linkPreview(url);
        if (!self || !preview)
            co_return;
        // Filtered before it is stored, so each card made from it later is free of foreign picture
        // addresses.
        self->_preview = linkPreviewForDisplay(*preview, state->services().rest().baseUrl());
        self->apply(self->_viewer);
    }

    PlimorContext &_context;
    QString _key;
    QString _url;
    LinkPreviewViewer _viewer;
    std::optional<JsonMap> _preview;
    LinkEmbed *_embed = nullptr;
};

MessageLinkPreviews::MessageLinkPreviews(PlimorContext &context, Message message, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _message(std::move(message))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The first build is done directly, before the watch is set up for later changes.
    rebuild();
    context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(LinkPreviewViewer(), qint64(0), qint64(0), qint64(0));
            // The revisions catch what the viewer's values alone would miss:
            // a channel that became reachable, a friendship that started.
            return std::tuple(linkPreviewViewer(*state, _message), state->directMessages().relationshipsRevision(),
                              state->guilds().guildsRevision(), state->directMessages().dmsRevision());
        },
        [this] { rebuild(); });
}

// Retires whatever is still in _cards. rebuild() takes the slots it keeps out of the list first,
// so they survive the call.
void MessageLinkPreviews::clearSlots()
{
    for (CardSlot *card : std::as_const(_cards))
        retireWidget(card);
    _cards.clear();
}

void MessageLinkPreviews::rebuild()
{
    PlimorState *state = _context.app();
    _viewer = state ? linkPreviewViewer(*state, _message) : LinkPreviewViewer();
    if (!_viewer.shown) {
        // Dropping the slots means their previews are asked for again when they may show once
        // more.
        clearSlots();
        hide();
        return;
    }
    QList<CardSlot *> kept;
    for (const QString &url : messagePreviewUrls(_message.content())) {
        // The user id is part of the key, so after a change of account no slot, nor the preview it
        // holds, is carried over.
        const QString key = _viewer.userId + u':' + url;
        CardSlot *card = nullptr;
        for (CardSlot *existing : std::as_const(_cards))
            if (existing->key() == key)
                card = existing;
        if (card) {
            // Taking a reused slot off the old list leaves only the stale ones there. With links A
            // and B becoming B and C, B is kept, C is created, and A remains to be retired.
            _cards.removeOne(card);
        } else {
            card = new CardSlot(_context, key, url);
            // The viewer goes in before loading starts, so a preview that arrives at once is
            // already judged by the right filter.
            card->apply(_viewer);
            card->load(state);
        }
        kept.append(card);
    }
    clearSlots();
    _cards = kept;
    auto *column = static_cast<QVBoxLayout *>(layout());
    for (CardSlot *card : std::as_const(_cards)) {
        // Removing and adding again puts kept and new slots in the order of the links; for a new
        // slot the removal does nothing and the adding makes it a child of this widget.
        column->removeWidget(card);
        column->addWidget(card);
        // Kept slots learn of the new viewer here; where the blur decision is the same, the card
        // is left alone.
        card->apply(_viewer);
    }
    show();
}

QStringList MessageLinkPreviews::slotKeys() const
{
    QStringList keys;
    for (const CardSlot *card : _cards)
        keys.append(card->key());
    return keys;
}

QList<LinkEmbed *> MessageLinkPreviews::embeds() const
{
    QList<LinkEmbed *> shown;
    // Skips slots still waiting for a preview, those that got none, and those whose preview has no
    // web address.
    for (const CardSlot *card : _cards)
        if (card->embed() && !card->embed()->url().isEmpty())
            shown.append(card->embed());
    return shown;
}

} // namespace plimor

#include "moc_link_previews.cpp"
