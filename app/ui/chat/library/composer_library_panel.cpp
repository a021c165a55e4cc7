/*
 * Builds the composer's panel for choosing emoji, GIFs, stickers and sounds, and hands the choice
 * to the caller's select callback. Tab, view, category and search text are plain fields: changing
 * one starts a new load, which fetches a page and then builds the widgets anew from those fields.
 * A generation counter, raised by each load, lets a reply that comes too late be dropped. The same
 * panel serves as a fixed desktop popup with its own surface and scrolling, or as bare content
 * inside a sheet. It can also upload a new sticker to the open server and mark items as
 * favourites.
 */
#include "ui/chat/library/composer_library_panel.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/repositories/media_library.h"
#include "state/error_texts.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/chat/audio/chat_audio.h"
#include "ui/chat/emoji_picker.h"
#include "ui/chat/library/library_parts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/spinner.h"
#include "ui/kit/theme/p_menu_colors.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t libraryPanelSearchGlyph = 59719;
constexpr char32_t libraryPanelFavoriteGlyph = 59753;
constexpr char32_t libraryPanelSendGlyph = 59720;
constexpr qreal libraryPanelRadius = 12;
constexpr int libraryPanelGap = 8;
constexpr int libraryPanelNameLimit = 32;
constexpr qreal libraryPanelEmojiSize = 26;
constexpr int libraryPanelServerEmojiSide = 32;

// The size of one tile: the width is an upper bound that buildGrid shrinks until the columns fill
// the row, while the height is used as it stands.
struct LibraryPanelCell {
    int maxWidth;
    int height;
};

// Sounds get wide, low tiles that suit a player; the other tabs share one nearly square size.
LibraryPanelCell libraryPanelCell(const QString &tab)
{
    return tab == u"sounds" ? LibraryPanelCell{420, 150} : LibraryPanelCell{200, 190};
}

// Gives the translation key of a tab. A tab not named here uses its own key as the translation
// key, so a new tab needs either a text under that key or a case here.
QString libraryTabLabel(const QString &key)
{
    if (key == u"gifs")
        return u"gif"_s;
    if (key == u"sounds")
        return u"librarySounds"_s;
    return key;
}

// Gives the translation key of a view; any key other than the two tested reads as trending.
QString libraryViewLabel(const QString &key)
{
    if (key == u"recent")
        return u"libraryRecent"_s;
    if (key == u"favorites")
        return u"libraryFavorites"_s;
    return u"libraryTrending"_s;
}

// A row that scrolls sideways when its chips do not fit.
QWidget *libraryChipRow(const QString &name, const QList<QWidget *> &chips)
{
    auto *inner = new QWidget;
    auto *row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (QWidget *chip : chips)
        row->addWidget(chip);
    row->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The panel's own surface shows through.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // setWidget switches the inner widget's background filling on, so this has to come after it;
    // set earlier, it would be undone and the row would cover the panel's surface.
    inner->setAutoFillBackground(false);
    // The row is as tall as its chips, so nothing is left to scroll vertically. The chips must
    // already be in the layout here, or the size hint would be that of an empty row.
    scroll->setFixedHeight(inner->sizeHint().height());
    return scroll;
}

} // namespace

// The options are moved into the member first and the tab is read from there, since the parameter
// is already emptied; this needs _options declared before _tab in the class.
ComposerLibraryPanel::ComposerLibraryPanel(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options)),
      _tab(_options.initialTab)
{
    setObjectName(u"composer-library"_s);
    // The wanted tab may not exist in this panel, as with sounds in a standalone one; the emoji
    // tab is in the list either way.
    if (!tabs().contains(_tab))
        _tab = u"emojis"_s;
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(12, 12, 12, 12);
    _column->setSpacing(libraryPanelGap);

    _tabs = buildTabs();
    _column->addWidget(_tabs);

    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(6);
    searchRow->addWidget(new GlyphView(PGlyph::line(libraryPanelSearchGlyph), 16, _context.colors().onSurfaceVariant));
    _search = new QLineEdit(this);
    _search->setObjectName(u"library-search"_s);
    _search->setPlaceholderText(_context.t(u"search"_s));
    _search->setAccessibleName(_context.t(u"search"_s));
    applyFieldStyle(_search, _context);
    connect(_search, &QLineEdit::textEdited, this, &ComposerLibraryPanel::searchEdited);
    searchRow->addWidget(_search, 1);
    _column->addLayout(searchRow);

    _below = new QWidget(this);
    _column->addWidget(_below, 1);
    if (!_options.scrollsWithSheet)
        setFixedSize(desktopWidth, desktopHeight);
    // Comes last because load runs at once up to its first wait and calls rebuild on the way,
    // which needs the column, the tabs and the lower part in place.
    startLoad();
}

ComposerLibraryPanel::~ComposerLibraryPanel()
{
    // Late replies of any load find the generation moved on.
    ++_generation;
    *_alive = false;
    _searchTimer.cancel();
}

QSize ComposerLibraryPanel::sizeHint() const
{
    if (!_options.scrollsWithSheet)
        return QSize(desktopWidth, desktopHeight);
    return QWidget::sizeHint();
}

// In a sheet the height follows the width, because the emoji wrap; the desktop panel has a fixed
// size, so its layout must not ask for another.
bool ComposerLibraryPanel::hasHeightForWidth() const
{
    return _options.scrollsWithSheet && QWidget::hasHeightForWidth();
}

// Only the desktop popup draws a surface; in a sheet nothing is painted, so what lies behind
// shows.
void ComposerLibraryPanel::paintEvent(QPaintEvent *)
{
    if (_options.scrollsWithSheet)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a pixel in on each side keeps the one-pixel border wholly within the widget and on
    // whole pixels.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), libraryPanelRadius, libraryPanelRadius);
    const PMenuColors colours = PMenuColors::of(_context);
    painter.fillPath(path, colours.panel);
    painter.setPen(QPen(colours.border, 1));
    painter.drawPath(path);
}

// The tabs on offer, in the order they are shown. A standalone panel has no sounds.
QStringList ComposerLibraryPanel::tabs() const
{
    QStringList keys{u"emojis"_s, u"gifs"_s, u"stickers"_s};
    if (!_options.standalone)
        keys.append(u"sounds"_s);
    return keys;
}

// The loaded items the grid may show; empty while nothing is loaded. A standalone panel leaves out
// items that carry a server's id.
JsonList ComposerLibraryPanel::items() const
{
    JsonList shown;
    if (!_page)
        return shown;
    for (const Json &entry : objects((*_page)[u"items"])) {
        if (_options.standalone && !string(entry.toMap()[u"guild_id"]).isEmpty())
            continue;
        shown.append(entry);
    }
    return shown;
}

// Whether the place the panel was opened for is still the one in use, as told by the caller;
// without such a callback it counts as so. Asked before each choice and again after waits, since
// the answer can change meanwhile.
bool ComposerLibraryPanel::current() const
{
    return _options.stillCurrent ? _options.stillCurrent() : true;
}

// Starts a load without waiting for it. Tab, view, category, search, retry and favourites all come
// through here; a finished upload awaits load itself.
void ComposerLibraryPanel::startLoad()
{
    runInBackground(load(), u"library load"_s);
}

// Clears the old page and error, shows the loading state, fetches for the fields as they are now,
// then shows the result. Loads may overlap: each takes its own generation number, and only the
// newest may write its result. If load 4 starts while 3 still waits, the reply to 3 finds the
// counter at 4 and is dropped.
QCoro::Task<> ComposerLibraryPanel::load()
{
    const quint64 generation = ++_generation;
    _loading = true;
    _error.clear();
    _page.reset();
    rebuild();

    QPointer<ComposerLibraryPanel> self(this);
    const std::shared_ptr<bool> alive = _alive;
    PlimorState *state = _context.app();
    const QString tab = _tab;
    const QString guildId = _options.guildId;
    // Tests whether this load still matters. The flag is shared and outlives the panel, so it is
    // read before anything that belongs to the panel; after a wait, no member may be touched until
    // this has returned true.
    const auto still = [self, alive, generation] { return *alive && self && self->_generation == generation; };
    try {
        JsonMap page;
        if (tab == u"emojis") {
            JsonList emojis;
            // Without an open server or app state nothing is requested: the page gets an empty
            // list, and the tab shows the fixed emoji alone.
            if (!guildId.isEmpty() && state) {
                const QString path = apiPathOf(u"guilds"_s, guildId, u"emojis"_s);
                const Json reply = co_await state->services().rest().request(HttpMethod::Get, path);
                emojis = objects(reply);
            }
            page.insert(u"items"_s, emojis);
        } else if (_options.library) {
            page = co_await _options.library->catalog(tab, _category, _searchText, _view);
        } else {
            page.insert(u"items"_s, JsonList());
        }
        if (!still())
            co_return;
        // When the caller's place has changed, the page stays empty but loading still ends, so no
        // spinner is left turning.
        if (current())
            _page = page;
    } catch (...) {
        // An outdated load must not show its error either: the newer one owns the panel's state.
        if (!still())
            co_return;
        // buildBody only looks at whether this is empty, and offers a retry button when it is not.
        _error = state ? state->errors().failureMessage(std::current_exception()) : _context.t(u"retry"_s);
    }
    _loading = false;
    rebuild();
}

// A waiting search is cancelled because the load started here already uses the newest search text.
// The category goes, as the categories come with each tab's page, and an open sticker form closes;
// view and search text carry over to the new tab.
void ComposerLibraryPanel::changeTab(const QString &key)
{
    _searchTimer.cancel();
    _tab = key;
    _category.reset();
    _creating = false;
    startLoad();
}

void ComposerLibraryPanel::setView(const QString &view)
{
    _view = view;
    startLoad();
}

void ComposerLibraryPanel::setCategory(std::optional<QString> category)
{
    _category = std::move(category);
    startLoad();
}

// Keeps the text at once but loads only after a delay, so typing does not send a request per key.
// The emoji tab goes the same way: its filter is applied when the load rebuilds the body.
void ComposerLibraryPanel::searchEdited(const QString &text)
{
    _searchText = text;
    // With an app state the timer runs on that state's clock, otherwise on the shared one.
    Clock &clock = _context.app() ? *_context.app()->services().clock : Clock::instance();
    QPointer<ComposerLibraryPanel> self(this);
    _searchTimer = clock.schedule(searchDelay, [self] {
        if (self)
            self->startLoad();
    });
}

// Hands over a whole GIF, sticker or sound; emoji go through buildEmojis instead, which fills the
// selection's text.
void ComposerLibraryPanel::pick(const JsonMap &item)
{
    if (!current() || !_options.select)
        return;
    ComposerLibrarySelection selection;
    selection.item = item;
    _options.select(selection);
}

// Opens or closes the sticker form. Only the widgets are made again; the loaded page stays, so
// closing the form shows the grid without a request.
void ComposerLibraryPanel::toggleCreate()
{
    _creating = !_creating;
    rebuild();
}

// Takes the item by value, because the tile it came from may be gone before the reply arrives. A
// failure is not caught here and goes on to the caller.
QCoro::Task<> ComposerLibraryPanel::toggleFavorite(JsonMap item)
{
    if (!current() || !_options.library)
        co_return;
    QPointer<ComposerLibraryPanel> self(this);
    // Sends the opposite of what the item said when its tile was built. The star itself changes
    // only with the reload below, once the service has answered.
    co_await _options.library->favorite(string(item[u"id"]), !item[u"favorite"].isTrue());
    if (self)
        self->startLoad();
}

// Lets the user choose an image and uploads it as a sticker under the typed name. Each wait can
// outlast the panel or the channel, so both are checked again after each one; a change during the
// upload ends it quietly by way of LibrarySessionChanged.
QCoro::Task<> ComposerLibraryPanel::create()
{
    const QString name = _nameText.trimmed();
    if (_uploading || !current() || !_options.canCreate || _options.guildId.isEmpty() || name.isEmpty())
        co_return;
    QPointer<ComposerLibraryPanel> self(this);
    PlimorContext *context = &_context;
    PlimorState *state = _context.app();
    const StickerFileChooser chooser = stickerFileChooserTestHook();
    const QString path = co_await chooser(QPointer<QWidget>(this), context);
    // An empty path means no file was chosen. Nothing has been changed up to here, so leaving
    // needs no clean-up.
    if (path.isEmpty() || !self || !current() || !state)
        co_return;
    // From here on each way out must clear this flag while the panel lives, or create would refuse
    // to run again. The rebuild gives the form a button without an action.
    _uploading = true;
    rebuild();
    const QString guildId = _options.guildId;
    const QString expectedUserId = _options.expectedUserId;
    try {
        const QFileInfo info(path);
        // Refused before a byte is read or sent.
        if (!info.isFile() || info.size() > stickerLimit)
            throw ApiErrorDisplay(context->t(u"libraryUploadHint"_s));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw ApiErrorDisplay(context->t(u"libraryUploadHint"_s));
        // One byte more than allowed is asked for, so that a file which grew after the size check
        // is noticed: a file of exactly the limit passes, while anything larger yields limit + 1
        // bytes and is refused below.
        const QByteArray bytes = file.read(stickerLimit + 1);
        if (bytes.size() > stickerLimit)
            throw ApiErrorDisplay(context->t(u"libraryUploadHint"_s));
        if (!self || !current())
            throw LibrarySessionChanged();
        JsonMap fields;
        fields.insert(u"name"_s, name);
        fields.insert(u"expected_user_id"_s, expectedUserId);
        const QString target = apiPathOf(u"guilds"_s, guildId, u"stickers"_s);
        const JsonMap reply = co_await state->services().rest().upload(target, info.fileName(), bytes, fields);
        if (!self || !current())
            throw LibrarySessionChanged();
        // An approved sticker closes the form and shows the community category. The flag is
        // cleared before load, because load rebuilds the widgets and the return skips the clean-up
        // at the end.
        if (string(reply[u"moderation"]) == u"approved") {
            _creating = false;
            _nameText.clear();
            _category = u"community"_s;
            _uploading = false;
            co_await load();
            co_return;
        }
        // Any other answer leaves the form open with its name and only tells the user about
        // moderation.
        showPToast(this, *context, context->t(u"libraryModeration"_s));
    } catch (const LibrarySessionChanged &) {
        // Another account or channel now: nothing to tell, nothing to load.
    } catch (...) {
        if (self)
            showPToast(self, *context, context->t(u"libraryUploadHint"_s), std::nullopt, true);
    }
    // Reached after the moderation notice and after failures. The form and the typed name are
    // kept, so the user can try again.
    if (self) {
        _uploading = false;
        rebuild();
    }
}

// Makes the tab row and everything below the search field again from the current fields. The
// search field itself is left alone, so it keeps its focus and cursor while results arrive.
void ComposerLibraryPanel::rebuild()
{
    QWidget *tabs = buildTabs();
    // The layout hands back the old item, which is ours to delete.
    delete _column->replaceWidget(_tabs, tabs);
    // Deleted later, not now: a click on a chip leads here through changeTab and load, so the
    // clicked chip may still be handling its event.
    _tabs->deleteLater();
    // Out of the layout but still a child of the panel, the old row would stay drawn over the new
    // one until it is deleted.
    _tabs->hide();
    _tabs = tabs;

    auto *below = new QWidget(this);
    auto *column = new QVBoxLayout(below);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(libraryPanelGap);
    if (QWidget *chips = buildChips())
        column->addWidget(chips);
    column->addWidget(buildBody(), 1);
    delete _column->replaceWidget(_below, below);
    _below->hide();
    _below->deleteLater();
    _below = below;
    _column->setStretchFactor(_below, 1);
    // A layout shows new children only on the next turn of the event loop;
    // the panel is whole at once.
    if (isVisible()) {
        _tabs->show();
        _below->show();
    }
}

// The chosen tab is marked as the chips are made, so a change of tab shows only after a rebuild.
QWidget *ComposerLibraryPanel::buildTabs()
{
    QList<QWidget *> chips;
    for (const QString &key : tabs()) {
        QPointer<ComposerLibraryPanel> self(this);
        auto *chip = new LibraryChip(_context, _context.t(libraryTabLabel(key)), key == _tab, [self, key] {
            if (self)
                self->changeTab(key);
        });
        chip->setObjectName(u"library-tab-"_s + key);
        chips.append(chip);
    }
    return libraryChipRow(u"library-tabs"_s, chips);
}

// The rows between search and body: views, categories and the button for a new sticker. Returns
// null on the emoji tab, which has none of them, so the caller must check.
QWidget *ComposerLibraryPanel::buildChips()
{
    if (_tab == u"emojis")
        return nullptr;
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QPointer<ComposerLibraryPanel> self(this);
    QList<QWidget *> views;
    for (const QString &key : {u"trending"_s, u"recent"_s, u"favorites"_s}) {
        auto *chip = new LibraryChip(_context, _context.t(libraryViewLabel(key)), key == _view, [self, key] {
            if (self)
                self->setView(key);
        });
        chip->setObjectName(u"library-view-"_s + key);
        views.append(chip);
    }
    column->addWidget(libraryChipRow(u"library-views"_s, views));

    // A missing page, or one whose categories are not a list, gives an empty list and no category
    // row. As load clears the page first, the row is gone while loading.
    const JsonList categories =
        _page ? (*_page)[u"categories"].isList() ? (*_page)[u"categories"].toList() : JsonList() : JsonList();
    if (!categories.isEmpty()) {
        QList<QWidget *> chips;
        auto *all = new LibraryChip(_context, _context.t(u"all"_s), !_category, [self] {
            if (self)
                self->setCategory(std::nullopt);
        });
        all->setObjectName(u"library-category-all"_s);
        chips.append(all);
        for (const Json &entry : categories) {
            const QString key = string(entry);
            if (key.isEmpty())
                continue;
            // Names two known categories; any other key is labelled as sounds.
            const QString label = key == u"orvane"      ? u"Orvane"_s
                                  : key == u"community" ? _context.t(u"servers"_s)
                                                        : _context.t(u"librarySounds"_s);
            auto *chip = new LibraryChip(_context, label, _category == key, [self, key] {
                if (self)
                    self->setCategory(key);
            });
            chip->setObjectName(u"library-category-"_s + key);
            chips.append(chip);
        }
        column->addWidget(libraryChipRow(u"library-categories"_s, chips));
    }
    if (_tab == u"stickers" && _options.canCreate) {
        auto *button = new PButton(
            _context, u"libraryCreate"_s,
            [self] {
                if (self)
                    self->toggleCreate();
            },
            std::nullopt, true);
        button->setObjectName(u"library-create"_s);
        auto *row = new QHBoxLayout;
        row->addWidget(button);
        row->addStretch(1);
        column->addLayout(row);
    }
    return holder;
}

// Equal stretches above and below keep the child in the middle whatever the height.
QWidget *ComposerLibraryPanel::centred(QWidget *child)
{
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    column->addWidget(child, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return holder;
}

// Picks the one thing the body shows; the order of the cases matters. An open form comes first, so
// a load finishing behind it does not take it away. Emoji come before the loading and error cases,
// so the fixed ones are there at once and stay when the server's cannot be loaded.
QWidget *ComposerLibraryPanel::buildBody()
{
    QWidget *content = nullptr;
    if (_creating && _tab == u"stickers" && _options.canCreate) {
        content = buildForm();
    } else if (_tab == u"emojis") {
        content = buildEmojis();
    } else if (_loading) {
        auto *spinner = new Spinner(_context);
        spinner->setObjectName(u"library-loading"_s);
        return centred(spinner);
    } else if (!_error.isEmpty()) {
        QPointer<ComposerLibraryPanel> self(this);
        auto *retry = new PButton(_context, u"retry"_s, [self] {
            if (self)
                self->startLoad();
        });
        retry->setObjectName(u"library-retry"_s);
        return centred(retry);
    } else if (const JsonList shown = items(); !shown.isEmpty()) {
        content = buildGrid(shown);
    } else {
        QLabel *empty = plainLabel(_context, _context.t(u"libraryEmpty"_s), _context.theme().text.bodyMedium,
                                   _context.colors().onSurfaceVariant);
        empty->setObjectName(u"library-empty"_s);
        empty->setAlignment(Qt::AlignCenter);
        return centred(empty);
    }
    // The sheet scrolls its content itself; a second scroll area inside it would compete for the
    // same drag.
    if (_options.scrollsWithSheet)
        return content;
    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"library-body"_s);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // After setWidget for the same reason as in libraryChipRow: that call turns the filling on.
    content->setAutoFillBackground(false);
    themeScrollBars(scroll, _context);
    return scroll;
}

// The fixed emoji, then the open server's own once the page is there. Both are filtered here by
// the search text; the request for them does not carry it.
QWidget *ComposerLibraryPanel::buildEmojis()
{
    auto *holder = new QWidget;
    holder->setObjectName(u"library-emojis"_s);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(libraryPanelGap);
    auto *fixed = new QWidget;
    auto *wrap = new WrapLayout(libraryPanelGap, libraryPanelGap, WrapLayout::Lines::packed, fixed);
    wrap->setContentsMargins(0, 0, 0, 0);
    QPointer<ComposerLibraryPanel> self(this);
    // Copied into each button's handler, so it holds a guarded pointer and checks the panel and
    // the channel at the time of the click.
    const auto choose = [self](const QString &text) {
        if (!self || !self->current() || !self->_options.select)
            return;
        ComposerLibrarySelection selection;
        selection.text = text;
        self->_options.select(selection);
    };
    for (const QString &emoji : fixedEmoji()) {
        // Compares with the emoji's own text, not with a name for it.
        if (!_searchText.isEmpty() && !emoji.contains(_searchText))
            continue;
        auto *button = new EmojiButton(_context, emoji, libraryPanelEmojiSize, fixed);
        button->setObjectName(u"library-emoji"_s);
        connect(button, &QAbstractButton::clicked, button, [choose, emoji] { choose(emoji); });
        wrap->addWidget(button);
    }
    column->addWidget(fixed);
    if (_page && !_options.standalone) {
        auto *server = new QWidget;
        server->setObjectName(u"library-server-emojis"_s);
        auto *serverWrap = new WrapLayout(libraryPanelGap, libraryPanelGap, WrapLayout::Lines::packed, server);
        serverWrap->setContentsMargins(0, 0, 0, 0);
        for (const Json &entry : objects((*_page)[u"items"])) {
            const JsonMap emoji = entry.toMap();
            const QString name = string(emoji[u"name"]);
            const QString id = string(emoji[u"id"]);
            // An entry without a name or id cannot be written as message text, so it is left out.
            // An empty search matches each name.
            if (name.isEmpty() || id.isEmpty() || !name.contains(_searchText, Qt::CaseInsensitive))
                continue;
            // The form that stands for a custom emoji in a message: name "wave" with id "42" gives
            // "<:wave:42>".
            const QString text = u"<:"_s + name + u":"_s + id + u">"_s;
            auto *art = new LibraryArt(
                _context, string(emoji[u"url"]), name, [choose, text] { choose(text); }, server);
            art->setObjectName(u"library-server-emoji-"_s + id);
            art->setToolTip(name);
            art->setFixedSize(libraryPanelServerEmojiSide, libraryPanelServerEmojiSide);
            serverWrap->addWidget(art);
        }
        column->addWidget(server);
    }
    column->addStretch(1);
    return holder;
}

QWidget *ComposerLibraryPanel::buildGrid(const JsonList &shown)
{
    auto *holder = new QWidget;
    holder->setObjectName(u"library-grid"_s);
    auto *grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(libraryPanelGap);
    const LibraryPanelCell cell = libraryPanelCell(_tab);
    // The width the grid gets: the panel's, less its margins and a scroll bar.
    const int available = (_options.scrollsWithSheet ? std::max(width(), 320) : desktopWidth) - 24 - 10;
    // Division rounded up: the fewest columns whose cells are no wider than the maximum. With a
    // maximum of 200 and a gap of 8, 408 available pixels give (408 + 8 + 208 - 1) / 208 = 2
    // columns of 200; at 409 it becomes 3 columns, each (409 - 16) / 3 = 131 wide.
    const int columns = std::max(1, (available + libraryPanelGap + cell.maxWidth + libraryPanelGap - 1) /
                                        (cell.maxWidth + libraryPanelGap));
    const int cellWidth = (available - (columns - 1) * libraryPanelGap) / columns;
    int index = 0;
    for (const Json &entry : shown) {
        grid->addWidget(buildTile(entry.toMap(), cellWidth, cell.height), index / columns, index % columns,
                        Qt::AlignLeft | Qt::AlignTop);
        ++index;
    }
    // A short last row starts at the left like the others.
    for (int column = 0; column < columns; ++column)
        grid->setColumnMinimumWidth(column, cellWidth);
    // An empty column after the last takes what the division left over, so the tiles stay together
    // at the left.
    grid->setColumnStretch(columns, 1);
    // The first row without tiles takes the spare height: 5 tiles in 2 columns give (5 + 1) / 2 =
    // 3, the row after rows 0 to 2.
    grid->setRowStretch(int((index + columns - 1) / columns), 1);
    return holder;
}

// One item as a card: its picture or player, its name and buttons, then an attribution if it has
// one. A picture is chosen by clicking it, a sound by its send button, which leaves the player
// free for listening.
QWidget *ComposerLibraryPanel::buildTile(const JsonMap &item, int width, int height)
{
    auto *card = new LibraryCard(_context);
    const QString id = string(item[u"id"]);
    card->setObjectName(u"library-tile-"_s + id);
    card->setFixedSize(width, height);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    QPointer<ComposerLibraryPanel> self(this);
    const QString name = libraryItemName(item);
    const bool sounds = _tab == u"sounds";
    if (sounds) {
        column->addWidget(new ChatAudio(_context, item, true), 1);
    } else {
        const bool still = _context.animationsDisabled() || item[u"external"].isTrue();
        const QString poster = string(item[u"poster_url"]);
        // The still picture replaces the moving one for external items and when animations are
        // off; without a poster the item's own address is used after all.
        const QString source = still && !poster.isEmpty() ? poster : string(item[u"url"]);
        PlimorState *state = _context.app();
        const QString url = state ? composerMediaUrl(state->services().rest(), source) : QString();
        auto *art = new LibraryArt(_context, url, name, [self, item] {
            if (self)
                self->pick(item);
        });
        art->setObjectName(u"library-item-"_s + id);
        art->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        column->addWidget(art, 1);
    }
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    QLabel *label = plainLabel(_context, name, _context.theme().text.bodySmall, _context.colors().onSurface);
    label->setObjectName(u"library-name"_s);
    // Room for two lines of the name, so a long one cannot push the picture out of the fixed-size
    // card.
    label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * 2 + 2);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    row->addWidget(label, 1);
    // External items get no star, so they cannot be marked as favourites from here.
    if (!item[u"external"].isTrue()) {
        const bool favorite = item[u"favorite"].isTrue();
        PlimorContext *context = &_context;
        auto *star = new PIcon(
            _context, favorite ? PGlyph::fill(libraryPanelFavoriteGlyph) : PGlyph::line(libraryPanelFavoriteGlyph),
            u"libraryFavorites"_s,
            [self, context, item] {
                if (self)
                    runInBackground(perform(QPointer<QWidget>(self.data()), context,
                                            [self, item]() -> QCoro::Task<> {
                                                if (self)
                                                    co_await self->toggleFavorite(item);
                                            }),
                                    u"library favourite"_s);
            },
            favorite, std::nullopt, 16);
        star->setObjectName(u"library-favorite-"_s + id);
        row->addWidget(star, 0, Qt::AlignTop);
    }
    if (sounds) {
        auto *send = new PIcon(_context, PGlyph::line(libraryPanelSendGlyph), u"send"_s, [self, item] {
            if (self)
                self->pick(item);
        });
        send->setObjectName(u"library-send-"_s + id);
        row->addWidget(send, 0, Qt::AlignTop);
    }
    column->addLayout(row);
    // Shown once, in the small type, even for external items.
    if (const QString attribution = string(item[u"attribution"]); !attribution.isEmpty()) {
        QLabel *line = plainLabel(_context, attribution, _context.theme().text.labelSmall.withSize(10),
                                  _context.colors().onSurfaceVariant);
        line->setObjectName(u"library-attribution"_s);
        line->setMaximumHeight(QFontMetrics(line->font()).lineSpacing() * 2 + 2);
        column->addWidget(line);
    }
    return card;
}

// The form for a new sticker: a name, a hint and the button that chooses and uploads the image. It
// is made anew with each rebuild, so nothing may be kept in its widgets alone.
QWidget *ComposerLibraryPanel::buildForm()
{
    auto *form = new QWidget;
    form->setObjectName(u"library-form"_s);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(libraryPanelGap);
    QLabel *caption = plainLabel(_context, _context.t(u"name"_s), _context.theme().text.labelLarge,
                                 _context.colors().onSurfaceVariant);
    column->addWidget(caption);
    // Filled from _nameText, which follows each edit below; otherwise a rebuild, such as the one
    // when an upload starts, would lose the typed name.
    _name = new QLineEdit(_nameText);
    _name->setObjectName(u"library-name-field"_s);
    _name->setMaxLength(libraryPanelNameLimit);
    _name->setAccessibleName(_context.t(u"name"_s));
    applyFieldStyle(_name, _context);
    QPointer<ComposerLibraryPanel> self(this);
    connect(_name, &QLineEdit::textEdited, this, [self](const QString &text) {
        if (self)
            self->_nameText = text;
    });
    column->addWidget(_name);
    QLabel *hint = plainLabel(_context, _context.t(u"libraryUploadHint"_s), _context.theme().text.bodySmall,
                              _context.colors().onSurfaceVariant);
    hint->setObjectName(u"library-form-hint"_s);
    hint->setMaximumHeight(QFontMetrics(hint->font()).lineSpacing() * 5 + 2);
    column->addWidget(hint);
    PlimorContext *context = &_context;
    // Stays empty during an upload, so the button then has nothing to run and cannot start a
    // second one.
    PButton::Action choose;
    if (!_uploading)
        choose = [self, context] {
            if (self)
                runInBackground(perform(QPointer<QWidget>(self.data()), context,
                                        [self]() -> QCoro::Task<> {
                                            if (self)
                                                co_await self->create();
                                        }),
                                u"library sticker"_s);
        };
    auto *button = new PButton(_context, u"ageChooseImage"_s, choose);
    button->setObjectName(u"library-choose-image"_s);
    auto *row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    return form;
}

} // namespace plimor

#include "moc_composer_library_panel.cpp"
