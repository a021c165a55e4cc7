/*
 * Finds a server by name, opens it, and sorts and pins the servers of the rail. The round rail
 * button starts openServerSearch(), which puts a ServerSearchPanel in a phone sheet or in a menu
 * beside the button. The panel keeps only the typed text and the shown ids; servers, pins and sort
 * are read from the state at each rebuild(). Sorting and pinning change the state and leave the
 * redraw to the watch on panelSelection(), while opening a server closes the holder first and then
 * goes on without the panel.
 */
#include "ui/community/server_search.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/servers/server_rail.h"
#include "state/settings/settings_state.h"
#include "ui/chat/library/library_parts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_panel_host.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/p_tip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int desktopDiameter = 32;
constexpr int phoneDiameter = 40;
constexpr qreal phoneSheetSize = 0.7;
constexpr int rowAvatar = 32;
constexpr char32_t pinnedGlyph = 59709;
constexpr char32_t pinGlyph = 59712;

// One server of the list: its picture and name; pressing it opens the
// server, its trailing button pins or unpins it.
class ServerSearchRow : public PControl {
public:
    // The picture and the name let mouse events through, so pressing them presses the row; the pin
    // doesn't, and handles its own presses. The row is made without a parent and gets one when it
    // joins the list's layout, as the pin does here.
    ServerSearchRow(PlimorContext &context, const Guild &guild, bool dense, QWidget *pin, Action onPressed)
        : PControl(context, std::move(onPressed), nullptr)
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(guild.name());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *line = new QHBoxLayout(this);
        // The phone's margins of 8 px above and below, against 4 in the dense popover, make a row
        // 8 px taller and easier to hit.
        line->setContentsMargins(8, dense ? 4 : 8, 4, dense ? 4 : 8);
        line->setSpacing(10);
        Avatar::Options picture;
        picture.name = guild.name();
        picture.imageUrl = string(guild.record()[u"icon_url"]);
        picture.size = rowAvatar;
        auto *avatar = new Avatar(context, picture);
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(avatar);
        const PlimorTheme &theme = context.theme();
        auto *name = new ElidedLine(guild.name(), context.font(theme.text.bodyMedium), context.colors().onSurface);
        name->setObjectName(u"server-search-name"_s);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(name, 1);
        line->addWidget(pin);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const PlimorTheme &theme = context().theme();
        if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme.hoverColor);
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        // The 2 px ring is centred on a path 1 px inside the row, so it covers the outer 2 px
        // without being cut off; the radius drops from 8 to 7 to follow the hover shape.
        if (hasFocus() && property("plimorKeyboardFocus").toBool()) {
            painter.setPen(QPen(theme.focusColor, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        }
    }
    void enterEvent(QEnterEvent *event) override
    {
        PControl::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        PControl::leaveEvent(event);
        update();
    }
};

// The pixmap is made in device pixels and painted in logical ones: size 18 at scale 1.25 needs
// 22.5, rounded up to 23, while the glyph is still drawn in an 18 by 18 box. Without the rounding
// up its edge could be cut off.
QIcon glyphIcon(const PGlyph &glyph, qreal size, const QColor &colour, qreal scale)
{
    QPixmap pixmap(QSize(qCeil(size * scale), qCeil(size * scale)));
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintGlyph(painter, QRectF(0, 0, size, size), glyph, size, colour);
    // Painting has to end before the icon takes the pixmap, because the painter is still active on
    // it until then.
    painter.end();
    return QIcon(pixmap);
}

// What the rows are made of: every server in rail order with its name and
// picture, the pins and the sort.
QStringList panelSelection(PlimorContext &context)
{
    // The panel watches this list, so whatever rebuild() comes to show must have its part here, or
    // a change to it won't redraw the rows. Without a state the list is empty; with one it has at
    // least the pins and the sort.
    PlimorState *state = context.app();
    if (!state)
        return {};
    QStringList parts;
    const OrderedGuilds ordered = state->rail().railGuilds();
    // The entries follow the rail's order, pinned group first, so a mere reordering gives a
    // different list too. The separator keeps the fields apart: id "1" with name "2x" can't read
    // the same as id "12" with name "x".
    for (const QList<Guild> *group : {&ordered.pinned, &ordered.unpinned})
        for (const Guild &guild : *group)
            parts << guild.id() + u'\x1f' + guild.name() + u'\x1f' + string(guild.record()[u"icon_url"]);
    parts << u"pins\x1f"_s + state->rail().pinnedGuilds().join(u',');
    parts << u"sort\x1f"_s + string(state->settings().settings()[u"guild_sort"]);
    return parts;
}

// Closes whichever menu or sheet holds `widget`.
void closeHolder(QWidget *widget)
{
    // The pointer is null when the panel is already gone, and then there is nothing to close. A
    // menu is looked for first, a sheet only when there is no menu.
    if (!widget)
        return;
    if (AnchoredMenuRoute *route = AnchoredMenuRoute::of(widget))
        route->close();
    else if (MobileSheetRoute *sheet = MobileSheetRoute::of(widget))
        sheet->close();
}

} // namespace

RailServerSearch::RailServerSearch(PlimorContext &context, QWidget *parent)
    : PControl(
          context,
          [this] { runInBackground(openServerSearch(QPointer<QWidget>(this), &this->context()), u"server search"_s); },
          parent)
{
    setObjectName(u"rail-search"_s);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    adaptiveTip(context, this, context.t(u"searchServers"_s));
    // Run once here for the first size and accessible name, so that both are set in a single
    // place.
    appearanceChanged();
}

int RailServerSearch::diameter() const
{
    return context().phoneSize(desktopDiameter, phoneDiameter);
}

QSize RailServerSearch::sizeHint() const
{
    return QSize(diameter(), diameter());
}

void RailServerSearch::appearanceChanged()
{
    setAccessibleName(context().t(u"searchServers"_s));
    // The size is fixed to the hint, which depends on whether the phone or the desktop diameter
    // applies, so it has to be set again when that changes.
    setFixedSize(sizeHint());
    update();
}

void RailServerSearch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const PlimorTheme &theme = context().theme();
    const ColorScheme &colours = context().colors();
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(underMouse() ? colours.surfaceContainerHighest : colours.surfaceContainerHigh);
    painter.drawEllipse(circle);
    if (hasFocus() && property("plimorKeyboardFocus").toBool()) {
        painter.setPen(QPen(theme.focusColor, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
    // The filled magnifying glass on the phone (the fill font's search
    // glyph); the outline one, smaller, on the desktop.
    const bool phone = context().mobile();
    const PGlyph glyph =
        phone ? PGlyph::fill(MobileSearchField::searchGlyph) : PGlyph::line(RailServerSearch::desktopGlyph);
    const qreal size = phone ? 20 : desktopGlyphSize;
    paintGlyph(painter, QRectF(rect()), glyph, size, colours.onSurface);
}

void RailServerSearch::enterEvent(QEnterEvent *event)
{
    PControl::enterEvent(event);
    update();
}

void RailServerSearch::leaveEvent(QEvent *event)
{
    PControl::leaveEvent(event);
    update();
}

QCoro::Task<> openServerSearch(QPointer<QWidget> button, PlimorContext *context)
{
    // The button is held by a guarded pointer, because this runs as a background task and the
    // button may be gone.
    if (!button || !context)
        co_return;
    // The host is looked up from the button, which sits in the page; the panel will sit in a menu
    // or sheet of its own and is simply given the result.
    QPointer<MobilePanelHost> panels(MobilePanelHost::maybeOf(button));
    // The panel closes its own holder; the holder is found from the panel.
    const auto makePanel = [context, panels](QScrollArea *controller) {
        // The close callback is needed before the panel exists, so it captures an empty shared
        // slot that is filled right after construction. The slot holds a guarded pointer, so the
        // panel, which keeps the callback, doesn't end up owning itself.
        auto holder = std::make_shared<QPointer<QWidget>>();
        auto *panel = new ServerSearchPanel(
            *context, [holder] { closeHolder(*holder); }, controller, panels);
        *holder = panel;
        return panel;
    };
    // The sheet is used only when both hold: the layout is mobile and the button's surroundings
    // don't ask for desktop popovers.
    if (!desktopPopovers(button) && context->mobile()) {
        const MobileSheetBuilder builder = [makePanel](PlimorContext &, QScrollArea *controller) -> QWidget * {
            return makePanel(controller);
        };
        co_await showMobileSheet(button, context, builder, context->t(u"searchServers"_s), phoneSheetSize);
        co_return;
    }
    const MenuBuilder builder = [context, makePanel]() -> QWidget * {
        // No controller is passed, and that is how the panel knows it is in the popover: it then
        // builds a plain field and dense rows.
        auto *panel = new PMenuPanel(*context, {makePanel(nullptr)}, ServerSearchPanel::popoverWidth);
        panel->setObjectName(u"server-search-popover"_s);
        return panel;
    };
    AnchoredMenuOptions options;
    options.placement = PMenuPlacement::right;
    co_await showAnchoredMenu(anchorRectOf(button), builder, button, context, options);
}

// `controller` is set only in a phone sheet and selects the field, the margins and the row height.
// The list gets no scroll area of its own in either case.
ServerSearchPanel::ServerSearchPanel(PlimorContext &context, std::function<void()> close, QScrollArea *controller,
                                     MobilePanelHost *panels, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _close(std::move(close)),
      _controller(controller),
      _panels(panels)
{
    setObjectName(u"server-search"_s);
    const ColorScheme &colours = context.colors();
    auto *column = new QVBoxLayout(this);
    column->setSpacing(8);
    if (controller)
        column->setContentsMargins(16, 0, 16, 24);
    else
        column->setContentsMargins(0, 0, 0, 0);
    const QString hint = context.t(u"searchServers"_s);
    QPointer<ServerSearchPanel> self(this);
    const auto changed = [self](const QString &text) {
        if (self)
            self->setText(text);
    };
    if (controller) {
        MobileSearchField::Options options;
        options.onChanged = changed;
        options.height = 44;
        auto *search = new MobileSearchField(context, hint, options);
        search->setObjectName(u"server-search-field"_s);
        _field = search->lineEdit();
        column->addWidget(search);
    } else {
        _field = new QLineEdit(this);
        _field->setObjectName(u"server-search-field"_s);
        _field->setPlaceholderText(hint);
        _field->setAccessibleName(hint);
        applyFieldStyle(_field, context);
        // Dense: the popover's field is a line, not a form's box.
        QString sheet = _field->styleSheet();
        // Both replacements need the exact padding text that applyFieldStyle writes; text that
        // isn't found is left as it is. The two paddings differ by 1 px each way, and the new ones
        // keep that step: 12 and 11 become 6 and 5, 14 and 13 become 10 and 9.
        sheet.replace(u"padding: 12px 14px"_s, u"padding: 6px 10px"_s);
        sheet.replace(u"padding: 11px 13px"_s, u"padding: 5px 9px"_s);
        _field->setStyleSheet(sheet);
        _field->addAction(glyphIcon(PGlyph::line(RailServerSearch::desktopGlyph), RailServerSearch::desktopGlyphSize,
                                    colours.onSurfaceVariant, devicePixelRatioF()),
                          QLineEdit::LeadingPosition);
        // `textEdited` reports only the user's edits, so the field being filled by setText()
        // doesn't call back into it here.
        connect(_field, &QLineEdit::textEdited, this, changed);
        column->addWidget(_field);
        // The focus waits for the next turn of the event loop, as the panel isn't in the menu yet.
        // The phone's field isn't focused here.
        QTimer::singleShot(0, _field, [field = QPointer<QLineEdit>(_field)] {
            if (field)
                field->setFocus(Qt::OtherFocusReason);
        });
    }
    _body = new QWidget(this);
    _bodyColumn = new QVBoxLayout(_body);
    _bodyColumn->setContentsMargins(0, 0, 0, 0);
    _bodyColumn->setSpacing(controller ? 4 : 2);
    column->addWidget(_body);
    if (controller)
        column->addStretch(1);
    // This watch is what redraws the rows after a sort, a pin or a change of servers, since
    // sortBy() and togglePin() don't call rebuild() themselves.
    context.watch(
        this, [self] { return self ? panelSelection(self->_context) : QStringList(); }, [this] { rebuild(); });
    rebuild();
}

void ServerSearchPanel::setText(const QString &text)
{
    // Text that came from the field is already in it and isn't written back, which would move the
    // cursor. If writing does call back into setText(), the inner call stores the text and
    // rebuilds, and the outer one then stops at the comparison below, so there is one rebuild.
    if (_field && _field->text() != text)
        _field->setText(text);
    if (_text == text)
        return;
    _text = text;
    rebuild();
}

void ServerSearchPanel::rebuild()
{
    retireChildren(_body);
    // takeAt() hands each item to its caller, so the loop has to delete it; this also frees the
    // nested layout of the sort chips. The widgets were dealt with by retireChildren.
    while (QLayoutItem *item = _bodyColumn->takeAt(0))
        delete item;
    // Cleared before the check for a state, so without one the ids are empty, in step with the
    // empty list.
    _shownIds.clear();
    PlimorState *state = _context.app();
    if (!state)
        return;
    const PlimorTheme &theme = _context.theme();
    const ColorScheme &colours = _context.colors();
    const bool dense = !_controller;
    QPointer<ServerSearchPanel> self(this);

    QFont bold = _context.font(theme.text.bodySmall);
    bold.setBold(true);
    auto *sortCaption = plainLabel(_context, _context.t(u"sortServers"_s), theme.text.bodySmall, colours.onSurface);
    sortCaption->setFont(bold);
    sortCaption->setObjectName(u"server-sort-caption"_s);
    _bodyColumn->addWidget(sortCaption);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    const QString sort = state->rail().guildSort();
    for (const auto &[value, key] :
         {std::pair(u"alphabetical"_s, u"sortAlphabetical"_s), std::pair(u"recent"_s, u"sortRecent"_s)}) {
        const QString chosen = value;
        auto *chip = new LibraryChip(_context, _context.t(key), sort == value, [self, chosen] {
            if (self)
                self->sortBy(chosen);
        });
        chip->setObjectName(u"server-sort-"_s + value);
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    _bodyColumn->addLayout(chips);

    // The pins are read once, so the count in the caption, the pin icons and the limit check below
    // agree within one rebuild.
    const QList<QString> pins = state->rail().pinnedGuilds();
    const QString pinCount =
        _context.t(u"pinnedServer"_s) + u": "_s + QString::number(pins.size()) + u'/' + QString::number(pinLimit);
    auto *pinCaption = plainLabel(_context, pinCount, theme.text.bodySmall, colours.onSurface);
    pinCaption->setFont(bold);
    pinCaption->setObjectName(u"server-pin-count"_s);
    _bodyColumn->addWidget(pinCaption);

    // Spaces at the ends and letter case don't count: " GA " becomes "ga" and finds "Saga". A
    // query of spaces alone is empty and shows all servers.
    const QString query = _text.trimmed().toLower();
    const OrderedGuilds ordered = state->rail().railGuilds();
    QList<Guild> matching;
    // Going through the pinned group first keeps the matches in rail order, so filtering leaves
    // rows out but never moves them.
    for (const QList<Guild> *group : {&ordered.pinned, &ordered.unpinned})
        for (const Guild &guild : *group)
            if (query.isEmpty() || guild.name().toLower().contains(query))
                matching << guild;
    if (matching.isEmpty()) {
        auto *none = plainLabel(_context, _context.t(u"noResults"_s), theme.text.bodyMedium, colours.onSurfaceVariant);
        none->setObjectName(u"server-search-empty"_s);
        _bodyColumn->addWidget(none);
    }
    for (const Guild &guild : std::as_const(matching)) {
        const QString id = guild.id();
        // A pinned server can be unpinned even at the limit, which is how room is made again. At
        // the limit the unpinned ones get an icon with no action and the limit's own text; below
        // it they get the toggle.
        const bool pinned = pins.contains(id);
        PIcon *pin;
        const auto toggle = [self, id] {
            if (self)
                self->togglePin(id);
        };
        // An unpinned server's outline stays an outline on the phone, where
        // the adaptive icons would fill it and draw the server pinned.
        if (pinned)
            pin = new PIcon(_context, PGlyph::fill(pinnedGlyph), u"unpinServer"_s, toggle, true);
        else if (pins.size() >= pinLimit)
            pin = new PIcon(_context, PGlyph::lineOnly(pinGlyph), u"pinLimit"_s, {});
        else
            pin = new PIcon(_context, PGlyph::lineOnly(pinGlyph), u"pinServer"_s, toggle);
        pin->setObjectName(u"server-search-pin"_s);
        auto *row = new ServerSearchRow(_context, guild, dense, pin, [self, id] {
            if (self)
                self->open(id);
        });
        row->setObjectName(u"server-search-"_s + id);
        _bodyColumn->addWidget(row);
        // Added together with the row, so _shownIds lists the servers in the order they are shown.
        _shownIds << id;
    }
    // The list may have grown or shrunk, so the layout around the panel is told to ask for its
    // size again.
    updateGeometry();
}

void ServerSearchPanel::sortBy(const QString &sort)
{
    // The action captures the context and the sort but not the panel, so it can go on after the
    // panel closes. The state is looked up when the action runs, and a missing one is thrown as an
    // error for perform() to deal with.
    PlimorContext *plimor = &_context;
    const ActionFactory action = [plimor, sort]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            throw std::runtime_error("no state");
        // The first preference is passed as empty and only the sort is given a value.
        co_await state->rail().setRailPreferences(std::nullopt, sort);
    };
    runInBackground(perform(QPointer<QWidget>(this), plimor, action), u"server sort"_s);
}

void ServerSearchPanel::togglePin(const QString &guildId)
{
    PlimorContext *plimor = &_context;
    // Built like the action in sortBy(): it holds the context and the id, not the panel, and the
    // new pin shows once the watched selection changes.
    const ActionFactory action = [plimor, guildId]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            throw std::runtime_error("no state");
        co_await state->rail().toggleGuildPin(guildId);
    };
    runInBackground(perform(QPointer<QWidget>(this), plimor, action), u"server pin"_s);
}

void ServerSearchPanel::open(const QString &guildId)
{
    // The state and the host are copied to locals before _close(), because closing may destroy the
    // panel. From there on no member may be used; the rest works on the locals alone.
    PlimorState *state = _context.app();
    QPointer<MobilePanelHost> panels = _panels;
    if (_close)
        _close();
    // Checked only after the close, so the panel goes away even when there is no state to open the
    // server with.
    if (!state)
        return;
    // A server that cannot be opened says nothing here: the panel is gone.
    const std::function<QCoro::Task<>()> opening = [state, guildId]() -> QCoro::Task<> {
        co_await state->rail().openGuildFromRail(guildId);
    };
    // The host gets the function itself and not a running task, so the opening starts under its
    // control; without a host it starts here directly.
    if (panels)
        runInBackground(panels->keepingListWhile(opening), u"server search opening"_s);
    else
        runInBackground(opening(), u"server search opening"_s);
}

} // namespace plimor

#include "moc_server_search.cpp"
