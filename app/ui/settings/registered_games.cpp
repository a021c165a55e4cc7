/*
 * Shows the games a user has registered by hand, as a grid of cards or a list of rows, below a
 * card with the activity switch and the add button. The settings state owns the games; the page
 * watches its revision number, and refresh() compares keys to redo only the parts that differ. The
 * tile menus, the switch and the add button send their changes to that state and do not edit the
 * page themselves. placeTiles() matches tiles to games by id and hands them to the grid or the
 * list, and the chosen view is stored as a preference for the next time the page is built.
 */
#include "ui/settings/registered_games.h"

#include "core/rules/game_placeholder.h"
#include "data/preferences/preference_store.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t gameCoverMarkGlyph = 59675;
constexpr char32_t gameAddGlyph = 59715;
constexpr char32_t gameMoreGlyph = 59705;
constexpr char32_t gameRemoveGlyph = 59737;
constexpr char32_t gameCardsGlyph = 59743;
constexpr char32_t gameListGlyph = 59680;
constexpr int gameGap = 12;
constexpr int gameMenuWidth = 220;
const QString gameViewPreference = u"registered-games-view"_s;

// Mixes each channel in a straight line, alpha included: 0 gives `from`, 1 gives `to`, and red
// going from 0.2 to 0.6 at 0.5 gives 0.4. `t` is not clamped, so callers keep it within 0 and 1.
QColor blendColour(QColor from, QColor to, qreal t)
{
    return QColor::fromRgbF(
        from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
        from.blueF() + (to.blueF() - from.blueF()) * t, from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

// The height of one line of a style at the user's text size.
qreal gameLineHeight(const PlimorContext &context, const PTextStyle &style)
{
    // A font sized in points reports a pixel size of -1, and then its metrics give the height.
    // Otherwise 14 pixels make 19.6, rounded up to 20 so that the line is not cut.
    return std::ceil(context.font(style).pixelSize() > 0 ? context.font(style).pixelSize() * 1.4
                                                         : QFontMetricsF(context.font(style)).height());
}

// With nobody signed in `teen` is false and the setting alone decides. menuEntries() offers
// sharing only while this holds.
bool gameMayBeShared(PlimorState *state)
{
    if (!state)
        return false;
    const bool teen = state->session().user() && state->session().user()->teen();
    return !teen && state->settings().settings()[u"activity_enabled"].isTrue();
}

} // namespace

// ---- The cover --------------------------------------------------------------

GameCover::GameCover(PlimorContext &context, QString name, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _name(std::move(name))
{
    setObjectName(u"game-cover"_s);
    // Art made from the name, which the tile beside it already says.
    setAccessibleName(QString());
    // Clicks pass through to the tile, so a right click on the art opens the tile's menu as well.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GameCover::paint(QPainter &painter, const QRectF &box, const PlimorContext &context, const QString &name)
{
    // Accent, tint and gradient direction all come from this one number. A hash of 7 is odd and
    // takes the first accent, 7 % 5 = 2 gives t = 0.14 + 0.05 = 0.19, and 7 % 3 = 1 starts the
    // gradient at the top left.
    const int hash = gamePlaceholderHash(name);
    const QColor accent = QColor::fromRgba(hash % 2 ? 0xFFF3C969 : 0xFFEFFF91);
    const qreal t = 0.14 + 0.025 * (hash % 5);
    const QPointF start = hash % 3 == 0 ? box.topRight() : box.topLeft();
    QLinearGradient gradient(start, box.bottomRight());
    gradient.setColorAt(0, QColor::fromRgba(0xFF10152B));
    gradient.setColorAt(1, blendColour(QColor::fromRgba(0xFF1A2241), accent, t));
    // The painter belongs to the caller, so the clip, font and pen set below are undone by the
    // restore() at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    painter.setClipPath(clip);
    painter.fillRect(box, gradient);

    // The 28 pixel cover of a list row falls under this limit and gets the small letters and mark.
    const bool compact = box.width() <= 32;
    QFont face = context.font(context.theme().text.headlineSmall.withWeight(600));
    face.setPixelSize(compact ? 10 : 30);
    painter.setFont(face);
    painter.setPen(accent);
    painter.drawText(box, Qt::AlignCenter, gamePlaceholderInitials(name));

    const qreal markSize = compact ? 8 : 18;
    const qreal inset = compact ? 1 : 8;
    // Placed from the lower right corner inwards: in a 28 pixel box at 0 the small mark starts at
    // 28 - 1 - 8 = 19 and ends at 27, one pixel short of the edge.
    const QRectF mark(box.right() - inset - markSize, box.bottom() - inset - markSize, markSize, markSize);
    paintGlyph(painter, mark, PGlyph::line(gameCoverMarkGlyph), markSize, accent);
    painter.restore();
}

void GameCover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), _context, _name);
}

// ---- A tile -----------------------------------------------------------------

GameTile::GameTile(PlimorContext &context, InstalledGame game, bool card, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _game(std::move(game)),
      _card(card)
{
    setObjectName(u"game-tile-"_s + _game.id);
    setProperty("gameName", _game.name);
    setAttribute(Qt::WA_Hover);
    const PlimorTheme &theme = context.theme();
    QPointer<GameTile> self(this);
    auto *actions = new PIcon(context, PGlyph::line(gameMoreGlyph), u"gamesActions"_s, [self] {
        if (self)
            self->openMenu();
    });
    actions->setObjectName(u"game-actions"_s);
    // Kept because openMenu() anchors the menu to this button when no pointer position is given.
    _actions = actions;
    auto *cover = new GameCover(context, _game.name);
    const PTextStyle muted = theme.text.bodySmall.withColor(context.colors().onSurfaceVariant);
    if (card) {
        // Two lines at most, the second cut with an ellipsis: a label held
        // to two lines' height cut a longer name through its letters.
        _cardName = new ClampedText(_game.name, context.font(theme.text.labelLarge), context.colors().onSurface, 2);
        _cardName->setObjectName(u"game-name"_s);
        // The ignored width keeps a long name from widening its card; the height then follows the
        // width, as the name may wrap to a second line.
        QSizePolicy namePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        namePolicy.setHeightForWidth(true);
        _cardName->setSizePolicy(namePolicy);
        auto *caption = new ElidedLine(context.t(u"manualGame"_s), context.font(muted), muted.color);
        caption->setObjectName(u"game-caption"_s);
        cover->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The cover takes the height that the caption row leaves, so the card height set by
        // GameGrid decides how tall the art is.
        layout::Column{layout::Expanded{cover},
                       layout::Row{layout::Expanded{layout::Column{_cardName, caption}.spacing(0).emerge()},
                                   layout::Aligned{actions, Qt::AlignTop}}
                           .spacing(4)
                           .padding(QMargins(8, 8, 4, 8))}
            .attachTo(this);
    } else {
        cover->setFixedSize(28, 28);
        const PTextStyle body = theme.text.bodyMedium;
        _rowName = new ElidedLine(_game.name, context.font(body), context.colors().onSurface);
        _rowName->setObjectName(u"game-name"_s);
        auto *caption = new ElidedLine(context.t(u"manualGame"_s), context.font(muted), muted.color);
        caption->setObjectName(u"game-caption"_s);
        layout::Row{cover, layout::Expanded{_rowName, 3}, layout::Expanded{caption, 1}, actions}
            .spacing(8)
            .padding(QMargins(8, 0, 8, 0))
            .attachTo(this);
        setMinimumHeight(context.mobile() ? 48 : 44);
    }
    // setHovered() replaces these bounds at each run. The running value lands in `_hover`, from
    // which paintEvent() mixes its colours.
    _fade.setStartValue(0.0);
    _fade.setEndValue(1.0);
    connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _hover = value.toReal();
        update();
    });
}

void GameTile::setGame(const InstalledGame &game)
{
    _game = game;
}

// These are ids and not labels: runMenu() derives icon, text and object name from them and gets
// the tapped one back as the menu's result. They are read at each opening, so a changed activity
// setting counts from the next menu on.
QStringList GameTile::menuEntries() const
{
    if (gameMayBeShared(_context.app()))
        return {u"share"_s, u"remove"_s};
    return {u"remove"_s};
}

// A right click gives an anchor without size at the pointer, the actions button gives its own
// rectangle in global coordinates. runMenu() is told which of the two it was, as the placement
// differs.
void GameTile::openMenu(std::optional<QPointF> pointer)
{
    const QRectF anchor = pointer ? QRectF(*pointer, QSizeF(0, 0))
                                  : QRectF(_actions->mapToGlobal(QPointF(0, 0)), QSizeF(_actions->size()));
    runInBackground(runMenu(anchor, pointer.has_value()), u"game menu"_s);
}

// Shows the entries as a popover or as a sheet, waits, then acts on the answer. Both forms return
// the entry's id in a QVariant, and an invalid one counts as no choice, so the code after them
// need not know which was shown.
QCoro::Task<> GameTile::runMenu(QRectF anchor, bool atPointer)
{
    PlimorContext *plimor = &_context;
    QPointer<GameTile> self(this);
    const QStringList entries = menuEntries();
    QVariant chosen;
    if (desktopPopovers(this)) {
        const MenuBuilder builder = [plimor, entries]() -> QWidget * {
            QList<QWidget *> rows;
            for (const QString &entry : entries) {
                // The tap handler goes into the options before the item exists, so it holds a
                // shared slot that is filled once the item is made. The QPointer inside turns null
                // if the item is destroyed.
                auto guard = std::make_shared<QPointer<PMenuItem>>();
                PMenuItem::Options options;
                options.icon = PGlyph::line(entry == u"share" ? gameCoverMarkGlyph : gameRemoveGlyph);
                // The handler closes the route itself, so that it can pass the entry along as the
                // result.
                options.closeOnTap = false;
                options.onTap = [guard, entry] {
                    if (AnchoredMenuRoute *route = *guard ? AnchoredMenuRoute::of(guard->data()) : nullptr)
                        route->close(entry);
                };
                auto *item = new PMenuItem(*plimor, plimor->t(entry == u"share" ? u"playActivity"_s : u"remove"_s),
                                           std::move(options));
                item->setObjectName(u"game-menu-"_s + entry);
                *guard = item;
                rows.append(item);
            }
            auto *panel = new PMenuPanel(*plimor, rows, gameMenuWidth);
            panel->setObjectName(u"game-menu"_s);
            return panel;
        };
        AnchoredMenuOptions options;
        options.placement = atPointer ? PMenuPlacement::cursor : PMenuPlacement::below;
        options.alignEnd = true;
        chosen = co_await showAnchoredMenu(anchor, builder, QPointer<QWidget>(this), plimor, options);
    } else {
        const MobileSheetBuilder builder = [entries](PlimorContext &context, QScrollArea *) -> QWidget * {
            auto *list = new QWidget;
            auto *column = new QVBoxLayout(list);
            column->setContentsMargins(8, 0, 8, 8);
            for (const QString &entry : entries) {
                auto guard = std::make_shared<QPointer<PMenuItem>>();
                PMenuItem::Options options;
                options.icon = PGlyph::line(entry == u"share" ? gameCoverMarkGlyph : gameRemoveGlyph);
                options.closeOnTap = false;
                options.onTap = [guard, entry] {
                    // Climbs from the tapped item to the sheet that holds it. If the item is gone
                    // the loop never starts, and with no sheet above it nothing is closed.
                    for (QWidget *up = guard->data(); up; up = up->parentWidget())
                        if (auto *route = qobject_cast<MobileSheetRoute *>(up)) {
                            route->close(entry);
                            return;
                        }
                };
                auto *item = new PMenuItem(context, context.t(entry == u"share" ? u"playActivity"_s : u"remove"_s),
                                           std::move(options));
                item->setObjectName(u"game-menu-"_s + entry);
                *guard = item;
                column->addWidget(item);
            }
            column->addStretch(1);
            // Two rows: the sheet is as short as they are.
            fitSheetToContent(list);
            return list;
        };
        chosen =
            co_await showMobileSheet(QPointer<QWidget>(this), plimor, builder, _game.name, MobileSheetRoute::minSize);
    }
    // placeTiles() can delete this tile while its menu is open, so `self` is tested before a
    // member is read again. `plimor` was copied to a local for the same reason.
    if (!self || !chosen.isValid())
        co_return;
    PlimorState *state = plimor->app();
    if (!state)
        co_return;
    // Copied because removing the game changes the list this tile was made from, and the tile can
    // go while the removal is still running.
    const InstalledGame game = self->_game;
    if (chosen.toString() == u"share") {
        state->settings().shareGameActivity(game);
    } else if (chosen.toString() == u"remove") {
        const ActionFactory action = [state, id = game.id]() -> QCoro::Task<> {
            co_await state->settings().removeManualGame(id);
        };
        co_await perform(self.data(), plimor, action);
    }
}

// A repeated call with the same state is ignored, so it cannot restart a fade that is under way.
void GameTile::setHovered(bool hovered)
{
    if (_hovered == hovered)
        return;
    _hovered = hovered;
    _fade.stop();
    const int duration = PMotion::msOf(_context, 120);
    // Without a duration there is no animation to deliver values, so the end value is set here and
    // the repaint asked for directly.
    if (duration <= 0) {
        _hover = hovered ? 1 : 0;
        update();
        return;
    }
    _fade.setDuration(duration);
    // Starts from the current mix and not from 0 or 1: a pointer that leaves when `_hover` is 0.4
    // fades from 0.4 back to 0 without a jump.
    _fade.setStartValue(_hover);
    _fade.setEndValue(hovered ? 1.0 : 0.0);
    _fade.start();
}

void GameTile::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void GameTile::leaveEvent(QEvent *event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void GameTile::mousePressEvent(QMouseEvent *event)
{
    // Only the right button is taken here. Other presses go to QWidget, which ignores them and so
    // lets them reach the parent.
    if (event->button() == Qt::RightButton) {
        openMenu(event->globalPosition());
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void GameTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const PlimorSurfaces &surfaces = _context.surfaces();
    const QColor fill = blendColour(surfaces.card, surfaces.highest, _hover);
    const QColor border = blendColour(surfaces.outlineVariant, _context.colors().primary, _hover);
    const qreal radius = _card ? 12 : 8;
    // A line one pixel wide is centred on its path, so the inset of half a pixel keeps the whole
    // border inside the widget and sharp.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
}

// ---- The grid ---------------------------------------------------------------

GameGrid::GameGrid(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"games-grid"_s);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets a layout ask heightForWidth(), as the number of rows depends on how many columns fit.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Takes the tiles in display order. Those missing from the new list are merely forgotten here;
// placeTiles() is what deletes them.
void GameGrid::setTiles(QList<GameTile *> tiles)
{
    _tiles.clear();
    for (GameTile *tile : tiles) {
        tile->setParent(this);
        // Qt hides a widget when its parent changes, so the tile has to be shown again.
        tile->show();
        _tiles.append(tile);
    }
    updateGeometry();
    // A new set of tiles need not change the grid's size, so no resize event can be counted on to
    // arrange them.
    place();
}

int GameGrid::columns() const
{
    return registeredGameColumns(width(), _context.mobile());
}

// Adds up a cover of three by four, two name lines, the 8 + 8 of vertical padding around the
// caption row in GameTile, and the caption line. With four columns in 624 a card is (624 - 36) / 4
// = 147 wide; lines of 20 and 17 then give 196 + 40 + 16 + 17 = 269. Both name lines are reserved
// even for a short name, which keeps the rows even. A changed padding in GameTile has to be
// carried over here.
int GameGrid::cardHeight(int width) const
{
    const int k = registeredGameColumns(width, _context.mobile());
    const qreal cardWidth = (width - (k - 1) * gameGap) / qreal(k);
    const PlimorTheme &theme = _context.theme();
    return int(std::ceil(cardWidth * 4 / 3 + 2 * gameLineHeight(_context, theme.text.labelLarge) + 16 +
                         gameLineHeight(_context, theme.text.bodySmall)));
}

int GameGrid::heightForWidth(int width) const
{
    const int k = registeredGameColumns(width, _context.mobile());
    // Rounds up: 7 tiles in 3 columns make (7 + 2) / 3 = 3 rows with two gaps. No tiles make no
    // rows, which is handled apart because the gaps would otherwise come to -12.
    const int rows = int((_tiles.size() + k - 1) / k);
    return rows == 0 ? 0 : rows * cardHeight(width) + (rows - 1) * gameGap;
}

QSize GameGrid::sizeHint() const
{
    // Before the first layout the width can be tiny or arbitrary, so the hint is worked out for at
    // least 600.
    const int width = std::max(this->width(), 600);
    return {width, heightForWidth(width)};
}

void GameGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void GameGrid::place()
{
    // Not every layout asks a widget its height for its width: the rows the
    // cards take are held as the least height too.
    const int needed = heightForWidth(width());
    // Set only when it differs, as a new minimum makes the parent lay out again, which can lead
    // back here through resizeEvent().
    if (minimumHeight() != needed)
        setMinimumHeight(needed);
    const int k = columns();
    // Kept as a fraction, with each position rounded on its own, so the errors do not add up:
    // three columns in 500 are 158.67 wide and start at 0, 170.67 and 341.33, rounded to 0, 171
    // and 341.
    const qreal cardWidth = (width() - (k - 1) * gameGap) / qreal(k);
    const int height = cardHeight(width());
    int index = 0;
    for (const QPointer<GameTile> &tile : _tiles) {
        // `index` counts only the tiles that still exist, so one deleted meanwhile leaves no hole
        // in the grid.
        if (!tile)
            continue;
        const int row = index / k;
        const int column = index % k;
        tile->setGeometry(QRectF(column * (cardWidth + gameGap), row * (height + gameGap), cardWidth, height).toRect());
        ++index;
    }
}

// ---- The page ---------------------------------------------------------------

RegisteredGames::RegisteredGames(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"RegisteredGames"_s);
    setFocusPolicy(Qt::ClickFocus);
    PlimorState *state = context.app();
    // Read once, when the page is built; later choices live in `_view`. A preference that was
    // never stored leaves an empty text, which view() takes as cards.
    if (state && state->services().preferences)
        _storedView = state->services().preferences->text(gameViewPreference).value_or(QString());
    const PlimorTheme &theme = context.theme();
    QPointer<RegisteredGames> self(this);

    QLabel *intro =
        plainLabel(context, context.t(u"gamesManualMobile"_s), theme.text.bodyMedium, context.colors().onSurface);
    intro->setWordWrap(true);
    // Left empty here: refresh() fills it, and can swap the switch without touching the rest of
    // the card.
    _toggleHolder = new QWidget;
    auto *toggleColumn = new QVBoxLayout(_toggleHolder);
    toggleColumn->setContentsMargins(0, 0, 0, 0);
    auto *add = new PButton(
        context, u"addGame"_s,
        [self] {
            if (self)
                runInBackground(self->addGame(), u"add game"_s);
        },
        PGlyph::line(gameAddGlyph));
    add->setObjectName(u"games-add"_s);
    auto *card = new Panel(
        context, layout::Column{intro, _toggleHolder, layout::Row{add, layout::Stretch{}}}.spacing(12).emerge());
    card->setObjectName(u"games-card"_s);

    _empty = new EmptyState(context, u"gamesEmpty"_s, u"emptyBody"_s, nullptr, false, u"empty-inbox"_s, u"thinking"_s);
    _empty->setObjectName(u"games-empty"_s);
    _toggleHolder->setObjectName(u"games-activity-holder"_s);
    _viewRow = new QWidget;
    _viewRow->setObjectName(u"games-view-row"_s);
    auto *viewLayout = new QHBoxLayout(_viewRow);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    viewLayout->setSpacing(4);
    _grid = new GameGrid(context);
    _list = new QWidget;
    _list->setObjectName(u"games-list"_s);
    auto *listColumn = new QVBoxLayout(_list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(8);

    PageFrame::Options options;
    // The grid and the list are both part of the page for good, and placeTiles() shows at most one
    // of them.
    options.children = {card, _empty, _viewRow, _grid, _list};
    options.maxWidth = maxWidth;
    layout::Column{new PageFrame(context, u"registeredGames"_s, options)}.attachTo(this);

    _context.watch(
        this,
        [this] {
            PlimorState *app = _context.app();
            return app ? app->settings().settingsRevision() : 0;
        },
        [this] { refresh(); });
    // Fills the page for the first time. A further call with nothing changed does no harm, since
    // the keys in refresh() then match.
    refresh();
}

// A choice made on this page wins over the stored one. Any text other than "list" means cards, so
// an unknown stored value still gives a usable view.
QString RegisteredGames::view() const
{
    return _view.value_or(_storedView) == u"list" ? u"list"_s : u"cards"_s;
}

void RegisteredGames::setView(const QString &view)
{
    // Set before the preference is written, so the page changes at once and does not wait for the
    // store.
    _view = view;
    if (PlimorState *state = _context.app(); state && state->services().preferences)
        runInBackground(state->services().preferences->setText(gameViewPreference, view), u"games view"_s);
    // A key starts with the view's name and so is never empty; clearing the stored one makes the
    // refresh below place the tiles again.
    _shownKey.clear();
    refresh();
}

// Runs at each new settings revision, including those that have nothing to do with games. The
// switch, the view buttons and the tiles therefore each compare what is shown with what is due,
// and stay untouched when the two agree.
void RegisteredGames::refresh()
{
    PlimorState *state = _context.app();
    const bool teen = state && state->session().user() && state->session().user()->teen();
    const bool activity = state && state->settings().settings()[u"activity_enabled"].isTrue();
    const QList<InstalledGame> games = state ? state->settings().registeredGames() : QList<InstalledGame>();

    // The switch: only for someone who is no teen (nobody signed in sees it).
    const QString toggleKey = teen ? u"teen"_s : (activity ? u"on"_s : u"off"_s);
    // What the holder shows is remembered as a property on it: "teen" for no switch, otherwise
    // "on" or "off". At the first call the property is unset and reads as empty, so the switch
    // gets built.
    if (_toggleHolder->property("shown").toString() != toggleKey) {
        _toggleHolder->setProperty("shown", toggleKey);
        // takeAt() hands over the layout item alone, so widget and item are freed separately. The
        // widget waits for the event loop, as this refresh can stem from a tap on that very
        // switch.
        while (QLayoutItem *item = _toggleHolder->layout()->takeAt(0)) {
            if (QWidget *old = item->widget())
                old->deleteLater();
            delete item;
        }
        if (!teen) {
            PlimorContext *plimor = &_context;
            QPointer<RegisteredGames> self(this);
            auto *toggle = new ToggleRow(
                _context, u"activityToggle"_s, activity, true,
                [plimor, self](bool value) {
                    PlimorState *app = plimor->app();
                    if (!app || !self)
                        return;
                    const JsonMap patch{{u"activity_enabled"_s, value}};
                    const ActionFactory action = [app, patch]() -> QCoro::Task<> {
                        co_await app->settings().updateSettings(patch);
                    };
                    runInBackground(perform(self.data(), plimor, action), u"activity switch"_s);
                },
                u"activityPrivacy"_s);
            toggle->setObjectName(u"games-activity"_s);
            _toggleHolder->layout()->addWidget(toggle);
        }
    }

    QStringList ids;
    // The name is part of the key because a renamed game needs a new tile, and a new order changes
    // the key too. The control characters between the parts keep "ab" with "c" apart from "a" with
    // "bc".
    for (const InstalledGame &game : games)
        ids.append(game.id + u'\x1f' + game.name);
    const QString key = view() + u'\x1e' + ids.join(u'\x1e');
    _empty->setVisible(games.isEmpty());
    const bool cards = view() == u"cards";
    if (_viewRow->property("shown").toString() != view()) {
        _viewRow->setProperty("shown", view());
        placeViewButtons(cards);
    }
    if (key == _shownKey)
        return;
    _shownKey = key;
    placeTiles();
}

// Both buttons are made anew, because the accent is given to PIcon when it is constructed. The old
// ones go through deleteLater(), since the tap that led here came from one of them when the view
// was switched.
void RegisteredGames::placeViewButtons(bool cards)
{
    auto *row = static_cast<QHBoxLayout *>(_viewRow->layout());
    while (QLayoutItem *item = row->takeAt(0)) {
        if (QWidget *old = item->widget())
            old->deleteLater();
        delete item;
    }
    QPointer<RegisteredGames> self(this);
    row->addStretch(1);
    for (const auto &[view, glyph, tooltip] : {std::tuple(u"cards"_s, gameCardsGlyph, u"gamesViewCards"_s),
                                               std::tuple(u"list"_s, gameListGlyph, u"gamesViewList"_s)}) {
        // True for exactly one button: in the list view `cards` is false, and so is the comparison
        // for the list button, which makes the two equal.
        const bool chosen = (view == u"cards") == cards;
        // The current view's button is drawn with the accent.
        auto *button = new PIcon(
            _context, PGlyph::line(glyph), tooltip,
            [self, view = view] {
                if (self)
                    self->setView(view);
            },
            chosen);
        button->setObjectName(u"games-view-"_s + view);
        button->setProperty("selected", chosen);
        button->setCheckable(true);
        button->setChecked(chosen);
        row->addWidget(button);
    }
}

void RegisteredGames::placeTiles()
{
    PlimorState *state = _context.app();
    const QList<InstalledGame> games = state ? state->settings().registeredGames() : QList<InstalledGame>();
    const bool cards = view() == u"cards";
    // Tiles are kept by id while their form stays: a game added or removed
    // touches its own tile only.
    QHash<QString, GameTile *> kept;
    QList<GameTile *> ordered;
    for (const InstalledGame &game : games) {
        // take() also removes the tile from `_tiles`, so whatever is left after the loop belongs
        // to games that are gone. An unknown id gives null, and a tile is made below.
        GameTile *tile = _tiles.take(game.id);
        // The form and the name are both fixed in the tile's constructor, so a change of either
        // calls for a new tile.
        if (tile && (tile->card() != cards || tile->game().name != game.name)) {
            tile->hide();
            tile->deleteLater();
            tile = nullptr;
        }
        if (!tile)
            tile = new GameTile(_context, game, cards);
        kept.insert(game.id, tile);
        ordered.append(tile);
    }
    for (GameTile *gone : std::as_const(_tiles)) {
        gone->hide();
        gone->deleteLater();
    }
    _tiles = kept;
    // Without games both stay hidden, and the empty state that refresh() shows stands in their
    // place.
    _grid->setVisible(cards && !ordered.isEmpty());
    _list->setVisible(!cards && !ordered.isEmpty());
    if (cards) {
        _grid->setTiles(ordered);
    } else {
        auto *column = static_cast<QVBoxLayout *>(_list->layout());
        // Deleting a layout item leaves its widget alone, so the kept tiles survive this and are
        // added again in their new order.
        while (column->count() > 0)
            delete column->takeAt(0);
        for (GameTile *tile : ordered) {
            // The parent comes before show(), as a widget without one would open as a window of
            // its own.
            tile->setParent(_list);
            column->addWidget(tile);
            tile->show();
        }
        // Makes the grid forget its tiles, which also brings its least height back to 0.
        _grid->setTiles({});
    }
}

// The prompt and the saving form one action for perform(). The action holds a guarded pointer to
// the page, because the prompt can stay open for as long as the user likes.
QCoro::Task<> RegisteredGames::addGame()
{
    PlimorContext *plimor = &_context;
    QPointer<RegisteredGames> self(this);
    const ActionFactory action = [plimor, self]() -> QCoro::Task<> {
        const std::optional<QString> name = co_await prompt(self.data(), plimor, u"gameName"_s);
        // The page takes the keys again (Escape leaves the settings).
        if (self)
            self->setFocus(Qt::OtherFocusReason);
        PlimorState *state = plimor->app();
        // No name means that the prompt gave no answer. The page and the state are checked again
        // because either may have gone during the wait. Trimming serves only this test for a blank
        // name; the text is passed on as it was typed.
        if (!name || !self || !state || name->trimmed().isEmpty())
            co_return;
        co_await state->settings().addManualGame(*name);
    };
    co_await perform(this, plimor, action);
}

} // namespace plimor
