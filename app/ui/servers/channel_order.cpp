/*
 * Shows a server's channels as movable rows and builds the form that creates a new one. A move, by
 * arrow or by drag, ends in order(), which changes the local list first, sends the whole order to
 * the service and writes it into the shared guild record only once the service has accepted it.
 * retake() is the way back: it reloads the list from that record after a refusal, a rename or a
 * creation. Rows carry their index in their handlers, so a change of order is followed by
 * rebuildRows(). Requests can outlast the widgets, which is why callbacks and coroutines hold
 * QPointers and copied values.
 */
#include "ui/servers/channel_order.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/repositories/guild_admin_api.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/community/channel_rename.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/servers/server_dialogs.h"
#include "ui/servers/server_records.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t orderAddGlyph = 59715;
constexpr char32_t orderHandleGlyph = 59680;
constexpr char32_t orderUpGlyph = 59664;
constexpr char32_t orderDownGlyph = 59662;
constexpr char32_t orderEditGlyph = 59709;
constexpr int channelDialogWidth = 430;

// Gives the translation key for a row's subtitle. The category test comes first, and a type that
// is neither a category nor voice() falls back to the text channel label.
QString kindLabel(const Channel &channel)
{
    if (channel.type() == u"category")
        return u"newCategory"_s;
    return channel.voice() ? u"voice"_s : u"textChannels"_s;
}

// Keeps each record as it is and takes only the sequence from the list, which is the form the
// guild record's "channels" field is written in.
JsonList mapsOf(const QList<Channel> &channels)
{
    JsonList maps;
    for (const Channel &channel : channels)
        maps.append(channel.record());
    return maps;
}

// The grip of a row: a press starts the drag at once, and the list follows
// the pointer until it is let go.
class DragHandle : public QWidget {
public:
    DragHandle(PlimorContext &context, ChannelOrder *list, int row) : _list(list), _row(row)
    {
        setObjectName(u"channel-handle-"_s + QString::number(row));
        setCursor(Qt::OpenHandCursor);
        auto *glyph = new GlyphView(PGlyph::line(orderHandleGlyph), 20, context.colors().onSurfaceVariant, this);
        // The glyph covers the handle, so it lets the mouse through: the press has to land on the
        // handle itself.
        glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout::Column{glyph}.attachTo(this);
        setFixedSize(28, 28);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton || !_list)
            return;
        _dragging = true;
        setCursor(Qt::ClosedHandCursor);
        // From here Qt sends the moves and the release to this handle even when the pointer is
        // over other rows, so one handle drives the whole drag.
        _list->beginDrag(_row);
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (_dragging && _list)
            _list->dragTo(event->globalPosition().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Another button let go during the drag does not end it; only the left one does.
        if (!_dragging || event->button() != Qt::LeftButton)
            return;
        _dragging = false;
        setCursor(Qt::OpenHandCursor);
        if (_list)
            _list->endDrag();
    }

private:
    QPointer<ChannelOrder> _list;
    int _row;
    bool _dragging = false;
};

} // namespace

// Positions are plain list indexes, counted across categories. A category A, a channel B inside it
// and a loose channel C give positions 0, 1 and 2, with the parents null, A and null when A and C
// have no parent_id.
JsonList channelOrderBody(const QList<Channel> &channels)
{
    JsonList body;
    for (qsizetype index = 0; index < channels.size(); ++index) {
        const Json parent = channels.at(index).record()[u"parent_id"];
        JsonMap entry;
        entry.insert(u"id"_s, channels.at(index).id());
        entry.insert(u"position"_s, qint64(index));
        // The key is sent even for an entry without a parent, as an explicit null.
        entry.insert(u"parent_id"_s, parent.isMissing() ? Json(nullptr) : parent);
        body.append(entry);
    }
    return body;
}

// The channels are read from _guild, not from the parameter, which has been moved from by then.
// This relies on _guild being declared before _channels, and _list before _rows.
ChannelOrder::ChannelOrder(PlimorContext &context, Guild guild, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _guild(std::move(guild)),
      _channels(_guild.channels()),
      _list(new QWidget),
      _rows(new QVBoxLayout(_list))
{
    setObjectName(u"ChannelOrder"_s);
    _list->setObjectName(u"channel-order-list"_s);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(6);
    QPointer<ChannelOrder> self(this);
    auto *channel = new PButton(
        context, u"newChannel"_s, [self] { self ? self->create(std::nullopt) : void(); }, PGlyph::line(orderAddGlyph));
    channel->setObjectName(u"order-new-channel"_s);
    auto *category = new PButton(
        context, u"newCategory"_s, [self] { self ? self->create(u"category"_s) : void(); }, std::nullopt, true);
    category->setObjectName(u"order-new-category"_s);
    layout::Column{layout::Row{channel, category, layout::Stretch{}}.spacing(8), _list}.spacing(12).attachTo(this);
    rebuildRows();
}

// Drops the local order in favour of the one in the shared record. When the record is empty or
// there is no state, the last known guild is used again, so the list goes back to what that guild
// holds.
void ChannelOrder::retake()
{
    PlimorState *state = _context.app();
    if (state) {
        const JsonMap record = currentGuildRecord(*state, _guild.id());
        if (!record.isEmpty())
            _guild = Guild(record);
    }
    _channels = _guild.channels();
    rebuildRows();
}

// Makes all rows anew instead of moving them, because the arrows and the handle of a row each keep
// the index it was built with.
void ChannelOrder::rebuildRows()
{
    for (QWidget *row : std::as_const(_rowWidgets))
        retireWidget(row);
    _rowWidgets.clear();
    QPointer<ChannelOrder> self(this);
    // An empty list gives -1, so the loop does not run.
    const int last = int(_channels.size()) - 1;
    for (int index = 0; index <= last; ++index) {
        const Channel channel = _channels.at(index);
        auto *up = new PIcon(_context, PGlyph::line(orderUpGlyph), u"previousChannel"_s, [self, index] {
            if (self)
                runInBackground(self->order(index, index - 1), u"channel order"_s);
        });
        up->setObjectName(u"channel-up-"_s + channel.id());
        // The ends cannot move outwards: with three rows, row 0 has no way up and row 2 none down.
        // order() checks the range again.
        up->setEnabled(index > 0);
        auto *down = new PIcon(_context, PGlyph::line(orderDownGlyph), u"nextChannel"_s, [self, index] {
            if (self)
                runInBackground(self->order(index, index + 1), u"channel order"_s);
        });
        down->setObjectName(u"channel-down-"_s + channel.id());
        down->setEnabled(index < last);
        // The channel is captured by value, so the handler does not depend on _channels staying as
        // it is.
        auto *edit = new PIcon(_context, PGlyph::line(orderEditGlyph), u"edit"_s, [self, channel] {
            if (self)
                self->rename(channel);
        });
        edit->setObjectName(u"channel-rename-"_s + channel.id());
        PlimorTile::Options options;
        options.subtitle = _context.t(kindLabel(channel));
        options.leading = new DragHandle(_context, this, index);
        options.trailing = layout::Row{up, down, edit}.spacing(2).emerge();
        options.dense = true;
        auto *tile = new PlimorTile(_context, channel.name(), options);
        plainToolTip(tile, channel.name());
        auto *row = new Panel(_context, tile, 4);
        row->setObjectName(u"channel-row-"_s + channel.id());
        _rowWidgets << row;
        _rows->addWidget(row);
    }
}

// Shows the move at once and saves it afterwards. Indexes outside the list and a move onto itself
// end here without a request.
QCoro::Task<> ChannelOrder::order(int from, int to)
{
    if (from < 0 || to < 0 || from >= _channels.size() || to >= _channels.size() || from == to)
        co_return;
    // Takes the entry out and inserts it at `to`: moving 0 to 2 in A, B, C, D gives B, C, A, D.
    // dragTo() counts its target the same way.
    _channels.move(from, to);
    rebuildRows();
    QPointer<ChannelOrder> self(this);
    PlimorContext *plimor = &_context;
    const QString guildId = _guild.id();
    // The request and the record update both use this snapshot, so a later move in the list cannot
    // change what this save writes.
    const QList<Channel> moved = _channels;
    const ActionFactory action = [self, plimor, guildId, moved]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return;
        try {
            co_await GuildAdminApi::orderChannels(state->services().rest(), guildId, channelOrderBody(moved));
        } catch (...) {
            // What the service refused must not stay on screen.
            if (self)
                self->retake();
            throw;
        }
        // The state may have been disposed while the request ran; the record is then left alone.
        if (state->disposed())
            co_return;
        // The guild update is given the channels alone. The list itself needs no retake here,
        // since it already shows this order.
        JsonMap fields;
        fields.insert(u"channels"_s, mapsOf(moved));
        updateGuildRecord(*state, guildId, fields);
        state->changedInPlace();
    };
    // Nothing of the widget is touched after this await, so the list may be gone by the time it
    // returns.
    co_await perform(this, plimor, action);
}

// Both marks start on the same row, so a press without a move ends as no change.
void ChannelOrder::beginDrag(int row)
{
    _dragFrom = row;
    _dragAt = row;
}

// Moves only the row widget in the layout; _channels and _rowWidgets keep their order until the
// drag ends. That is why _dragFrom still finds the dragged row on every later call.
void ChannelOrder::dragTo(QPoint global)
{
    if (_dragFrom < 0 || _rowWidgets.isEmpty())
        return;
    const int y = _list->mapFromGlobal(global).y();
    // The dragged row goes where the pointer is among the others' middles.
    int target = 0;
    for (int index = 0; index < _rowWidgets.size(); ++index) {
        // The dragged row is left out of the count, so the result is its place among the others.
        // Dragging row 0 of four to just below the middle of row 2 passes rows 1 and 2 and gives
        // target 2.
        if (index == _dragFrom)
            continue;
        const QRect box = _rowWidgets.at(index)->geometry();
        if (y > box.center().y())
            ++target;
    }
    if (target == _dragAt)
        return;
    _dragAt = target;
    QWidget *dragged = _rowWidgets.at(_dragFrom);
    // Removing the row from the layout leaves it a child of the list, so the handle in it goes on
    // receiving the mouse.
    _rows->removeWidget(dragged);
    _rows->insertWidget(target, dragged);
}

// Copies and clears the marks before acting on them, so a new drag starts clean and a release
// without a drag does nothing.
void ChannelOrder::endDrag()
{
    const int from = _dragFrom;
    const int to = _dragAt;
    _dragFrom = -1;
    _dragAt = -1;
    if (from < 0)
        return;
    if (from == to) {
        rebuildRows();
        return;
    }
    // The rows are rebuilt later: the handle being released is one of them.
    QPointer<ChannelOrder> self(this);
    // The call is queued, so order() and its rebuild run after the handle's release event has
    // returned.
    QMetaObject::invokeMethod(
        this,
        [self, from, to] {
            if (self)
                runInBackground(self->order(from, to), u"channel order"_s);
        },
        Qt::QueuedConnection);
}

void ChannelOrder::rename(const Channel &channel)
{
    runInBackground(renameThenRetake(this, &_context, channel), u"channel rename"_s);
}

// A missing type means a text channel, which is what the plain new channel button passes.
void ChannelOrder::create(std::optional<QString> type)
{
    runInBackground(createThenRetake(this, &_context, type.value_or(u"text"_s)), u"channel create"_s);
}

// The list is reread whenever the rename returns without throwing, whatever came of it. The widget
// is checked first because it may have gone during the wait.
QCoro::Task<> ChannelOrder::renameThenRetake(QPointer<ChannelOrder> self, PlimorContext *plimor, Channel channel)
{
    co_await renameChannel(self.data(), plimor, channel, true);
    if (self)
        self->retake();
}

QCoro::Task<> ChannelOrder::createThenRetake(QPointer<ChannelOrder> self, PlimorContext *plimor, QString type)
{
    // No parent is passed, so what is made from this list starts outside any category.
    co_await createChannelDialog(self.data(), plimor, std::nullopt, type);
    if (self)
        self->retake();
}

// The given type is both the preselected kind and the value sent if the user leaves the choice
// alone.
ChannelDialog::ChannelDialog(PlimorContext &context, std::optional<QString> parentId, QString type, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _parentId(std::move(parentId)),
      _type(std::move(type))
{
    setObjectName(u"ChannelDialog"_s);
    setFixedWidth(channelDialogWidth);
    _name = new PField(context, u"name"_s);
    _name->setObjectName(u"channel-dialog-name"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(_name);
    QPointer<ChannelDialog> self(this);
    // A category gets no choice of kind, so its type stays fixed. For the others, the value chosen
    // replaces _type and is what body() sends.
    if (_type != u"category") {
        const ChoiceRow::Options kinds{{u"text"_s, u"textChannels"_s},
                                       {u"voice"_s, u"voice"_s},
                                       {u"announcement"_s, u"announcements"_s},
                                       {u"forum"_s, u"forum"_s},
                                       {u"stage"_s, u"stage"_s}};
        auto *kind = new ChoiceRow(context, u"channels"_s, _type, kinds, [self](const QString &value) {
            if (self)
                self->_type = value;
        });
        kind->setObjectName(u"channel-dialog-type"_s);
        column->addWidget(kind);
    }
    auto *adult = new ToggleRow(context, u"adult"_s, false, true, [self](bool value) {
        if (self)
            self->_ageRestricted = value;
    });
    adult->setObjectName(u"channel-dialog-adult"_s);
    column->addWidget(adult);
}

// The name is trimmed before it is tested and sent: "  general " goes out as "general", while a
// name of spaces alone gives no body, and save then does nothing.
std::optional<JsonMap> ChannelDialog::body() const
{
    const QString name = _name ? _name->text().trimmed() : QString();
    if (name.isEmpty())
        return std::nullopt;
    JsonMap body;
    body.insert(u"name"_s, name);
    body.insert(u"type"_s, _type);
    body.insert(u"parent_id"_s, _parentId ? Json(*_parentId) : Json(nullptr));
    body.insert(u"age_restricted"_s, _ageRestricted);
    return body;
}

// Opens the form as a dialog and finishes when the dialog does. The request starts from the save
// button, and the dialog closes itself after a successful one.
QCoro::Task<> createChannelDialog(QPointer<QWidget> anchor, PlimorContext *context, std::optional<QString> parentId,
                                  QString type)
{
    const auto build = [context, parentId, type](DialogRoute &route) -> QWidget * {
        QPointer<DialogRoute> target(&route);
        auto *form = new ChannelDialog(*context, parentId, type);
        QPointer<ChannelDialog> source(form);
        auto *cancel = new PButton(
            *context, u"cancel"_s, [target] { target ? target->close() : void(); }, std::nullopt, true);
        cancel->setObjectName(u"channel-dialog-cancel"_s);
        auto *save = new PButton(*context, u"save"_s);
        save->setObjectName(u"channel-dialog-save"_s);
        QPointer<PButton> button(save);
        save->setOnPressedAsync([context, target, source, button]() -> QCoro::Task<> {
            if (!source || !button)
                co_return;
            // The body is read before the request starts, so the request no longer depends on the
            // form.
            const std::optional<JsonMap> body = source->body();
            PlimorState *state = context->app();
            // The server is the one open when save is pressed, and its id is then fixed, so moving
            // to another server during the request does not redirect the result.
            const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
            if (!body || !guild)
                co_return;
            const QString guildId = guild->id();
            const ActionFactory action = [context, target, guildId, body]() -> QCoro::Task<> {
                PlimorState *hub = context->app();
                if (!hub)
                    co_return;
                const JsonMap created = co_await GuildAdminApi::createChannel(hub->services().rest(), guildId, *body);
                if (hub->disposed())
                    co_return;
                const JsonMap record = currentGuildRecord(*hub, guildId);
                // The record is read after the request, so channels that arrived meanwhile are
                // kept. The new entry is added to a copy, which reaches the state only through
                // updateGuildRecord().
                JsonList channels = objects(record[u"channels"]).copy();
                // The service's event may have brought it first.
                bool known = false;
                for (const Json &channel : channels)
                    known = known || string(channel.toMap()[u"id"]) == string(created[u"id"]);
                if (!known)
                    channels.append(created);
                JsonMap fields;
                fields.insert(u"channels"_s, channels);
                updateGuildRecord(*hub, guildId, fields);
                hub->changedInPlace();
                // Reached only on success: a refused request throws before this, and the form
                // stays open with what was typed.
                if (target)
                    target->close(true);
            };
            co_await perform(button.data(), context, action);
        });
        const QString title = type == u"category" ? u"newCategory"_s : u"newChannel"_s;
        return alertDialog(*context, context->t(title), form, {cancel, save});
    };
    co_await plimorDialog(anchor, context, build);
}

} // namespace plimor

#include "moc_channel_order.cpp"
