/*
 * Lists the open server's roles and edits one of them, or a new one, in a form dialog. RoleList
 * builds a row per role, and its buttons open roleDialog, which puts a RoleDialog form above
 * cancel and save buttons. Swatches and toggles write into the form's own fields, and body()
 * gathers them with the name once save is pressed. The save goes through GuildAdminApi; the reply
 * is merged into the server record held by the state, and the state is told afterwards. Button
 * callbacks hold form and dialog through QPointer, since either can be gone by the time they run.
 */
#include "ui/servers/role_dialog.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "data/repositories/guild_admin_api.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/servers/server_records.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t roleAddGlyph = 59715;
constexpr char32_t roleGlyph = 59722;
constexpr char32_t roleEditGlyph = 59709;
// The same grey as the last palette entry, "#B5C2CC", with full alpha in front.
constexpr QRgb roleGrey = 0xFFB5C2CC;
constexpr int roleDialogWidth = 500;
constexpr int roleDialogHeight = 470;
constexpr int swatchSide = 32;

// One colour of the palette: a disc, ringed while it is the role's.
class Swatch : public PControl {
public:
    // The accessible name doubles as the key by which RoleDialog::setColour finds the swatch, so
    // it must stay the exact palette text.
    Swatch(PlimorContext &context, QString colour, bool selected, Action onPressed)
        : PControl(context, std::move(onPressed), nullptr),
          _colour(std::move(colour))
    {
        setObjectName(u"swatch-"_s + _colour);
        setAccessibleName(_colour);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(swatchSide, swatchSide);
        setSelected(selected);
    }
    // The state is kept three times: in the field for painting, in the dynamic property, and in
    // the description for screen readers. The widget does not repaint on its own for any of these,
    // hence the update().
    void setSelected(bool selected)
    {
        _selected = selected;
        setProperty("selected", selected);
        setAccessibleDescription(selected ? context().t(u"selected"_s) : QString());
        update();
    }
    bool selected() const { return _selected; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(roleColour(_colour)));
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        if (_selected) {
            QPen ring(context().colors().onSurface, 3);
            painter.setPen(ring);
            painter.setBrush(Qt::NoBrush);
            // A pen is centred on its path, so a ring 3 wide needs an inset of 1.5 to stay inside
            // the widget: on 32 pixels the path is 29 across and the stroke just reaches the
            // edges.
            painter.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
        }
    }

private:
    QString _colour;
    bool _selected = false;
};

// Takes its arguments by value because a coroutine keeps only what it copied into its frame, and
// the click that started it has long returned when the dialog closes. `closed` is skipped once
// `from` is gone.
QCoro::Task<> roleDialogThen(QPointer<QWidget> from, PlimorContext *plimor, std::optional<JsonMap> role,
                             std::function<void()> closed)
{
    co_await roleDialog(from, plimor, role);
    if (from && closed)
        closed();
}

// A role's mark in the list: its colour as a disc with an outline and the
// role glyph in dark ink, so that pale colours read on the light theme too.
class RoleMark : public QWidget {
public:
    RoleMark(PlimorContext &context, QColor colour) : _context(context), _colour(colour)
    {
        setObjectName(u"role-mark"_s);
        setFixedSize(28, 28);
        // Clicks on the mark go through to the widget beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QColor colour() const { return _colour; }
    QSize sizeHint() const override { return QSize(28, 28); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(_context.colors().outline, 1));
        painter.setBrush(_colour);
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        paintGlyph(painter, QRectF(rect()), PGlyph::line(roleGlyph), 16, QColor::fromRgba(avatarInk));
    }

private:
    PlimorContext &_context;
    QColor _colour;
};

} // namespace

// For example "#F2CF66" becomes "FFF2CF66" and reads as 0xFFF2CF66, an opaque yellow. Empty text
// and text with other characters end as grey.
QRgb roleColour(const QString &text)
{
    QString hex = text;
    if (const qsizetype mark = hex.indexOf(u'#'); mark >= 0)
        hex.replace(mark, 1, u"FF"_s);
    bool read = false;
    const quint64 value = hex.toULongLong(&read, 16);
    // The upper bound refuses texts with too many digits: "#1F2CF66" turns into nine digits, which
    // a 32-bit QRgb would silently cut to another colour.
    if (hex.isEmpty() || !read || value > 0xFFFFFFFFull)
        return roleGrey;
    return QRgb(value);
}

// Reads the roles once, while it is built, and watches nothing. A saved role therefore shows only
// in a list built afterwards, for which `dialogClosed` gives the owner the moment.
RoleList::RoleList(PlimorContext &context, std::function<void()> dialogClosed, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"RoleList"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    PlimorContext *plimor = &context;
    QPointer<RoleList> self(this);
    const auto open = [self, plimor, dialogClosed](std::optional<JsonMap> role) {
        // A click handler cannot await, so the coroutine is handed over to run on its own.
        runInBackground(roleDialogThen(self.data(), plimor, role, dialogClosed), u"role dialog"_s);
    };
    auto *create = new PButton(
        context, u"newRole"_s, [open] { open(std::nullopt); }, PGlyph::line(roleAddGlyph));
    create->setObjectName(u"role-new"_s);
    column->addLayout(layout::Row{create, layout::Stretch{}}.build());
    // Without a state or an open server there are no rows, but the button for a new role is still
    // there.
    PlimorState *state = context.app();
    const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
    const JsonList roles = guild ? objects(guild->record()[u"roles"]) : JsonList();
    for (const Json &entry : roles) {
        const JsonMap role = entry.toMap();
        const QString name = string(role[u"name"]);
        auto *glyph = new RoleMark(context, QColor::fromRgba(roleColour(string(role[u"color"]))));
        auto *edit = new PIcon(context, PGlyph::line(roleEditGlyph), u"edit"_s, [open, role] { open(role); });
        edit->setObjectName(u"role-edit-"_s + string(role[u"id"]));
        PlimorTile::Options options;
        options.leading = glyph;
        options.trailing = edit;
        auto *tile = new PlimorTile(context, name, options);
        plainToolTip(tile, name);
        auto *panel = new Panel(context, tile, 6);
        panel->setObjectName(u"role-row-"_s + string(role[u"id"]));
        column->addWidget(panel);
    }
}

// Built on first use and kept for the whole run, so the returned reference stays valid. The first
// entry is the colour a new role starts with.
const QStringList &RoleDialog::palette()
{
    static const QStringList colours{u"#F2CF66"_s, u"#78D9E8"_s, u"#91E3AC"_s, u"#FFADA5"_s, u"#B5C2CC"_s};
    return colours;
}

// Reads the record into the fields first and builds the controls from those fields afterwards, so
// each control starts on the value that body() would send. A new role works on an empty record and
// so gets the defaults.
RoleDialog::RoleDialog(PlimorContext &context, std::optional<JsonMap> role, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setObjectName(u"RoleDialog"_s);
    const JsonMap record = role.value_or(JsonMap());
    if (role)
        _roleId = string(record[u"id"]);
    // Three outcomes: a new role starts with the view bit alone, a readable role keeps its stored
    // bits, and an unreadable one leaves the field empty, which setBit() and body() respect.
    _permissions = role ? Permissions::parse(record[u"permissions"]) : std::optional<std::int64_t>(Permissions::view);
    // A stored colour outside the palette stays in the field with no swatch ringed, and is sent
    // back unchanged unless a swatch is pressed.
    _colour = string(record[u"color"], palette().first());
    // The form has no control for this; it is carried along so that body() sends back what the
    // record held. A role without it counts as false.
    _hoist = record[u"hoist"].isTrue();

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(12);
    _name = new PField(context, u"name"_s, string(record[u"name"]));
    _name->setObjectName(u"role-name"_s);
    column->addWidget(_name);
    QPointer<RoleDialog> self(this);
    auto *swatches = new QWidget;
    auto *swatchRow = new QHBoxLayout(swatches);
    swatchRow->setContentsMargins(0, 0, 0, 0);
    swatchRow->setSpacing(12);
    for (const QString &colour : palette()) {
        // The texts are compared exactly, so a stored "#f2cf66" rings no swatch although it is the
        // same colour.
        auto *swatch = new Swatch(context, colour, colour == _colour, [self, colour] {
            if (self)
                self->setColour(colour);
        });
        _swatches << swatch;
        swatchRow->addWidget(swatch);
    }
    swatchRow->addStretch(1);
    column->addWidget(swatches);
    if (!_permissions) {
        QLabel *note = plainLabel(context, context.t(u"rolePermissionsUnreadable"_s), context.theme().text.bodyMedium,
                                  context.colors().error);
        note->setObjectName(u"role-permissions-unreadable"_s);
        column->addWidget(note);
    }
    for (const PermissionEntry &entry : Permissions::editorEntries()) {
        const std::int64_t bit = entry.bit;
        // With stored bits 10, the bit 8 gives 10 & 8 = 8 and its row starts on, while the bit 4
        // gives 0 and starts off. Unreadable bits start every row off.
        const bool held = _permissions && (*_permissions & bit) != 0;
        auto *row = new ToggleRow(context, entry.key, held, _permissions.has_value(), [self, bit](bool value) {
            if (self)
                self->setBit(bit, value);
        });
        row->setObjectName(u"role-bit-"_s + entry.key);
        column->addWidget(row);
    }
    column->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which switches the background fill of its widget on. With all
    // three fills off, the dialog's own surface shows behind the rows.
    content->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    // The size does not depend on the number of permission rows; what does not fit is scrolled.
    setFixedSize(roleDialogWidth, roleDialogHeight);
}

// Any text is accepted: one that matches no swatch is stored all the same and leaves every swatch
// without a ring.
void RoleDialog::setColour(const QString &colour)
{
    _colour = colour;
    for (QWidget *widget : std::as_const(_swatches)) {
        // The cast holds because the constructor puts nothing but Swatch objects into the list,
        // which is typed as QWidget since Swatch is local to this file.
        auto *swatch = static_cast<Swatch *>(widget);
        swatch->setSelected(swatch->accessibleName() == colour);
    }
}

// Changes one bit and leaves the others, also those without a row: from 10, switching 2 off gives
// 10 & ~2 = 8, and switching 4 on gives 10 | 4 = 14.
void RoleDialog::setBit(std::int64_t bit, bool held)
{
    // With unreadable bits there is nothing to change; starting from zero would make a later save
    // wipe the role's real permissions.
    if (!_permissions)
        return;
    _permissions = held ? (*_permissions | bit) : (*_permissions & ~bit);
}

// The permissions travel as decimal text, 10 as "10", so that no JSON reader that keeps numbers as
// doubles can round a 64-bit value.
JsonMap RoleDialog::body() const
{
    JsonMap body;
    body.insert(u"name"_s, _name ? _name->text() : QString());
    body.insert(u"color"_s, _colour);
    // Bits that did not read are not replaced by a guess.
    if (_permissions)
        body.insert(u"permissions"_s, QString::number(*_permissions));
    body.insert(u"hoist"_s, _hoist);
    return body;
}

QCoro::Task<> roleDialog(QPointer<QWidget> from, PlimorContext *plimor, std::optional<JsonMap> role)
{
    const auto build = [plimor, role](DialogRoute &route) -> QWidget * {
        // The route is a reference valid for this call, while the buttons use it much later, so
        // they get a guarded pointer.
        QPointer<DialogRoute> target(&route);
        auto *form = new RoleDialog(*plimor, role);
        QPointer<RoleDialog> source(form);
        auto *cancel = new PButton(
            *plimor, u"cancel"_s, [target] { target ? target->close() : void(); }, std::nullopt, true);
        cancel->setObjectName(u"role-cancel"_s);
        auto *save = new PButton(*plimor, u"save"_s);
        save->setObjectName(u"role-save"_s);
        QPointer<PButton> button(save);
        save->setOnPressedAsync([plimor, target, source, button]() -> QCoro::Task<> {
            PlimorState *state = plimor->app();
            const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
            // Without a form or an open server nothing is sent, and the dialog stays as it is.
            if (!source || !guild)
                co_return;
            const QString guildId = guild->id();
            // Form and server id are read at the press, before any waiting, so later edits or a
            // switch to another server cannot change what is sent or where.
            const JsonMap body = source->body();
            const std::optional<QString> roleId = source->roleId();
            const ActionFactory action = [plimor, target, guildId, roleId, body]() -> QCoro::Task<> {
                PlimorState *hub = plimor->app();
                if (!hub)
                    co_return;
                const JsonMap saved = co_await GuildAdminApi::saveRole(hub->services().rest(), guildId, roleId, body);
                // The state may have been shut down while the request was on its way.
                if (hub->disposed())
                    co_return;
                JsonList roles;
                // The roles are read again after the reply, so changes that arrived during the
                // request survive. The old entry with the saved id is left out: roles 1, 2, 3 with
                // 2 saved become 1, 3, 2, and a new role 4 simply follows 3.
                for (const Json &held : objects(currentGuildRecord(*hub, guildId)[u"roles"]))
                    if (string(held.toMap()[u"id"]) != string(saved[u"id"]))
                        roles.append(held);
                roles.append(saved);
                JsonMap fields;
                fields.insert(u"roles"_s, roles);
                updateGuildRecord(*hub, guildId, fields);
                // updateGuildRecord() tells nobody, so this call has to follow it.
                hub->changedInPlace();
                if (target)
                    target->close(true);
            };
            // Awaiting keeps `action` alive in this frame: a lambda coroutine reads its captures
            // from the lambda object, not from a copy of its own.
            co_await perform(button.data(), plimor, action);
        });
        return alertDialog(*plimor, plimor->t(u"roles"_s), form, {cancel, save});
    };
    co_await plimorDialog(from, plimor, build);
}

} // namespace plimor

#include "moc_role_dialog.cpp"
