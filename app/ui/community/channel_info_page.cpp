/*
 * Builds the information page of the open channel: a header with actions and a row of tabs, above
 * a body showing members, media, pins, topics, links or files. A change in the watched state or a
 * tab press leads to rebuild(), which makes the header anew and leaves the body to rebuildBody(),
 * where it is replaced only for another tab, channel or language. The member and attachment bodies
 * watch the state themselves, while pins are requested from the service and a generation counter
 * drops late replies. The free functions do the grouping and filtering.
 */
#include "ui/community/channel_info_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "core/models/user.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/chat/message_actions.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/chat/attachments/attachment_view.h"
#include "ui/chat/message_tile.h"
#include "ui/community/channel_rename.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/members/guild_member_directory.h"
#include "ui/members/guild_member_row.h"
#include "ui/settings/notification_preferences.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t infoBackGlyph = 59650;
constexpr char32_t infoSearchGlyph = 59719;
constexpr char32_t infoNotificationsGlyph = 59653;
constexpr char32_t infoEditGlyph = 59721;
constexpr char32_t infoVoiceGlyph = 59736;
constexpr char32_t infoTextGlyph = 59681;
constexpr char32_t infoLinkGlyph = 59694;
// A mask with a single bit set (1 << 13). It decides whether the header gets its edit button.
constexpr std::int64_t manageChannelsBit = 8192;
constexpr qreal infoHeaderIconSize = 42;
constexpr int infoInset = 16;
constexpr int infoEmptyMargin = 24;
constexpr int infoMediaMaxCell = 160;
constexpr int infoMediaGap = 6;
constexpr qreal infoMediaRadius = 10;
constexpr int infoTabBarWidth = 36;
constexpr int infoTabBarHeight = 2;
constexpr int infoTabPadX = 12;
constexpr int infoTabPadY = 10;

// Wraps content in a frameless scroll area, which becomes its owner. The content is resized with
// the viewport, so a vertical one gets the width of the page and has to report its height for that
// width.
QScrollArea *infoScroll(QWidget *content, Qt::Orientation orientation = Qt::Vertical)
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    if (orientation == Qt::Vertical) {
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        // A bar would cover the tabs: the row scrolls by wheel and keeps
        // the selected tab in view.
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

// A rebuild may run inside a handler of one of the old widgets (a tab that
// selects itself), so the old ones leave at once and go later.
void replaceBody(QVBoxLayout *column, QPointer<QWidget> &body, QWidget *next)
{
    retireWidget(body);
    body = next;
    column->addWidget(next, 1);
}

// One tab of the row: its label, and under the selected one a short bar.
class InfoTab : public PControl {
public:
    // The key serves twice, as the translation key of the label and as the end of the object name.
    // The label is translated once, here, so another language needs new tabs, which the page's
    // rebuild makes.
    InfoTab(PlimorContext &context, QString key, bool selected, Action onPressed)
        : PControl(context, std::move(onPressed), nullptr),
          _label(context.t(key)),
          _selected(selected)
    {
        setObjectName(u"channel-tab-"_s + key);
        setAccessibleName(_label);
        setCursor(Qt::PointingHandCursor);
        setCheckable(true);
        setChecked(selected);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Width is the wider of label and bar plus padding on both sides: a label 20 pixels wide gives
    // max(20, 36) + 24 = 60. The height keeps room for the bar whether or not the tab is selected,
    // so selecting one doesn't shift the row.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(labelFont());
        const int width = std::max(metrics.horizontalAdvance(_label), infoTabBarWidth) + 2 * infoTabPadX;
        return {width, metrics.height() + 2 * infoTabPadY + infoTabBarHeight};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &colours = context().colors();
        const QColor ink = _selected ? colours.primary : colours.onSurfaceVariant;
        painter.setFont(labelFont());
        painter.setPen(ink);
        // Takes 2 + 5 = 7 pixels off the bottom. The bar starts at that same height and ends 5
        // pixels above the edge, so text and bar don't overlap.
        const QRect text = rect().adjusted(0, 0, 0, -infoTabBarHeight - infoTabPadY / 2);
        painter.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, _label);
        if (_selected) {
            const QRectF bar((width() - infoTabBarWidth) / 2.0, height() - infoTabBarHeight - infoTabPadY / 2.0,
                             infoTabBarWidth, infoTabBarHeight);
            painter.fillRect(bar, colours.primary);
        }
        paintFocusRing(painter, this, QRectF(rect()).adjusted(1, 1, -1, -1), 8, context());
    }

private:
    QFont labelFont() const
    {
        PTextStyle style = context().theme().text.labelLarge;
        return context().font(style);
    }

    QString _label;
    bool _selected;
};

// Square cells at most `infoMediaMaxCell` wide, as many to a line as fit.
// A cell of the media grid: the square behind a picture narrower or shorter
// than it, with rounded corners. The picture inside rounds its own corners,
// so nothing renders the cell again whenever a part of it repaints, as a
// clipping effect over the cell would.
class MediaCell : public QWidget {
public:
    // Takes over the content by adding it to the layout. Centring leaves the content at its own
    // size where it is smaller than the square, and the fill shows around it.
    MediaCell(QColor fill, QWidget *content) : _fill(fill)
    {
        setObjectName(u"channel-media-cell"_s);
        auto *centre = new QVBoxLayout(this);
        centre->setContentsMargins(0, 0, 0, 0);
        centre->addWidget(content, 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_fill);
        painter.drawRoundedRect(QRectF(rect()), infoMediaRadius, infoMediaRadius);
    }

private:
    QColor _fill;
};

class MediaGrid : public QWidget {
public:
    // The cells come without a parent and are adopted here, so they are destroyed with the grid.
    // The grid has no layout: resizeEvent() places them.
    explicit MediaGrid(QList<QWidget *> cells) : _cells(std::move(cells))
    {
        setObjectName(u"channel-media-grid"_s);
        for (QWidget *cell : std::as_const(_cells))
            cell->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // For a widget without a layout QScrollArea looks at this flag before it asks for
        // heightForWidth(). Without it the grid would get no more than the viewport's height and
        // lower rows couldn't be scrolled to.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // The line count is rounded up, and gaps count only between lines. Seven cells at width 480
    // make 3 columns with a side of 145, so (7 + 2) / 3 = 3 lines and 32 + 3 * 145 + 2 * 6 = 479
    // pixels. An empty grid comes to the two insets, 32.
    int heightForWidth(int width) const override
    {
        const auto [columns, side] = measure(width);
        const int rows = (int(_cells.size()) + columns - 1) / columns;
        return 2 * infoInset + rows * side + std::max(0, rows - 1) * infoMediaGap;
    }
    QSize sizeHint() const override { return {infoMediaMaxCell * 3, heightForWidth(infoMediaMaxCell * 3)}; }

protected:
    // Uses the same measure() as heightForWidth(), so the cells fill just the height that was
    // asked for. At width 480, cell 4 falls in row 1, column 1, and both its x and y are 16 + 145
    // + 6 = 167.
    void resizeEvent(QResizeEvent *) override
    {
        const auto [columns, side] = measure(width());
        for (int i = 0; i < _cells.size(); ++i) {
            const int row = i / columns;
            const int column = i % columns;
            _cells[i]->setGeometry(infoInset + column * (side + infoMediaGap), infoInset + row * (side + infoMediaGap),
                                   side, side);
        }
    }

private:
    // Finds the fewest columns whose cells stay within the greatest width, by rounding (inner + 6)
    // / 166 up. An inner width of 492 gives 3 columns of exactly 160; one pixel more gives 4
    // columns of (493 - 18) / 4 = 118. The lower bounds of 1 keep the divisions by columns valid
    // and the side positive, even before the grid has a real width.
    std::pair<int, int> measure(int width) const
    {
        const int inner = std::max(1, width - 2 * infoInset);
        const int columns = std::max(1, (inner + infoMediaGap + infoMediaMaxCell + infoMediaGap - 1) /
                                            (infoMediaMaxCell + infoMediaGap));
        const int side = std::max(1, (inner - (columns - 1) * infoMediaGap) / columns);
        return {columns, std::min(side, infoMediaMaxCell)};
    }

    QList<QWidget *> _cells;
};

// The other statuses are their own translation keys; only offline is looked up under another one.
QString groupLabelKey(const QString &status)
{
    return status == u"offline" ? u"offlineStatus"_s : status;
}

} // namespace

// The order here is the order of the tabs on screen. The same strings are what selectTab() accepts
// and what rebuildBody() compares with, so a new entry needs a branch there, or it ends up as a
// ChannelAttachments body.
const QStringList &channelInfoTabs()
{
    static const QStringList tabs{u"members"_s, u"media"_s, u"pinned"_s, u"topics"_s, u"links"_s, u"files"_s};
    return tabs;
}

// Reduces a presence to one of four values. A user without a presence, or with a status outside
// the three named ones, counts as offline, so the result always matches a group of
// channelMemberGroups().
QString channelMemberStatus(const JsonMap &presences, const QString &userId)
{
    const QString status = string(object(presences[userId])[u"status"]);
    if (status == u"online" || status == u"idle" || status == u"dnd")
        return status;
    return u"offline"_s;
}

// Groups come in a fixed order, and members keep their incoming order within each. With A idle, B
// online and C without a presence, the result is online [B], idle [A], offline [C]; the empty dnd
// group is dropped at the end. No members give an empty list, which the caller takes as the sign
// to show the empty text.
QList<ChannelMemberGroup> channelMemberGroups(const JsonList &members, const JsonMap &presences)
{
    QList<ChannelMemberGroup> groups{{u"online"_s, {}}, {u"idle"_s, {}}, {u"dnd"_s, {}}, {u"offline"_s, {}}};
    for (const Json &entry : members) {
        const JsonMap member = object(entry);
        const QString status = channelMemberStatus(presences, string(object(member[u"user"])[u"id"]));
        for (ChannelMemberGroup &group : groups)
            if (group.status == status)
                group.members.append(member);
    }
    groups.removeIf([](const ChannelMemberGroup &group) { return group.members.isEmpty(); });
    return groups;
}

// Gathers web addresses in order of first appearance. An address runs up to the next whitespace or
// angle bracket, so one written between angle brackets comes out without them. Repeats are left
// out, also across messages, and buildLinks() relies on that: it uses the address as the key of
// the row.
QStringList channelLinks(const QList<Message> &messages)
{
    static const QRegularExpression pattern(u"https?://[^\\s<>]+"_s);
    QStringList links;
    for (const Message &message : messages) {
        auto matches = pattern.globalMatch(message.content());
        while (matches.hasNext()) {
            const QString link = matches.next().captured();
            if (!links.contains(link))
                links.append(link);
        }
    }
    return links;
}

// The declared type is asked first, and the file name decides when that type is neither image nor
// video. A file named "photo.PNG" sent with a general binary type therefore still counts as media,
// while "clip.mp4" without a type doesn't, since the name pattern holds only picture endings.
bool isMediaAttachment(const JsonMap &attachment)
{
    static const QRegularExpression pictureName(u"\\.(png|jpe?g|webp|gif)$"_s,
                                                QRegularExpression::CaseInsensitiveOption);
    const QString type = string(attachment[u"content_type"]);
    if (type.startsWith(u"image/") || type.startsWith(u"video/"))
        return true;
    return pictureName.match(string(attachment[u"filename"])).hasMatch();
}

// The flag picks which side of isMediaAttachment() to return. Each attachment is on exactly one
// side, so the media and files tabs together show all of them, with none in both.
QList<JsonMap> channelAttachments(const QList<Message> &messages, bool media)
{
    QList<JsonMap> found;
    for (const Message &message : messages) {
        const Json &list = message.record()[u"attachments"];
        if (!list.asList())
            continue;
        // Anything but an object reads as an attachment with nothing known.
        for (const Json &entry : *list.asList()) {
            // An attachment with nothing known has neither type nor name, so it fails the media
            // test and ends up among the files.
            const JsonMap attachment = object(entry);
            if (isMediaAttachment(attachment) == media)
                found.append(attachment);
        }
    }
    return found;
}

InfoEmpty::InfoEmpty(PlimorContext &context, QString key, QWidget *parent) : QWidget(parent), _key(std::move(key))
{
    setObjectName(u"info-empty"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(infoEmptyMargin, infoEmptyMargin, infoEmptyMargin, infoEmptyMargin);
    // Reads the member, since the parameter has been moved from by now.
    QLabel *text =
        plainLabel(context, context.t(_key), context.theme().text.bodyMedium, context.colors().onSurfaceVariant);
    text->setObjectName(u"info-empty-text"_s);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text, 0, Qt::AlignTop);
    column->addStretch(1);
}

// Fills the body first and then registers the watch. The watch has two halves: one computes a
// value standing for all that the rows show, the other rebuilds. The page as parent of the watch
// is this widget, so both halves may use it.
ChannelMembers::ChannelMembers(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _column(new QVBoxLayout(this))
{
    setObjectName(u"channel-members"_s);
    _column->setContentsMargins(0, 0, 0, 0);
    rebuild();
    // Presences change without a revision of their own: what the rows show
    // is the selection.
    context.watch(
        this,
        [&context] {
            QStringList shown;
            if (PlimorState *state = context.app()) {
                const std::optional<Guild> &guild = state->navigation().guild();
                // With a server open the directory follows the state itself.
                if (guild)
                    return QStringList{guild->id()};
                // The revision covers changes in the member records, and the pairs after it cover
                // presences. They hold the reduced status, not the raw presence: a user going from
                // no presence to an unknown status stays offline and leaves the list as it was.
                shown.append(QString::number(state->guilds().membersRevision()));
                const JsonMap &presences = state->session().presences();
                for (const Json &entry : state->guilds().members()) {
                    const QString id = string(object(object(entry)[u"user"])[u"id"]);
                    shown.append(id + u':' + channelMemberStatus(presences, id));
                }
            }
            return shown;
        },
        [this] { rebuild(); });
}

GuildMemberDirectory *ChannelMembers::directory() const
{
    return _directory;
}

// Has two forms. With a server open it shows a directory that is kept across calls; without one it
// lists the members grouped by status, built anew each time. _groups names the groups on show and
// stays empty in the first form.
void ChannelMembers::rebuild()
{
    PlimorState *state = _context.app();
    const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
    _groups.clear();
    if (guild) {
        // One directory per server: another server starts a fresh one.
        if (!_directory || _directoryGuildId != guild->id()) {
            _directoryGuildId = guild->id();
            _directory = new GuildMemberDirectory(_context);
            replaceBody(_column, _body, _directory);
        }
        return;
    }
    // The old directory is still the body and is retired by replaceBody() below. Clearing the id
    // as well means that coming back to the same server starts a new directory.
    _directory = nullptr;
    _directoryGuildId.clear();
    const QList<ChannelMemberGroup> groups =
        state ? channelMemberGroups(state->guilds().members(), state->session().presences())
              : QList<ChannelMemberGroup>();
    if (groups.isEmpty()) {
        replaceBody(_column, _body, new InfoEmpty(_context, u"noMembers"_s));
        return;
    }
    std::vector<LazyRows::KeyedRow> rows;
    PlimorContext *plimor = &_context;
    for (const ChannelMemberGroup &group : groups) {
        _groups.append(group.status);
        const QString header =
            _context.t(groupLabelKey(group.status)) + u" — "_s + QString::number(group.members.size());
        // A row is a key and a function that makes its widget. The function holds its own copies
        // of the header and, further down, of the member, because the groups are gone once
        // rebuild() returns.
        rows.push_back({u"group-"_s + group.status, [plimor, header] {
                            QLabel *label = plainLabel(*plimor, header, plimor->theme().text.bodySmall,
                                                       plimor->colors().onSurfaceVariant);
                            label->setObjectName(u"channel-member-group"_s);
                            label->setContentsMargins(0, 12, 0, 4);
                            return static_cast<QWidget *>(label);
                        }});
        for (const Json &entry : group.members) {
            const JsonMap member = object(entry);
            const QString id = string(object(member[u"user"])[u"id"]);
            rows.push_back({u"guild-member-row-"_s + id,
                            [plimor, member] { return static_cast<QWidget *>(new GuildMemberRow(*plimor, member)); }});
        }
    }
    LazyRows::Options options;
    options.padding = QMargins(infoInset, 0, infoInset, infoInset);
    auto *list = new LazyRows(_context, options, std::move(rows));
    list->setObjectName(u"channel-members-list"_s);
    replaceBody(_column, _body, list);
}

// One class serves three tabs: the name picks links or media, and any other value means files. It
// stays the same for the widget's life, so a change of tab needs a new widget.
ChannelAttachments::ChannelAttachments(PlimorContext &context, QString tab, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _tab(std::move(tab)),
      _column(new QVBoxLayout(this))
{
    setObjectName(u"channel-attachments-"_s + _tab);
    _column->setContentsMargins(0, 0, 0, 0);
    rebuild();
    // The channel's id is watched beside the message revision, so switching channels counts as a
    // change even where the revision stays the same. Without a state the pair is an empty id and
    // 0.
    context.watch(
        this,
        [&context] {
            PlimorState *state = context.app();
            if (!state)
                return std::pair<QString, qint64>();
            const std::optional<Channel> &channel = state->navigation().channel();
            return std::pair(channel ? channel->id() : QString(), state->messageActions().messageRevision());
        },
        [this] { rebuild(); });
}

// Works on the messages the state holds at this moment and makes no request of its own. Both lists
// are cleared first, so after each call at most the one belonging to the tab is filled.
void ChannelAttachments::rebuild()
{
    PlimorState *state = _context.app();
    const QList<Message> messages = state ? state->messageActions().messages() : QList<Message>();
    _links.clear();
    _attachments.clear();
    if (_tab == u"links") {
        _links = channelLinks(messages);
        replaceBody(_column, _body, _links.isEmpty() ? new InfoEmpty(_context, u"noLinks"_s) : buildLinks());
        return;
    }
    const bool media = _tab == u"media";
    _attachments = channelAttachments(messages, media);
    if (_attachments.isEmpty()) {
        replaceBody(_column, _body, new InfoEmpty(_context, media ? u"noMedia"_s : u"noFiles"_s));
        return;
    }
    replaceBody(_column, _body, media ? buildGrid() : buildFiles());
}

QWidget *ChannelAttachments::buildLinks()
{
    std::vector<LazyRows::KeyedRow> rows;
    PlimorContext *plimor = &_context;
    for (const QString &link : std::as_const(_links)) {
        rows.push_back({u"link-"_s + link, [plimor, link] {
                            PlimorTile::Options options;
                            // The holder gives the tile the glyph's size to lay out by.
                            auto *icon = new QWidget;
                            auto *holder = new QHBoxLayout(icon);
                            holder->setContentsMargins(0, 0, 0, 0);
                            holder->addWidget(
                                new GlyphView(PGlyph::line(infoLinkGlyph), 20, plimor->colors().onSurfaceVariant));
                            options.leading = icon;
                            options.dense = true;
                            auto *tile = new PlimorTile(*plimor, link, options);
                            tile->setObjectName(u"channel-link"_s);
                            // The press handler needs the tile it belongs to, so it is set after
                            // the tile exists. It holds a guarded pointer, which turns null if the
                            // list is rebuilt and the tile destroyed.
                            QPointer<QWidget> view(tile);
                            tile->setOnPressed([plimor, view, link] {
                                PlimorState *state = plimor->app();
                                if (!state)
                                    return;
                                const ActionFactory open = [state, link]() -> QCoro::Task<> {
                                    co_await state->settings().openExternal(link);
                                };
                                runInBackground(perform(view, plimor, open), u"open link"_s);
                            });
                            return static_cast<QWidget *>(tile);
                        }});
    }
    LazyRows::Options options;
    options.padding = QMargins(infoInset, infoInset, infoInset, infoInset);
    auto *list = new LazyRows(_context, options, std::move(rows));
    list->setObjectName(u"channel-links-list"_s);
    return list;
}

// Unlike the link and file rows, the cells are all created at once, because the grid has to place
// each of them.
QWidget *ChannelAttachments::buildGrid()
{
    QList<QWidget *> cells;
    for (const JsonMap &attachment : std::as_const(_attachments)) {
        cells.append(new MediaCell(_context.colors().surfaceContainerHigh,
                                   new AttachmentView(_context, attachment, QString(), false)));
    }
    return infoScroll(new MediaGrid(cells));
}

QWidget *ChannelAttachments::buildFiles()
{
    std::vector<LazyRows::KeyedRow> rows;
    PlimorContext *plimor = &_context;
    for (qsizetype i = 0; i < _attachments.size(); ++i) {
        const JsonMap attachment = _attachments[i];
        // The position is the key, as the same file may be attached twice and an attachment may
        // come with nothing known. The attachment is copied into the function, so it doesn't
        // depend on _attachments, which the next rebuild() clears.
        rows.push_back({u"file-"_s + QString::number(i), [plimor, attachment] {
                            auto *view = new AttachmentView(*plimor, attachment, QString(), false);
                            view->setObjectName(u"channel-file"_s);
                            return static_cast<QWidget *>(view);
                        }});
    }
    LazyRows::Options options;
    options.padding = QMargins(infoInset, infoInset, infoInset, infoInset);
    auto *list = new LazyRows(_context, options, std::move(rows));
    list->setObjectName(u"channel-files-list"_s);
    return list;
}

// The first rebuild() runs before the watch is set, so the page has content at once. The tab is
// chosen before that, since the header and the body both read it.
ChannelInfoPage::ChannelInfoPage(PlimorContext &context, std::optional<Back> back, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _back(std::move(back)),
      _tab(u"members"_s),
      _column(new QVBoxLayout(this))
{
    setObjectName(u"ChannelInfoPage"_s);
    setAutoFillBackground(true);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    rebuild();
    context.watch(
        this, [this] { return shown(); }, [this] { rebuild(); });
    connect(&context, &PlimorContext::appearanceChanged, this, [this] { rebuild(); });
}

// Gathers what the header and the body depend on into one comparable value. Without a state it
// stays at its defaults. New messages or members change it too, which remakes the header, but
// rebuildBody() then finds its own keys unchanged and keeps the body.
ChannelInfoPage::Shown ChannelInfoPage::shown() const
{
    Shown now;
    PlimorState *state = _context.app();
    if (!state)
        return now;
    const std::optional<Channel> &channel = state->navigation().channel();
    now.channelId = channel ? channel->id() : QString();
    now.guilds = state->guilds().guildsRevision();
    now.members = state->guilds().membersRevision();
    now.messages = state->messageActions().messageRevision();
    now.language = state->texts().languageRevision();
    return now;
}

// An unknown name or the tab already on show changes nothing. The new tab is stored before
// rebuild(), because the tab row and the body are both made from it.
void ChannelInfoPage::selectTab(const QString &tab)
{
    if (!channelInfoTabs().contains(tab) || tab == _tab)
        return;
    _tab = tab;
    rebuild();
}

// The palette is set on each call, so a change of theme reaches the background. The header or the
// empty state, both held in _chrome, is then retired and replaced, while a body may outlive the
// call.
void ChannelInfoPage::rebuild()
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, _context.colors().surface);
    setPalette(palette);
    PlimorState *state = _context.app();
    const std::optional<Channel> channel = state ? state->navigation().channel() : std::nullopt;
    retireWidget(_chrome);
    if (!channel) {
        // With no channel left, raising the generation makes a pins request still under way count
        // as stale. The cleared keys make sure the next channel gets a new body: _tab is never
        // empty, so it can't equal the cleared _bodyTab.
        ++_generation;
        retireWidget(_body);
        _bodyChannel.clear();
        _bodyTab.clear();
        auto *empty = new EmptyState(_context, _context.t(u"emptyTitle"_s), _context.t(u"emptyBody"_s));
        empty->setObjectName(u"channel-info-empty"_s);
        _chrome = empty;
        _column->addWidget(empty, 1);
        return;
    }
    _chrome = buildChrome();
    // Goes in at index 0, since a body that was kept is still in the column and the header has to
    // stay above it.
    _column->insertWidget(0, _chrome);
    rebuildBody();
}

void ChannelInfoPage::rebuildBody()
{
    PlimorState *state = _context.app();
    const std::optional<Channel> channel = state ? state->navigation().channel() : std::nullopt;
    const QString channelId = channel ? channel->id() : QString();
    const qint64 language = state ? state->texts().languageRevision() : 0;
    // The tabs follow the state themselves; the body is made anew only for
    // another tab, channel or language, so that pins load once per showing.
    if (_body && channelId == _bodyChannel && _tab == _bodyTab && language == _bodyLanguage)
        return;
    // Raised before the new body is made, so a pins reply meant for the old one is dropped when it
    // arrives. The three keys are stored along with it and describe the body about to be built.
    ++_generation;
    _bodyChannel = channelId;
    _bodyTab = _tab;
    _bodyLanguage = language;
    QWidget *body = nullptr;
    if (_tab == u"members")
        body = new ChannelMembers(_context);
    else if (_tab == u"pinned")
        body = buildPins(channelId);
    else if (_tab == u"topics")
        body = new InfoEmpty(_context, u"noTopics"_s);
    else
        body = new ChannelAttachments(_context, _tab);
    replaceBody(_column, _body, body);
}

// Needs a state with an open channel, as both are dereferenced without a check; rebuild() calls it
// only after testing for them. The channel is copied because the handlers below use it after this
// method has returned.
QWidget *ChannelInfoPage::buildChrome()
{
    PlimorState *state = _context.app();
    const Channel channel = *state->navigation().channel();
    const ColorScheme &colours = _context.colors();
    auto *chrome = new QWidget;
    chrome->setObjectName(u"channel-info-chrome"_s);
    auto *column = new QVBoxLayout(chrome);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(8, 8, 8, 0);
    QPointer<ChannelInfoPage> self(this);
    PlimorContext *plimor = &_context;
    auto *back = new PIcon(_context, PGlyph::line(infoBackGlyph), u"back"_s, [self] {
        if (self)
            self->goBack();
    });
    back->setObjectName(u"channel-info-back"_s);
    actions->addWidget(back);
    actions->addStretch(1);
    auto *search = new PIcon(_context, PGlyph::line(infoSearchGlyph), u"search"_s, [self, plimor] {
        if (self)
            sayNotAvailableYet(self.data(), *plimor);
    });
    // The search page is not here yet.
    keepFocusOnClick(search);
    search->setObjectName(u"channel-info-search"_s);
    actions->addWidget(search);
    // Made without a handler, which follows once a guarded pointer to the button exists: the menu
    // is placed by the button's own rectangle.
    auto *notifications = new PIcon(_context, PGlyph::line(infoNotificationsGlyph), u"notifications"_s);
    notifications->setObjectName(u"channel-info-notifications"_s);
    QPointer<QWidget> bell(notifications);
    const QString channelId = channel.id();
    notifications->setOnPressed([plimor, bell, channelId] {
        if (bell)
            runInBackground(notificationPreferences(bell, plimor, channelId, false, anchorRectOf(bell)),
                            u"channel notifications"_s);
    });
    actions->addWidget(notifications);
    // The right is looked up only while the header is built. A change of it shows with the next
    // rebuild, which a new server or member revision brings about.
    if (state->guilds().can(manageChannelsBit)) {
        auto *edit = new PIcon(_context, PGlyph::line(infoEditGlyph), u"edit"_s);
        edit->setObjectName(u"channel-info-edit"_s);
        QPointer<QWidget> target(edit);
        edit->setOnPressed([plimor, target, channel] {
            if (target)
                runInBackground(renameChannel(target, plimor, channel, true), u"channel rename"_s);
        });
        actions->addWidget(edit);
    }
    column->addLayout(actions);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 8, 16, 12);
    header->setSpacing(12);
    auto *icon = new GlyphView(PGlyph::line(channel.voice() ? infoVoiceGlyph : infoTextGlyph), infoHeaderIconSize,
                               colours.primary);
    icon->setObjectName(u"channel-info-icon"_s);
    header->addWidget(icon, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    QLabel *name = plainLabel(_context, channel.name(), _context.theme().text.titleLarge, colours.onSurface);
    name->setObjectName(u"channel-info-name"_s);
    titles->addWidget(name);
    QLabel *kind = plainLabel(_context, _context.t(channel.voice() ? u"voiceChannelLabel"_s : u"textChannelLabel"_s),
                              _context.theme().text.bodySmall, colours.onSurfaceVariant);
    kind->setObjectName(u"channel-info-kind"_s);
    titles->addWidget(kind);
    header->addLayout(titles, 1);
    column->addLayout(header);

    column->addWidget(buildTabs());
    auto *divider = new QWidget;
    divider->setObjectName(u"channel-info-divider"_s);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    // A bare QWidget paints nothing but its filled background, so the line gets its colour through
    // the Window role.
    QPalette rule = divider->palette();
    rule.setColor(QPalette::Window, colours.outlineVariant);
    divider->setPalette(rule);
    column->addWidget(divider);
    return chrome;
}

QWidget *ChannelInfoPage::buildTabs()
{
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 0, 8, 0);
    line->setSpacing(0);
    QPointer<ChannelInfoPage> self(this);
    QWidget *selected = nullptr;
    for (const QString &key : channelInfoTabs()) {
        // Pressing a tab ends in rebuild(), which retires the very tab whose handler is running.
        // The handler therefore reaches the page through a guarded pointer and has its own copy of
        // the key.
        auto *tab = new InfoTab(_context, key, key == _tab, [self, key] {
            if (self)
                self->selectTab(key);
        });
        if (key == _tab)
            selected = tab;
        line->addWidget(tab);
    }
    line->addStretch(1);
    QScrollArea *scroll = infoScroll(row, Qt::Horizontal);
    scroll->setObjectName(u"channel-info-tabs"_s);
    // Measured after the tabs are in, since the row's height hint comes from them. No scroll bar
    // is ever shown, so no height is added for one.
    scroll->setFixedHeight(row->sizeHint().height());
    QPointer<QScrollArea> area(scroll);
    QPointer<QWidget> shown(selected);
    // The tabs have no positions until the layout has run, so scrolling waits for the next pass of
    // the event loop. Each rebuild makes a new row that starts at the left, and without this a
    // selected tab further right could be out of sight. As the timer's context, the scroll area
    // cancels the call if it is destroyed first.
    QTimer::singleShot(0, scroll, [area, shown] {
        if (area && shown)
            area->ensureWidgetVisible(shown, 16, 0);
    });
    return scroll;
}

// Hands a loader to AsyncContent: the loader fetches the pins and returns a function that builds
// the view. The path and the channel's id are fixed here, so the loader goes on asking for this
// channel even if another is opened meanwhile.
QWidget *ChannelInfoPage::buildPins(const QString &channelId)
{
    QPointer<ChannelInfoPage> self(this);
    PlimorContext *plimor = &_context;
    const QString path = apiPathOf(u"channels"_s, channelId, u"pins"_s);
    const AsyncContent::Loader load = [self, plimor, path, channelId]() -> QCoro::Task<AsyncContent::Loaded> {
        AsyncContent::Loaded stale;
        // What a dropped load shows: a blank widget, so that an outdated reply brings up neither
        // messages nor the empty text.
        stale.build = [] { return new QWidget; };
        PlimorState *state = plimor->app();
        if (!self || !state)
            co_return stale;
        // Each run takes a new number, so of two overlapping loads only the later one can pass the
        // test below.
        const quint64 generation = ++self->_generation;
        const QString userId = state->session().userId();
        const qint64 access = state->session().messageAccessGeneration();
        const Json reply = co_await state->services().rest().request(HttpMethod::Get, path);
        // The page may have changed while the request was waiting. The reply counts only if the
        // page still exists, no newer load or body has begun, the channel is the same, and neither
        // the user nor the access to messages has changed. The page is tested first because the
        // next terms read its fields.
        if (!self || self->_generation != generation || self->_bodyChannel != channelId ||
            state->session().userId() != userId || state->session().messageAccessGeneration() != access)
            co_return stale;
        QList<Message> messages;
        for (const Json &record : objects(reply))
            messages.append(Message(record.toMap()));
        AsyncContent::Loaded loaded;
        loaded.emptyList = messages.isEmpty();
        // Called only after the loader has finished, so it holds the messages by value. The tiles
        // are all made at once, and the stretch at the end keeps a short list at the top.
        loaded.build = [plimor, messages]() -> QWidget * {
            if (messages.isEmpty())
                return new InfoEmpty(*plimor, u"noPinned"_s);
            auto *list = new QWidget;
            list->setObjectName(u"channel-pins-list"_s);
            auto *column = new QVBoxLayout(list);
            column->setContentsMargins(infoInset, infoInset, infoInset, infoInset);
            column->setSpacing(4);
            for (const Message &message : messages)
                column->addWidget(new MessageTile(*plimor, message));
            column->addStretch(1);
            return list;
        };
        co_return loaded;
    };
    auto *loader = new AsyncContent(_context, load);
    loader->setObjectName(u"pins-"_s + channelId);
    QScrollArea *scroll = infoScroll(loader);
    scroll->setObjectName(u"channel-pins"_s);
    return scroll;
}

// Tells three cases apart. A callable _back is run, and nothing of the page is touched afterwards,
// so it may close the page. A _back that is set but empty makes the button do nothing. Without one
// the page navigates to the voice or the chat view by the kind of channel, and to chat if no
// channel is open.
void ChannelInfoPage::goBack()
{
    if (_back) {
        if (*_back)
            (*_back)();
        return;
    }
    PlimorState *state = _context.app();
    if (!state)
        return;
    const std::optional<Channel> &channel = state->navigation().channel();
    state->navigation().open(channel && channel->voice() ? u"voice"_s : u"chat"_s);
}

} // namespace plimor

#include "moc_channel_info_page.cpp"
