/*
 * Builds one chat row from a message and rebuilds it whole whenever the message is replaced.
 * build() picks one of three forms, a centred system line, a notice card or the framed row, and
 * leaves its choice in _form, which hovering, the toolbar and the motions consult later. The
 * framed row stacks reply, header, text, blocks and reactions beside an avatar column. Hovering
 * tints the frame and raises a toolbar floating outside the layout; presses there, on chips or on
 * the author start background tasks. Showing the row plays its one-time pulse and entrance through
 * a veil laid over it.
 */
#include "ui/chat/message_tile.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/rules/link_preview.h"
#include "data/http/http_api.h"
#include "state/chat/message_actions.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/chat/attachments/attachment_view.h"
#include "ui/chat/attention_strip.h"
#include "ui/chat/chat_notice_card.h"
#include "ui/chat/emoji_picker.h"
#include "ui/chat/library/library_message.h"
#include "ui/chat/link_previews.h"
#include "ui/chat/message_menu.h"
#include "ui/chat/message_tile_parts.h"
#include "ui/chat/open_thread.h"
#include "ui/chat/plimor_markdown.h"
#include "ui/chat/polls/poll_card.h"
#include "ui/chat/reaction_chip.h"
#include "ui/chat/threads/thread_chip.h"
#include "ui/invites/invite_card.h"
#include "ui/invites/message_invite.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/motions.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/people/person_region.h"
#include "ui/people/show_profile.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t tileReplyGlyph = 59669;
constexpr char32_t tileReactionGlyph = 59726;
constexpr char32_t tileMoreGlyph = 59705;
constexpr char32_t tileEditGlyph = 59709;
constexpr char32_t tilePaidGlyph = 59727;
constexpr char32_t tileThreadGlyph = 59655;
// Length of the mention pulse in milliseconds, before PMotion::msOf() has its say; a result of
// zero or less skips the pulse.
constexpr int tilePulseMs = 240;
// Pixels the row starts below its resting place when it enters; applyMotion() shrinks this to 0.
constexpr int tileEntranceRise = 6;
constexpr qreal tileFrameRadius = 3;
// An invite card is read at a glance; wider, its banner would fill the page.
constexpr int inviteCardWidth = 432;
// Pixels kept free on each side of the strip for its shadow. The toolbar's layout margins and its
// painting both count on this value, so the widget is 8 pixels wider and higher than the strip one
// sees.
constexpr int tileToolbarShadow = 4;

// The framed row: the mention tint with its accent edge, else the hover
// surface, else nothing.
class MessageTileFrame : public QWidget {
public:
    // The mention state is fixed for the frame's life; a change of it comes with a new frame from
    // MessageTile::build(). The context is held by reference and has to outlive the frame.
    MessageTileFrame(PlimorContext &context, bool mentioned) : _context(context), _mentioned(mentioned)
    {
        setObjectName(u"message-tile-frame"_s);
    }

    void setHovered(bool hovered)
    {
        if (_hovered == hovered)
            return;
        _hovered = hovered;
        update();
    }

    // The mention tint wins over hovering, so a mentioned row looks the same under the pointer.
    // applyMotion() also reads this colour, to tint the veil like the row it covers; painting and
    // veil would drift apart if the choice were made in two places.
    QColor background() const
    {
        if (_mentioned)
            return withOpacity(_context.colors().primary, 0.07);
        if (_hovered)
            return _context.surfaces().highest;
        return Qt::transparent;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor fill = background();
        // A row that is neither mentioned nor hovered paints nothing, and the list's page shows
        // through.
        if (fill.alpha() == 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), tileFrameRadius, tileFrameRadius);
        if (_mentioned) {
            // Without antialiasing the 2-pixel accent keeps hard edges; it is painted after the
            // rounded fill and squares off its left corners.
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.fillRect(QRect(0, 0, 2, height()), _context.colors().primary);
        }
    }

private:
    PlimorContext &_context;
    bool _mentioned;
    bool _hovered = false;
};

// The raised strip of the row's quick actions.
class MessageTileToolbar : public QWidget {
public:
    explicit MessageTileToolbar(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
    {
        setObjectName(u"message-tile-toolbar"_s);
        auto *row = new QHBoxLayout(this);
        // The shadow's room comes on top of the strip's own padding: 4 + 3 = 7 pixels left and
        // right, 4 + 2 = 6 above and below.
        row->setContentsMargins(tileToolbarShadow + 3, tileToolbarShadow + 2, tileToolbarShadow + 3,
                                tileToolbarShadow + 2);
        row->setSpacing(2);
    }

    // Appends a button and hands it to its own handler, which needs it as the anchor for what it
    // opens. Buttons stand in the order of the calls.
    PIcon *add(const QString &name, char32_t glyph, const QString &tooltip, std::function<void(PIcon *)> onPressed)
    {
        auto *button = new PIcon(_context, PGlyph::line(glyph), tooltip, {}, false, std::nullopt, 15, this);
        button->setObjectName(name);
        // The handler is stored in the button itself, so it refers back through a guarded pointer
        // and does nothing once the button is gone.
        QPointer<PIcon> self(button);
        button->setOnPressed([self, onPressed = std::move(onPressed)] {
            if (self)
                onPressed(self);
        });
        // The cast holds because the constructor installs a QHBoxLayout and nothing here replaces
        // it.
        static_cast<QHBoxLayout *>(layout())->addWidget(button);
        return button;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF body =
            QRectF(rect()).adjusted(tileToolbarShadow, tileToolbarShadow, -tileToolbarShadow, -tileToolbarShadow);
        // A low elevation: a soft edge a few pixels wide, a pixel below.
        painter.setPen(Qt::NoPen);
        // Three translucent rounded rectangles, each a pixel larger, overlap so that the shade is
        // deepest next to the strip. The largest reaches 3 pixels out and sits 1 lower, so it ends
        // 4 pixels below the strip, exactly at the widget's edge; one more step would be cut off.
        for (int grow = 1; grow <= tileToolbarShadow - 1; ++grow) {
            painter.setBrush(withOpacity(QColor(7, 13, 34), 0.07));
            painter.drawRoundedRect(body.translated(0, 1).adjusted(-grow, -grow, grow, grow), 6 + grow, 6 + grow);
        }
        painter.setPen(QPen(_context.colors().outlineVariant, 1));
        painter.setBrush(_context.colors().surfaceContainerHighest);
        // The half-pixel inset centres the 1-pixel outline on whole pixels, so it stays sharp
        // under antialiasing.
        painter.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }

private:
    PlimorContext &_context;
};

} // namespace

// The content is complete when the constructor returns, but no motion starts before the first
// showEvent().
MessageTile::MessageTile(PlimorContext &context, Message message, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _message(std::move(message)),
      _options(std::move(options)),
      _animateEntrance(_options.animateEntrance),
      _outer(new QVBoxLayout(this))
{
    setObjectName(u"message-tile"_s);
    _outer->setContentsMargins(0, 0, 0, 0);
    _outer->setSpacing(0);
    build();
}

MessageTile::~MessageTile() = default;

// Replaces all content, not just what differs. Options, hover state and the record of motions
// already played survive: an entrance cut short by a rebuild is not started again, while a message
// that mentions the viewer only now pulses at the next show.
void MessageTile::setMessage(Message message)
{
    _message = std::move(message);
    build();
}

int MessageTile::avatarColumnWidth() const
{
    return _options.compact ? compactAvatarColumn : avatarColumn;
}

// Opacity of the pulse at progress t from 0 to 1: two dips, starting and ending at full strength.
// At t = 0 the cosine is 1 and the result 1; at 0.25 it is 0 and the result 0.72; 0.5 gives 1
// again, 0.75 the second dip, and 1 ends at 1.
qreal MessageTile::pulseOpacityAt(qreal t)
{
    return 0.72 + 0.28 * std::abs(std::cos(2 * std::numbers::pi * t));
}

bool MessageTile::pulseRunning() const
{
    return _pulse && _pulse->state() == QAbstractAnimation::Running;
}

bool MessageTile::entranceRunning() const
{
    return _entrance && _entrance->state() == QAbstractAnimation::Running;
}

// Discards the old parts, decides hidden, mentioned and form from the current message, then
// installs the new content. The resets come first because system lines and notices set neither
// frame nor body nor avatar column, and later code tests those pointers to learn whether a framed
// row is there.
void MessageTile::build()
{
    // A rebuild may run inside a handler of one of the row's own controls
    // (a chip pressed, the state answering at once): the old parts leave
    // the window now and are freed later.
    if (_content) {
        // stop() does not emit finished(), so the handler that normally removes the veil will not
        // run; the veil is deleted by hand below.
        if (_pulse)
            _pulse->stop();
        if (_entrance)
            _entrance->stop();
        delete _veil;
        retireWidget(_content);
    }
    if (_toolbar)
        retireWidget(_toolbar);
    // Dropped, not reused: its thread and reply buttons were chosen for the previous message.
    // ensureToolbar() makes a new one when needed.
    _toolbar = nullptr;
    _frame = nullptr;
    // A retired avatar or name may still deliver events to eventFilter(); once off this list they
    // are ignored there.
    _profileOpeners.clear();
    _pressedOpener = nullptr;
    _avatarColumn = nullptr;
    _body = nullptr;

    PlimorState *state = _context.app();
    _hidden = messagePreviewHidden(_context, _message, _options.searchResult);
    // Without an app state the mention test gets an empty user id.
    _mentioned = messageMentions(_message, state ? state->session().userId() : QString());
    const JsonMap &record = _message.record();
    const std::optional<JsonMap> notice = messageNoticeEmbed(_message);
    _form = Form::message;
    QWidget *content = nullptr;
    // Either the system type or a notice embed takes the message out of the ordinary form; the
    // event kind then decides which of the two others applies.
    if (string(record[u"type"]) == u"system" || notice) {
        const QString text = _hidden ? _context.t(u"hiddenPreview"_s) : _message.content();
        const QString kind = string(object(record[u"system_event"])[u"kind"]);
        // Tested before the hidden state, so a group event stays a centred line even when hidden,
        // with the placeholder as its text.
        if (kind.startsWith(u"group_")) {
            _form = Form::systemLine;
            content = buildSystemLine(text);
        } else if (!_hidden) {
            _form = Form::notice;
            content = buildNotice(text, notice.value_or(JsonMap()));
        }
    }
    // Reached without content by ordinary messages and also by hidden system messages and notices
    // outside the group events. Those become a framed row showing the placeholder, so no notice
    // text or picture appears.
    if (!content)
        content = buildMessage();
    switch (_form) {
    case Form::systemLine:
        _outer->setContentsMargins(8, 4, 12, 4);
        break;
    case Form::notice:
        // Lined up with the rows' frames.
        _outer->setContentsMargins(8, 8, 12, 8);
        break;
    case Form::message:
        // This top margin is the row's resting position. applyMotion() reads it back to place the
        // content, and placeToolbar() repeats the same choice between 0 and topGap; change them
        // together.
        _outer->setContentsMargins(0, _options.grouped ? 0 : topGap, 0, 0);
        break;
    }
    _content = content;
    _outer->addWidget(content);
    // A rebuild under a resting pointer need not bring a new enter event, so the toolbar just
    // dropped is put back here.
    if (_hovered && _form == Form::message)
        ensureToolbar();
    updateGeometry();
}

// Neither this line nor a notice gets a frame or a ContextRegion, so the row's action menu and
// hover toolbar belong to the framed form alone.
QWidget *MessageTile::buildSystemLine(const QString &text)
{
    PTextStyle style = _context.theme().text.bodySmall.withColor(_context.colors().onSurfaceVariant);
    auto *line = new TextView(_context, text, style, Qt::AlignHCenter);
    line->setObjectName(u"message-tile-system-line"_s);
    return line;
}

// Shows the notice's picture, if messageNoticePicture() finds one, in the card's picture place and
// the message's other attachments below it. A system message without a notice embed arrives with
// an empty map, which yields an empty kind.
QWidget *MessageTile::buildNotice(const QString &text, const JsonMap &notice)
{
    QWidget *picture = nullptr;
    QString pictureId;
    if (std::optional<JsonMap> shown = messageNoticePicture(_message, notice,
                                                            _context.app() ? _context.app()->services().clock->now()
                                                                           : QDateTime::currentDateTimeUtc())) {
        pictureId = string((*shown)[u"id"]);
        PlimorImage::Options options;
        options.url = string((*shown)[u"url"]);
        options.height = 160;
        options.fit = BoxFit::contain;
        // A still picture unless it moves and motion is wanted.
        options.thumbnail = !(*shown)[u"animated"].isTrue() || _context.animationsDisabled();
        auto *image = new PlimorImage(_context, options);
        image->setObjectName(u"message-tile-notice-picture"_s);
        image->setFixedHeight(160);
        picture = image;
    }
    QList<QWidget *> children;
    for (const Json &entry : objects(_message.record()[u"attachments"])) {
        const JsonMap attachment = entry.toMap();
        // The attachment already shown as the picture is not repeated. The id must not be empty,
        // or attachments without an id would all match and vanish.
        if (!pictureId.isEmpty() && string(attachment[u"id"]) == pictureId)
            continue;
        children.append(new AttachmentView(_context, attachment, QString(), false));
    }
    auto *card = new ChatNoticeCard(_context, text, string(notice[u"kind"]), picture, children);
    card->setObjectName(u"message-tile-notice"_s);
    return card;
}

// Assembles the framed row. A hidden message keeps the avatar, the header and the placeholder;
// reply, blocks and reactions are left out because they would give away what the placeholder
// conceals.
QWidget *MessageTile::buildMessage()
{
    const User author = _message.author();
    auto *frame = new MessageTileFrame(_context, _mentioned);
    _frame = frame;
    // After a rebuild under the pointer the new frame has to take over the hover state, since
    // setHovered() on the tile returns early when nothing changed.
    frame->setHovered(_hovered);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(8, 2, 12, 3);
    row->setSpacing(0);
    _avatarColumn = buildAvatarColumn(author);
    row->addWidget(_avatarColumn, 0, Qt::AlignTop);

    _body = new QWidget;
    _body->setObjectName(u"message-tile-body"_s);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const JsonMap &record = _message.record();
    if (record[u"reply_to"].isMap() && !_hidden)
        column->addWidget(buildReplyPreview(record[u"reply_to"].toMap()));
    if (!_options.grouped)
        column->addWidget(buildHeader(author));
    const QString content = _message.content();
    // A message without text, such as one with only attachments, gets no text widget and so no
    // blank line.
    if (!content.isEmpty()) {
        if (_hidden) {
            auto *text = new TextView(_context, _context.t(u"hiddenPreview"_s),
                                      _context.theme().text.bodyMedium.withColor(_context.colors().onSurfaceVariant));
            text->setObjectName(u"message-tile-hidden"_s);
            column->addWidget(text);
        } else {
            // The id and the edit time travel with the text to the Markdown view. showsText() has
            // to agree with the conditions leading here.
            auto *text = new PlimorMarkdown(_context, content, _message.id(), string(record[u"edited_at"]));
            text->setObjectName(u"message-tile-text"_s);
            _markdown = text;
            column->addWidget(text);
        }
    }
    if (!_hidden) {
        addBlocks(column);
        if (QWidget *reactions = buildReactions())
            column->addWidget(reactions);
    }
    row->addWidget(_body, 1);

    QPointer<MessageTile> self(this);
    // The entries are gathered when the region asks for them, so they follow the message's current
    // state. Where desktop popovers are in use the plain list is rearranged with submenus;
    // elsewhere it is passed on as it is.
    auto *region = new ContextRegion(
        _context, false,
        [self]() -> QList<MenuAction> {
            if (!self)
                return {};
            QList<MenuAction> list = self->actions();
            if (desktopPopovers(self))
                return desktopMessageActions(self->_context, QPointer<QWidget>(self.data()), self->_message, list);
            return list;
        },
        frame);
    region->setObjectName(u"message-tile-region"_s);
    return region;
}

QWidget *MessageTile::buildAvatarColumn(const User &author)
{
    auto *column = new QWidget;
    column->setObjectName(u"message-tile-avatar-column"_s);
    column->setFixedWidth(avatarColumnWidth());
    // A grouped row shows no avatar but keeps the empty column at its fixed width, so its text
    // lines up with the row above.
    if (_options.grouped)
        return column;
    auto *layout = new QVBoxLayout(column);
    // The avatar's frame reaches an eighth of its size past it, into the
    // tile's margins: the column leaves it room above and below.
    layout->setContentsMargins(0, 2, 0, 2);
    // Mobile is asked first and wins over compact: 40 on mobile, otherwise 29 when compact and 36
    // when not.
    const qreal size = _context.mobile() ? 40 : _options.compact ? 29 : 36;
    auto *avatar = new UserAvatar(_context, author, size);
    avatar->setObjectName(u"message-tile-avatar"_s);
    avatar->setAccessibleName(author.name());
    avatar->setCursor(Qt::PointingHandCursor);
    // The avatar's clicks are handled in eventFilter(), which needs both this filter and the entry
    // in _profileOpeners.
    avatar->installEventFilter(this);
    _profileOpeners.append(avatar);
    // The 40-pixel avatar gets a 44-pixel area to touch.
    if (_context.mobile())
        avatar->setMinimumSize(44, 44);
    layout->addWidget(new PersonRegion(_context, author, avatar, memberOf(author.id())), 0,
                      Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
    return column;
}

// One muted line: glyph, author and the preview text carried by the reply record. It takes the
// remaining width and is elided, so a long quote cannot make the row taller.
QWidget *MessageTile::buildReplyPreview(const JsonMap &reply)
{
    const QColor muted = _context.colors().onSurfaceVariant;
    auto *preview = new QWidget;
    preview->setObjectName(u"message-tile-reply"_s);
    auto *row = new QHBoxLayout(preview);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new GlyphView(PGlyph::line(tileReplyGlyph), 12, muted));
    row->addSpacing(7);
    const User replyAuthor(object(reply[u"author"]));
    const QString line = replyAuthor.name() + u"  "_s + string(reply[u"content_preview"]);
    row->addWidget(new ElidedLine(line, _context.font(_context.theme().text.bodySmall.withSize(11)), muted), 1);
    return preview;
}

QWidget *MessageTile::buildHeader(const User &author)
{
    const ColorScheme &colours = _context.colors();
    auto *header = new QWidget;
    header->setObjectName(u"message-tile-header"_s);
    // Name, marks and time wrap onto further lines when the row is narrow, instead of forcing it
    // wider.
    auto *wrap = new WrapLayout(8, 2, WrapLayout::Lines::packed, header);
    wrap->setContentsMargins(0, 0, 0, 0);

    PTextStyle nameStyle = _context.theme().text.bodyMedium.withSize(_context.phoneSize(15, 16)).withWeight(700);
    auto *name = new ElidedLine(author.name(), _context.font(nameStyle), authorRoleColor(_context, author));
    name->setObjectName(u"message-tile-name"_s);
    name->setAccessibleName(author.name());
    name->setCursor(Qt::PointingHandCursor);
    name->installEventFilter(this);
    _profileOpeners.append(name);
    wrap->addWidget(new PersonRegion(_context, author, name, memberOf(author.id())));
    if (author.orvane()) {
        auto *paid = new GlyphView(PGlyph::line(tilePaidGlyph), 12, colours.primary);
        paid->setObjectName(u"message-tile-paid"_s);
        wrap->addWidget(paid);
    }
    if (author.bot()) {
        wrap->addWidget(new Tag(_context, _context.t(u"tagBot"_s)));
        // Nested on purpose: the official badge stands only beside the bot tag.
        if (author.officialBot()) {
            auto *badge = new OfficialBadge(_context, _context.t(u"officialBot"_s), 14);
            badge->setObjectName(u"message-tile-official"_s);
            wrap->addWidget(badge);
        }
    }
    // Without a creation time in the record no stamp is shown. Otherwise the time is converted to
    // the viewer's local zone before formatting.
    if (!string(_message.record()[u"created_at"]).isEmpty()) {
        const QString time = formatDate(_message.time().toLocalTime(), u"Hm", _context.language());
        auto *stamp =
            new ElidedLine(time, _context.font(_context.theme().text.bodySmall.withSize(_context.phoneSize(10, 12))),
                           colours.onSurfaceVariant);
        stamp->setObjectName(u"message-tile-time"_s);
        wrap->addWidget(stamp);
    }
    const Json &edited = _message.record()[u"edited_at"];
    // Absent and null both mean the message was not edited; any other value shows the mark.
    if (!edited.isAbsent() && !edited.isNull()) {
        auto *mark = new GlyphView(PGlyph::line(tileEditGlyph), 10, colours.onSurfaceVariant);
        mark->setObjectName(u"message-tile-edited"_s);
        wrap->addWidget(mark);
    }
    return header;
}

// Appends what follows the text, in a fixed order from poll to attachments. Each part is added
// only if the record has it, so a plain message adds nothing. buildMessage() calls this for
// messages that are not hidden.
void MessageTile::addBlocks(QVBoxLayout *column)
{
    const JsonMap &record = _message.record();
    if (_message.poll())
        column->addWidget(new MessagePollCard(_context, _message));
    if (record[u"announcement"].isMap())
        column->addWidget(new AnnouncementReceipt(_context, _message));
    // The chip needs both the row's permission and at least one reply; a thread with a count of 0
    // shows none.
    if (const std::optional<ThreadSummary> thread = _message.thread();
        _options.threadControls && thread && thread->count > 0)
        column->addWidget(new ThreadChip(_context, _message));
    if (const std::optional<JsonMap> invite = messageInvite(_message)) {
        auto *card = new InviteCard(_context, *invite);
        // Narrower than the column it stays at its start; its height follows
        // the width it takes, so it is placed without an alignment, which
        // would size it by its hint instead.
        card->setWidthCap(inviteCardWidth);
        column->addWidget(card);
    }
    // An embed names its picture as a preview does, so it takes the
    // previews' rule: a picture only through the service's proxy. Most rows
    // have none and never ask for the service's address.
    if (const JsonList embeds = objects(record[u"embeds"]); !embeds.isEmpty()) {
        const QString serviceBase = _context.app() ? _context.app()->services().rest().baseUrl() : QString();
        for (const Json &embed : embeds)
            column->addWidget(new LinkEmbed(_context, linkPreviewForDisplay(embed.toMap(), serviceBase), false));
    }
    if (!messagePreviewUrls(_message.content()).isEmpty())
        column->addWidget(new MessageLinkPreviews(_context, _message));
    if (const Json &library = record[u"library"]; !library.isAbsent() && !library.isNull())
        column->addWidget(new LibraryMessage(_context, _message));
    const QString authorId = _message.author().id();
    PlimorState *state = _context.app();
    // The test for an empty id matters: an author without an id would otherwise equal a session
    // without a user and pass as the viewer.
    const bool own = state && !authorId.isEmpty() && authorId == state->session().userId();
    for (const Json &attachment : objects(record[u"attachments"]))
        column->addWidget(new AttachmentView(_context, attachment.toMap(), authorId, own));
}

// Returns null for a missing or empty list, so the column gets no empty widget with its spacing.
QWidget *MessageTile::buildReactions()
{
    const Json &list = _message.record()[u"reactions"];
    if (!list.isList() || list.toList().isEmpty())
        return nullptr;
    auto *reactions = new QWidget;
    reactions->setObjectName(u"message-tile-reactions"_s);
    auto *wrap = new WrapLayout(6, 5, WrapLayout::Lines::packed, reactions);
    // 7 above, with the column's own spacing.
    wrap->setContentsMargins(0, 5, 0, 0);
    QPointer<MessageTile> self(this);
    for (const Json &entry : objects(list)) {
        const JsonMap reaction = entry.toMap();
        const QString emoji = string(reaction[u"emoji"]);
        const Json &count = reaction[u"count"];
        const bool me = reaction[u"me"].isTrue();
        // A count that is not a number shows as 0. The handler keeps the value of `me` from this
        // build: a chip with me = true sends a removal, and only a rebuild with the new record
        // turns it round.
        auto *chip =
            new ReactionChip(_context, emoji, count.isNumber() ? qint64(count.toNumber()) : 0, me, [self, emoji, me] {
                if (self)
                    self->react(emoji, me);
            });
        wrap->addWidget(chip);
    }
    return reactions;
}

std::optional<JsonMap> MessageTile::memberOf(const QString &userId) const
{
    return openServerMember(_context, userId);
}

// Opens the author's profile beside the pressed avatar or name. An author without an id has no
// profile to ask for, so the press does nothing.
void MessageTile::openProfile(QWidget *anchor)
{
    const User author = _message.author();
    if (author.id().isEmpty())
        return;
    ProfileOpening opening;
    opening.anchor = anchorRectOf(anchor);
    opening.member = memberOf(author.id());
    runInBackground(showProfile(this, &_context, author, opening), u"message author profile"_s);
}

// Sends or withdraws one reaction in the background. The chip is not changed here; the row shows
// the outcome when setMessage() brings a new record.
void MessageTile::react(QString emoji, bool remove)
{
    PlimorState *state = _context.app();
    if (!state || emoji.isEmpty())
        return;
    // A copy, so the request still concerns the message that was pressed if the row receives
    // another one meanwhile.
    const Message message = _message;
    // A chip the viewer already gave takes the reaction back.
    const QString kind = remove ? u"removeReaction"_s : u"reaction"_s;
    const ActionFactory action = [state, message, kind, emoji]() -> QCoro::Task<> {
        const MessageActions::ActionValue value(emoji);
        co_await state->messageActions().messageAction(message, kind, value);
    };
    runInBackground(perform(this, &_context, action), u"message reaction"_s);
}

PlimorMarkdown *MessageTile::markdown() const
{
    return _markdown;
}

// Tells without building a row whether it would show Markdown text. It repeats the decisions of
// build() and buildMessage(): text present, neither system message nor notice, not hidden. A
// change to one side needs the same change on the other.
bool MessageTile::showsText(const PlimorContext &context, const Message &message, bool searchResult)
{
    return !message.content().isEmpty() && string(message.record()[u"type"]) != u"system" &&
           !messageNoticeEmbed(message) && !messagePreviewHidden(context, message, searchResult);
}

// Collected anew on each call, so the region's menu and openActions() offer the same entries for
// the current message.
QList<MenuAction> MessageTile::actions()
{
    MessageActionSubject subject;
    subject.message = _message;
    subject.threadControls = _options.threadControls;
    subject.onReply = _options.onReply;
    return messageTileActions(_context, this, subject);
}

void MessageTile::openActions(std::optional<QRect> anchor)
{
    runInBackground(showMessageActions(this, &_context, actions(), _message, anchor), u"message actions"_s);
}

bool MessageTile::canOpenThread()
{
    // The qualification reaches the free function; unqualified, the name would find this member,
    // which takes no arguments.
    return plimor::canOpenThread(_context, _message, _options.threadControls);
}

QString MessageTile::threadAction() const
{
    return threadActionKey(_message);
}

bool MessageTile::eventFilter(QObject *watched, QEvent *event)
{
    // The avatar and the name open the author's profile on a left click.
    auto *opener = qobject_cast<QWidget *>(watched);
    if (opener && _profileOpeners.contains(opener)) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // Remembers where the left press began. Another button clears it and goes on to the
            // usual handling, so a right press is not swallowed here.
            _pressedOpener = mouse->button() == Qt::LeftButton ? opener : nullptr;
            if (_pressedOpener)
                return true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // A click needs press and release of the left button on the same widget, with the
            // release inside it; dragging off before letting go cancels.
            const bool click = _pressedOpener == opener && mouse->button() == Qt::LeftButton &&
                               opener->rect().contains(mouse->position().toPoint());
            // Cleared before the profile opens, so the press cannot count twice.
            _pressedOpener = nullptr;
            if (click) {
                openProfile(opener);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MessageTile::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void MessageTile::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

// Updates the frame, then shows or hides the toolbar in the framed form only. On leaving the
// toolbar is hidden, not destroyed, and serves the next hover.
void MessageTile::setHovered(bool hovered)
{
    if (_hovered == hovered)
        return;
    _hovered = hovered;
    if (_frame)
        static_cast<MessageTileFrame *>(_frame)->setHovered(hovered);
    if (_form != Form::message)
        return;
    if (hovered)
        ensureToolbar();
    else if (_toolbar)
        _toolbar->hide();
}

// Creates the toolbar at the first hover, so rows the pointer never visits carry none, and
// afterwards only shows it again. Which buttons it has is settled at creation; a rebuild is what
// makes it choose anew.
void MessageTile::ensureToolbar()
{
    if (!_toolbar) {
        auto *toolbar = new MessageTileToolbar(_context, this);
        QPointer<MessageTile> self(this);
        PlimorContext *plimor = &_context;
        toolbar->add(u"message-tile-react"_s, tileReactionGlyph, u"reaction"_s, [self, plimor](PIcon *button) {
            PlimorState *state = plimor->app();
            if (!self || !state)
                return;
            // Copied before the picker opens: the row may be rebuilt or gone by the time an emoji
            // is chosen, and the reaction must reach the message it was meant for.
            const Message message = self->_message;
            const QPointer<QWidget> from(button);
            const ActionFactory action = [from, plimor, state, message]() -> QCoro::Task<> {
                const std::optional<QString> emoji = co_await emojiPicker(from, plimor);
                // Closing the picker without a choice sends nothing.
                if (!emoji)
                    co_return;
                const MessageActions::ActionValue value(*emoji);
                co_await state->messageActions().messageAction(message, u"reaction"_s, value);
            };
            runInBackground(perform(self.get(), plimor, action), u"message reaction"_s);
        });
        // The thread button needs permission to open the thread and desktop popovers; its tooltip
        // key depends on whether the message has replies.
        if (canOpenThread() && desktopPopovers(this)) {
            toolbar->add(u"message-tile-thread"_s, tileThreadGlyph, threadAction(), [self, plimor](PIcon *) {
                if (self)
                    runInBackground(openMessageThread(self.get(), plimor, self->_message), u"message thread"_s);
            });
        }
        if (_options.onReply) {
            toolbar->add(u"message-tile-reply"_s, tileReplyGlyph, u"reply"_s, [self](PIcon *) {
                if (self && self->_options.onReply)
                    self->_options.onReply();
            });
        }
        toolbar->add(u"message-tile-more"_s, tileMoreGlyph, u"message"_s, [self](PIcon *button) {
            if (!self)
                return;
            // With desktop popovers the menu hangs from the pressed button; otherwise no anchor is
            // given and showMessageActions() uses its default.
            std::optional<QRect> anchor;
            if (desktopPopovers(self))
                anchor = anchorRectOf(button).toAlignedRect();
            self->openActions(anchor);
        });
        _toolbar = toolbar;
    }
    // The toolbar is outside the layout, so it is sized and placed by hand before it is shown,
    // then raised above the content.
    _toolbar->adjustSize();
    placeToolbar();
    _toolbar->show();
    _toolbar->raise();
}

// Straddles the frame's top edge at the right, clamped to the tile. In a tile 600 wide a toolbar
// of 120 starts at 600 - 120 - 8 = 472; its 4-pixel shadow margin puts the visible strip 12 pixels
// from the edge, matching the row's right margin. A grouped row has its frame at 0, so the clamp
// keeps the toolbar at 0.
void MessageTile::placeToolbar()
{
    if (!_toolbar)
        return;
    const QSize size = _toolbar->sizeHint();
    const int frameTop = _options.grouped ? 0 : topGap;
    const int y = std::max(0, frameTop - size.height() / 2);
    _toolbar->setGeometry(std::max(0, width() - size.width() - 8), y, size.width(), size.height());
}

void MessageTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout moves the toolbar, so it has to follow the tile's width here.
    placeToolbar();
}

// Runs at each showing, for instance when the row returns to view; the flags in startMotion() keep
// the motions from repeating.
void MessageTile::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    startMotion();
}

MotionVeil *MessageTile::motionVeil() const
{
    return _veil;
}

// Starts the pulse and the entrance, each at most once in the tile's life. Both may run together
// and share one veil.
void MessageTile::startMotion()
{
    if (_form != Form::message || !_content)
        return;
    const bool pulse = _mentioned && !_pulsed;
    const bool entrance = _animateEntrance && !_entrancePlayed;
    // Marked as played before the durations are known, so a row first shown with motion switched
    // off does not catch up later.
    _pulsed = _pulsed || _mentioned;
    _entrancePlayed = _entrancePlayed || _animateEntrance;
    const int pulseMs = pulse ? PMotion::msOf(_context, tilePulseMs) : 0;
    const int entranceMs = entrance ? PMotion::msOf(_context) : 0;
    if (pulseMs <= 0 && entranceMs <= 0)
        return;
    // The veil and its clocks exist only while the row moves.
    if (!_veil) {
        // A veil, not an opacity effect: the row holds avatars.
        _veil = new MotionVeil(this);
        _veil->setGeometry(rect());
        _veil->show();
    }
    _veil->raise();
    // Runs at the end of either motion; the veil stays until the longer one is done.
    const auto finished = [this] {
        if (pulseRunning() || entranceRunning())
            return;
        delete _veil;
    };
    if (pulseMs > 0) {
        if (!_pulse) {
            _pulse = new QVariantAnimation(this);
            _pulse->setStartValue(0.0);
            _pulse->setEndValue(1.0);
            _context.followTickers(_pulse);
            connect(_pulse, &QVariantAnimation::valueChanged, this, [this] { applyMotion(); });
            connect(_pulse, &QVariantAnimation::finished, this, finished);
        }
        _pulse->setDuration(pulseMs);
        _pulse->start();
    }
    if (entranceMs > 0) {
        if (!_entrance) {
            _entrance = new QVariantAnimation(this);
            _entrance->setStartValue(0.0);
            _entrance->setEndValue(1.0);
            _entrance->setEasingCurve(QEasingCurve::OutCubic);
            _context.followTickers(_entrance);
            connect(_entrance, &QVariantAnimation::valueChanged, this, [this] { applyMotion(); });
            connect(_entrance, &QVariantAnimation::finished, this, finished);
        }
        _entrance->setDuration(entranceMs);
        _entrance->start();
    }
    // Applied at once, so an entering row starts out covered and lowered instead of appearing in
    // place first.
    applyMotion();
}

// Draws one step from whichever motions are running. Their opacities multiply: with the pulse at
// 0.72 and the entrance at 0.5 the row shows at 0.36, so the veil covers 0.64.
void MessageTile::applyMotion()
{
    if (!_veil || !_content)
        return;
    qreal opacity = 1;
    int rise = 0;
    if (pulseRunning())
        opacity *= pulseOpacityAt(_pulse->currentValue().toReal());
    if (entranceRunning()) {
        const qreal t = _entrance->currentValue().toReal();
        opacity *= t;
        // From 6 pixels at t = 0 over 3 at t = 0.5 to 0 at t = 1; the last step therefore leaves
        // the row at its resting place.
        rise = qRound((1 - t) * tileEntranceRise);
    }
    // What shows through is the list's page under the row's own frame.
    QColor behind = _context.theme().scaffoldBackground;
    // The mention tint is nearly transparent, so it is blended over the page colour first;
    // otherwise the veil would not match the row's background. _frame is only ever set to a
    // MessageTileFrame, which the cast relies on.
    if (auto *frame = static_cast<MessageTileFrame *>(_frame); frame && frame->background().alpha() > 0)
        behind = alphaBlend(frame->background(), behind);
    _veil->setGeometry(rect());
    _veil->cover(behind, 1 - opacity);
    // The rise moves the row inside its own box, so the list's layout never
    // sees the row change height.
    _content->move(_content->x(), _outer->contentsMargins().top() + rise);
}

} // namespace plimor

#include "moc_message_tile.cpp"
