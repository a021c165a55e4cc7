/*
 * Builds the page that lists servers the user can find and join, and keeps its widgets in step
 * with a DiscoveryPageState that holds the search text, section, category, loaded entries and
 * paging. Most user actions write a choice into that state and call runLoad; the state reports
 * back through rebuild and jumpToTop. A rebuild compares a Chrome snapshot with the last one
 * built, remakes the bar, header and slots only when it differs, then refreshes the rows and the
 * footer. Until the form is known nothing is built, so pointers such as _rows and _end are set
 * only once buildChrome has run, and stay null in the live section.
 */
#include "ui/discovery/discovery_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/preferences/preference_store.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/discovery/discovery_card.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/route_icon.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/slots/view_registry.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/text_scale.h"
#include "ui/sections/desktop_section_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t discoveryExploreGlyph = 59758;
constexpr char32_t discoverySearchGlyph = 59719;
constexpr char32_t discoveryRetryGlyph = 59745;
constexpr char32_t discoveryGridGlyph = 59743;
constexpr char32_t discoveryListGlyph = 59680;
constexpr int discoverySkeletonHeight = 200;
constexpr int discoveryListGap = 8;
constexpr int discoveryChipGap = 8;

// The thin bar under the results while a further page loads.
class DiscoveryProgress : public QWidget {
public:
    explicit DiscoveryProgress(PlimorContext &context) : _context(context)
    {
        setFixedHeight(3);
        setAccessibleName(context.t(u"loading"_s));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), _context.surfaces().highest);
        // The filled part is a fixed two fifths and does not measure progress: a bar 500 wide
        // shows 200. The multiplication comes first because 2 / 5 alone is 0 in whole numbers.
        painter.fillRect(QRect(0, 0, width() * 2 / 5, height()), _context.colors().primary);
    }

private:
    PlimorContext &_context;
};

// A row of chips that scrolls sideways when it does not fit.
QScrollArea *chipStrip(PlimorContext &context, const QList<QWidget *> &chips, int around)
{
    auto *strip = new QWidget;
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(around, around, around, around);
    row->setSpacing(discoveryChipGap);
    int height = 0;
    for (QWidget *chip : chips) {
        row->addWidget(chip);
        height = std::max(height, chip->sizeHint().height());
    }
    // Takes up the spare width, so that a few chips stay together at the leading edge instead of
    // spreading out.
    row->addStretch(1);
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    themeScrollBars(area, context);
    area->viewport()->setAutoFillBackground(false);
    strip->setAutoFillBackground(false);
    // The scroll area takes ownership of the strip, and the strip already owns the chips through
    // its layout, so retiring the returned area takes them all along.
    area->setWidget(strip);
    // A scroll area has no natural height of its own to match its chips, so it is pinned to the
    // tallest one plus the margin on both sides: chips 32 high with 8 around give 48.
    area->setFixedHeight(height + 2 * around);
    return area;
}

} // namespace

// Each limit belongs to the wider layout: 599 gives 2 columns, 600 gives 3, 999 still 3 and 1000
// gives 4. The result is at least 2, which cardWidth relies on as its divisor.
int DiscoveryPage::columnsFor(int windowWidth)
{
    if (windowWidth < 600)
        return 2;
    if (windowWidth < 1000)
        return 3;
    return 4;
}

DiscoveryPage::DiscoveryPage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"DiscoveryPage"_s);
    // The callbacks below can be called after the page is gone, so each checks this guarded
    // pointer before touching it.
    QPointer<DiscoveryPage> self(this);
    _state = std::make_unique<DiscoveryPageState>(
        context,
        [self] {
            if (self)
                self->rebuild();
        },
        [self] {
            if (self)
                self->jumpToTop();
        });

    // Made once and kept for the page's whole life. It stays hidden on the page itself until
    // searchField puts it into the bar or the header.
    _search = new QLineEdit(this);
    _search->hide();
    _search->setObjectName(u"discovery-search"_s);
    _search->setMaxLength(DiscoveryPageState::searchLimit);
    _search->setPlaceholderText(context.t(u"search"_s));
    // Named apart from the search button beside it.
    _search->setAccessibleName(context.t(u"discoverySearch"_s));
    const auto styleSearch = [this] {
        applyFieldStyle(_search, _context);
        // The dense form, which fits the section bar's row at every text
        // size: the later rules win over the field's own padding.
        _search->setStyleSheet(_search->styleSheet() +
                               u" QLineEdit { padding: 6px 12px; } QLineEdit:focus { padding: 5px 11px; }"_s);
    };
    styleSearch();
    connect(&context, &PlimorContext::appearanceChanged, _search, styleSearch);
    // Typing alone does not load: the search is submitted.
    connect(_search, &QLineEdit::textChanged, this, [this](const QString &text) { _state->search = text; });
    // Submitting starts over from the first page, since the entries shown belong to the former
    // search text.
    connect(_search, &QLineEdit::returnPressed, this, [this] { runLoad(false); });

    _outer = new QVBoxLayout(this);
    _outer->setContentsMargins(0, 0, 0, 0);
    _outer->setSpacing(0);
    _scroll = new QScrollArea;
    _scroll->setObjectName(u"discovery-scroll"_s);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always scrollable, so that the pull past the top works on a short
    // page; the bar's room never comes and goes, so the cards keep their
    // width (and their widgets) when a page is added.
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    themeScrollBars(_scroll, context);
    _scroll->viewport()->setAutoFillBackground(false);
    // Mouse events that the content ignores travel up to the viewport, where eventFilter can
    // follow a pull past the top.
    _scroll->viewport()->installEventFilter(this);
    _content = new QWidget;
    _content->setAutoFillBackground(false);
    _column = new QVBoxLayout(_content);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    _scroll->setWidget(_content);
    _outer->addWidget(_scroll, 1);
    QScrollBar *bar = _scroll->verticalScrollBar();
    // The value alone is not enough: when rows are added or removed the range can change while the
    // value stays put, and the distance to the end must be looked at again.
    connect(bar, &QScrollBar::valueChanged, this, [this] { checkScroll(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { checkScroll(); });

    PlimorState *state = context.app();
    // Starts from the page shown now, so that being built on the open route does not count as a
    // return to it; the first load comes from the timer below.
    _active = state && state->navigation().page() == u"explore";
    context.watch(
        this,
        [this] {
            PlimorState *app = _context.app();
            return app && app->navigation().page() == u"explore";
        },
        [this] { routeChanged(); });
    // The search editor survives a rebuilt header, so its texts are renewed by hand. The other
    // texts follow from rebuild, which sees the language revision in Chrome change.
    context.watchLanguage(this, [this] {
        _search->setPlaceholderText(_context.t(u"search"_s));
        _search->setAccessibleName(_context.t(u"discoverySearch"_s));
        rebuild();
    });
    // The header and the cards are laid out once the page has its window:
    // a narrow one carries the title and the search itself.
    _form = new ShownForm(this);
    connect(_form, &ShownForm::formChanged, this, [this] { rebuild(); });
    // The first page is asked for once the page has been shown: a page made
    // and dropped in one turn (a route passed through) asks nothing.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->runLoad(false);
    });
}

DiscoveryPage::~DiscoveryPage()
{
    // The state goes first: a reply on its way finds its generation moved.
    _state.reset();
}

// The top-level window's width decides, not the page's own: narrowing the page inside the same
// window shrinks the cards but keeps their number.
int DiscoveryPage::columns() const
{
    const QWidget *top = window();
    return columnsFor(top ? top->width() : width());
}

// Takes the two side insets and the gaps between columns off the viewport and divides the rest,
// rounding down. With insets of 16, gaps of 12 and 3 columns, a viewport of 1000 gives (1000 - 32
// - 24) / 3 = 314, leaving 2 pixels over. The lower bound of 1 covers a viewport not yet laid out
// or narrower than its insets.
int DiscoveryPage::cardWidth() const
{
    const int available = _scroll->viewport()->width();
    const int count = columns();
    return std::max(1, (available - 2 * sideInset - cardGap * (count - 1)) / count);
}

// For a caller that wants to wait for the load to end; the page's own handlers go through runLoad,
// which starts it and returns.
QCoro::Task<> DiscoveryPage::load(bool more)
{
    return _state->load(more);
}

// Passing false starts over from the first page, true asks for the page after the entries already
// held.
void DiscoveryPage::runLoad(bool more)
{
    runInBackground(_state->load(more), u"discovery"_s);
}

void DiscoveryPage::routeChanged()
{
    PlimorState *state = _context.app();
    const bool now = state && state->navigation().page() == u"explore";
    // Each return to the page reloads what it shows.
    if (now && !_active)
        runLoad(false);
    // Updated last, because the test above needs the former value: only the step from another page
    // to this one loads, not a repeated notice while the page is open.
    _active = now;
}

void DiscoveryPage::setCompact(bool compact)
{
    // The layout changes without a new load, because the same entries serve both forms. Since
    // Chrome holds this flag, rebuild also remakes the header and with it the marked icon.
    _state->compact = compact;
    rebuild();
    PlimorState *state = _context.app();
    // The choice is stored after the page has already changed, so the user does not wait for the
    // write. Without a state or a store it lasts only as long as the page's state.
    const std::shared_ptr<PreferenceStore> preferences = state ? state->services().preferences : nullptr;
    if (preferences)
        runInBackground(preferences->setBoolean(QString::fromLatin1(DiscoveryPageState::compactPreference), compact),
                        u"discovery layout"_s);
}

// The load shows the new choice: rebuilding first would let the scroll
// watch page the old list on under the new section.
void DiscoveryPage::chooseSection(const QString &section)
{
    _state->section = section;
    // A category picked in one section does not carry over to the next. It is cleared before the
    // load starts, so that the request is made with both new values.
    _state->category.clear();
    runLoad(false);
}

void DiscoveryPage::chooseCategory(const QString &category)
{
    _state->category = category;
    runLoad(false);
}

void DiscoveryPage::preview(JsonMap server, QRectF anchor)
{
    PlimorState *state = _context.app();
    const QString id = string(server[u"id"]);
    // Only in the user's own section, and only when the server is among the known guilds, does a
    // press enter it at once. The same server pressed in another section opens the preview
    // instead.
    if (_state->section == u"mine" && state && state->guilds().guild(id)) {
        // The action captures the context and the id, not the page, since entering a server can
        // take the user away from here.
        PlimorContext *context = &_context;
        const ActionFactory open = [context, id]() -> QCoro::Task<> {
            // Looked up again when the action runs, as it may start later than the press. A
            // missing state is thrown, so that the runner treats it as a failure instead of a
            // finished entry.
            PlimorState *app = context->app();
            if (!app)
                throw std::runtime_error("no state");
            co_await app->guildEntry().selectGuild(id);
        };
        runInBackground(perform(QPointer<QWidget>(this), &_context, open), u"discovery open"_s);
        return;
    }
    runInBackground(openDiscoveryGuild(QPointer<QWidget>(this), &_context, std::move(server), anchor),
                    u"discovery preview"_s);
}

// The snapshot that decides whether the bar, header and slots are built again. A new value those
// parts depend on has to be added here, or they go on showing the old one until some other member
// changes. The order follows the members of Chrome; without a state the language revision counts
// as 0.
DiscoveryPage::Chrome DiscoveryPage::chrome() const
{
    PlimorState *state = _context.app();
    return Chrome{_form->wide(),   _state->section == u"live",
                  _state->section, _state->category,
                  _state->compact, state ? qint64(state->texts().languageRevision()) : 0};
}

void DiscoveryPage::rebuild()
{
    // The wide or narrow form is not known yet, so there is nothing to choose a layout by. The
    // formChanged signal calls here again once it is.
    if (!_form->known())
        return;
    const Chrome now = chrome();
    if (!_shown || *_shown != now) {
        // Stored before the call, because buildChrome and sectionChips read the form and the live
        // flag from _shown.
        _shown = now;
        buildChrome();
    }
    // In the live section buildChrome returns before it makes the list, the end and the footer, so
    // the two calls below would work on null pointers.
    if (!now.live) {
        showResults();
        showEnd();
    }
}

QWidget *DiscoveryPage::searchField()
{
    auto *field = new QWidget;
    field->setObjectName(u"discovery-search-field"_s);
    auto *row = new QHBoxLayout(field);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *icon = new GlyphView(PGlyph::line(discoverySearchGlyph), 18, _context.colors().onSurfaceVariant);
    row->addWidget(icon);
    // Adding the editor to this row moves it out of its former parent, so just one search field
    // can hold it at a time. It was hidden explicitly before the move and needs the show below to
    // appear.
    row->addWidget(_search, 1);
    _search->show();
    QPointer<DiscoveryPage> self(this);
    auto *go = new PIcon(_context, PGlyph::line(discoverySearchGlyph), u"search"_s, [self] {
        if (self)
            self->runLoad(false);
    });
    go->setObjectName(u"discovery-search-go"_s);
    row->addWidget(go);
    return field;
}

void DiscoveryPage::buildChrome()
{
    // The editor outlives the field around it: what was typed stays.
    _search->hide();
    // Must come before the bar and the column are retired: the editor is a child of one of them by
    // now and would be destroyed along with it.
    _search->setParent(this);
    // The bar sits in the outer layout above the scroll area, so the loop over the column below
    // does not reach it.
    if (_bar) {
        retireWidget(_bar);
        _bar = nullptr;
    }
    // Taking an item out hands over the item but not its widget, so the two are dealt with apart;
    // the closing stretch has no widget. Widgets are retired rather than deleted on the spot
    // because a press on the grid or list icon leads here from inside the header, and a plain
    // delete would destroy the icon while its handler runs.
    while (QLayoutItem *item = _column->takeAt(0)) {
        if (QWidget *widget = item->widget())
            retireWidget(widget);
        delete item;
    }
    // Cleared together so that none points at a retired widget. The live branch sets only _live
    // again, and the others stay null there.
    _header = _listTop = _end = _spotlight = _footer = _live = nullptr;
    _rows = nullptr;
    _empty = nullptr;
    // Zeros match no real layout, as there are at least 2 columns, so the next showResults finds a
    // difference and raises the row epoch for the new list.
    _shownCardHeight = 0;
    _shownColumns = 0;

    const PlimorTheme &theme = _context.theme();
    const ColorScheme &colours = _context.colors();
    if (_shown->live) {
        _column->addWidget(sectionChips());
        _live = new ShellSlot(_context, u"LiveDirectory"_s, ShellSlot::Surface::low, routeIcon(u"liveDiscover"_s));
        _live->setMinimumHeight(320);
        // The directory gets all the height the chips leave over, so this branch needs no closing
        // stretch.
        _column->addWidget(_live, 1);
        return;
    }
    QPointer<DiscoveryPage> self(this);
    if (_shown->desktop) {
        QLabel *title = plainLabel(_context, _context.t(u"discoverTitle"_s), theme.text.titleMedium, colours.onSurface);
        title->setWordWrap(false);
        QWidget *search = searchField();
        search->setFixedWidth(searchWidth);
        auto *reload = new PIcon(_context, PGlyph::line(discoveryRetryGlyph), u"retry"_s, [self] {
            if (self)
                self->runLoad(false);
        });
        reload->setObjectName(u"discovery-reload"_s);
        _bar = new DesktopSectionBar(_context, PGlyph::line(discoveryExploreGlyph), u"explore"_s, {title},
                                     {search, reload});
        // Index 0 places the bar above the scroll area, so it stays put while the list moves.
        _outer->insertWidget(0, _bar);
    }
    // The desktop form leaves the title and the search out of this block, since the bar above
    // already carries them.
    _header = headerBlock(_shown->desktop);
    _column->addWidget(_header);

    _listTop = new ShellSlot(_context, u"DestaqueSlot"_s, ShellSlot::Surface::none);
    _listTop->setObjectName(u"list_top"_s);
    _listTop->setProperty("slot", u"list_top"_s);
    _listTop->setMinimumHeight(0);
    _listTop->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _column->addWidget(_listTop);

    LazyRows::Options options;
    options.padding = QMargins(sideInset, 0, sideInset, 0);
    options.sliver = true;
    options.buildAhead = 300;
    options.estimatedRowHeight = 260;
    // Made without rows; rebuild calls showResults straight after this, and that fills them in.
    _rows = new LazyRows(_context, options, {});
    _rows->setObjectName(u"discovery-results"_s);
    _column->addWidget(_rows);

    _empty = plainLabel(_context, QString(), theme.text.bodyLarge, colours.onSurfaceVariant);
    _empty->setObjectName(u"discovery-empty"_s);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setContentsMargins(24, 24, 24, 24);
    _column->addWidget(_empty);

    _end = new QWidget;
    _end->setObjectName(u"discovery-end"_s);
    auto *endColumn = new QVBoxLayout(_end);
    endColumn->setContentsMargins(0, 0, 0, 0);
    _column->addWidget(_end);

    // The home feature's one-card hero, when the frame has registered it.
    _spotlight = makeRegisteredView(_context, u"ExploreSpotlightCard"_s);
    if (!_spotlight) {
        _spotlight = new QWidget;
        _spotlight->setObjectName(u"discovery-spotlight"_s);
    }
    _spotlight->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _column->addWidget(_spotlight);

    _footer = new QWidget;
    _footer->setObjectName(u"discovery-footer"_s);
    auto *footerColumn = new QVBoxLayout(_footer);
    footerColumn->setContentsMargins(16, 16, 16, 16);
    footerColumn->setSpacing(8);
    _column->addWidget(_footer);
    // Takes the height left under a short list, so that the parts above stay at the top instead of
    // being spread over the page.
    _column->addStretch(1);
}

QWidget *DiscoveryPage::headerBlock(bool desktop)
{
    const PlimorTheme &theme = _context.theme();
    const ColorScheme &colours = _context.colors();
    auto *block = new QWidget;
    block->setObjectName(u"discovery-header"_s);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    if (!desktop) {
        QLabel *title = plainLabel(_context, _context.t(u"discoverTitle"_s), theme.text.titleLarge, colours.onSurface);
        title->setObjectName(u"discovery-title"_s);
        column->addWidget(title);
        column->addSpacing(12);
        column->addWidget(searchField());
        column->addSpacing(12);
    }
    QLabel *hint = plainLabel(_context, _context.t(u"discoverHint"_s), theme.text.bodyMedium, colours.onSurfaceVariant);
    hint->setObjectName(u"discovery-hint"_s);
    column->addWidget(hint);
    column->addSpacing(12);
    column->addWidget(sectionChips());
    column->addSpacing(8);
    column->addWidget(categoryChips());

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 8, 0, 0);
    // Stays empty when no section has the current key; the label then still takes the row's spare
    // width and keeps the two icons at the far end.
    QString label;
    for (const DiscoverySection &section : discoverySections())
        if (section.key == _state->section)
            label = _context.t(section.labelKey);
    QLabel *current = plainLabel(_context, label, theme.text.titleMedium, colours.onSurface);
    current->setObjectName(u"discovery-section-label"_s);
    current->setWordWrap(false);
    row->addWidget(current, 1);
    QPointer<DiscoveryPage> self(this);
    // The last argument marks the layout in use, and just one of the two icons gets true. It is
    // given once, at construction; a change shows because the header is built anew.
    auto *grid = new PIcon(
        _context, PGlyph::line(discoveryGridGlyph), u"discoveryGrid"_s,
        [self] {
            if (self)
                self->setCompact(false);
        },
        !_state->compact);
    grid->setObjectName(u"discovery-grid"_s);
    row->addWidget(grid);
    auto *list = new PIcon(
        _context, PGlyph::line(discoveryListGlyph), u"discoveryList"_s,
        [self] {
            if (self)
                self->setCompact(true);
        },
        _state->compact);
    list->setObjectName(u"discovery-list"_s);
    row->addWidget(list);
    column->addLayout(row);
    return block;
}

QWidget *DiscoveryPage::sectionChips()
{
    QList<QWidget *> chips;
    QPointer<DiscoveryPage> self(this);
    for (const DiscoverySection &section : discoverySections()) {
        // The handler outlives this loop, so it captures its own copy of the key and not the
        // reference into the list.
        const QString key = section.key;
        auto *chip = new ChoiceChip(_context, section.labelKey, key == _state->section, [self, key] {
            if (!self)
                return;
            // The live directory arrives with the live screens; until then
            // its chip says so and the list stays as it is.
            if (key == u"live" && !self->_live) {
                sayNotAvailableYet(self, self->_context);
                return;
            }
            self->chooseSection(key);
        });
        chip->setObjectName(u"discovery-section-"_s + key);
        chips.append(chip);
    }
    // In the live section the strip lies directly in the page's column and brings its own margin
    // of 8. Elsewhere the header block around it already has one.
    QScrollArea *strip = chipStrip(_context, chips, _shown && _shown->live ? 8 : 0);
    strip->setObjectName(u"discovery-sections"_s);
    return strip;
}

QWidget *DiscoveryPage::categoryChips()
{
    // Which chip is marked is settled when the strip is built. chooseCategory does not touch the
    // chips: the strip is replaced once rebuild finds the category in Chrome changed.
    QList<QWidget *> chips;
    QPointer<DiscoveryPage> self(this);
    for (const QString &category : discoveryCategories()) {
        auto *chip =
            new ChoiceChip(_context, discoveryCategoryLabel(category), category == _state->category, [self, category] {
                if (self)
                    self->chooseCategory(category);
            });
        chip->setObjectName(u"discovery-category-"_s + (category.isEmpty() ? u"all"_s : category));
        chips.append(chip);
    }
    QScrollArea *strip = chipStrip(_context, chips, 0);
    strip->setObjectName(u"discovery-categories"_s);
    return strip;
}

void DiscoveryPage::showResults()
{
    const DiscoveryPageState &state = *_state;
    const int count = columns();
    const int width = cardWidth();
    // A row shares out the pixels its columns leave over, so a card may be
    // one wider than the share, its banner taller.
    const int height = DiscoveryGuildCard::gridHeight(_context, width + 1);
    // A change of the cards' size builds the rows again in place.
    if (height != _shownCardHeight || count != _shownColumns) {
        _shownCardHeight = height;
        _shownColumns = count;
        ++_rowEpoch;
    }
    _listTop->setVisible(!state.entries.isEmpty());
    // Three cases are kept apart when there are no entries: still loading shows placeholders, a
    // finished load shows the empty text, and a failed one shows neither, because the footer then
    // carries the message and the retry button.
    const bool skeletons = state.loading && state.entries.isEmpty();
    const bool empty = !skeletons && state.entries.isEmpty() && !state.error;
    _empty->setVisible(empty);
    if (empty)
        _empty->setText(_context.t(state.section == u"mine" ? u"myServersEmpty"_s : u"discoverEmpty"_s));

    std::vector<LazyRows::KeyedRow> rows;
    QPointer<DiscoveryPage> self(this);
    PlimorContext *context = &_context;
    const int skeletonHeight = discoverySkeletonHeight;
    // Everything is captured by value because the list calls the row builders later, after this
    // method has returned and its locals are gone.
    const auto gridRow = [count, height, skeletons, skeletonHeight](std::function<QWidget *(int)> cell, int cells,
                                                                    int bottom) {
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, bottom);
        line->setSpacing(cardGap);
        for (int at = 0; at < count; ++at) {
            // A last row that is not full gets blank cells, so its cards stay as wide as those
            // above: with 3 columns and 2 servers the third cell is an empty widget.
            QWidget *widget = at < cells ? cell(at) : new QWidget;
            widget->setFixedHeight(skeletons ? skeletonHeight : height);
            // Equal shares of the row: a box lays out at least at its hint,
            // which a longer name or an empty cell would make wider or
            // narrower than its neighbours.
            widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            widget->setMinimumWidth(0);
            line->addWidget(widget, 1);
        }
        return row;
    };
    if (skeletons) {
        // Two rows of placeholders at their own height while the first page
        // loads.
        for (int line = 0; line < 2; ++line)
            rows.push_back({u"discovery-skeleton-"_s + QString::number(line),
                            [context, gridRow, count] {
                                // Asks for as many cells as there are columns, so a placeholder
                                // row has no blank cells.
                                return gridRow([context](int) { return new DiscoverySkeleton(*context); }, count,
                                               cardGap);
                            },
                            _rowEpoch});
    } else if (state.compact) {
        for (const JsonMap &server : state.entries) {
            const QString id = string(server[u"id"]);
            // The key comes from the server's id, not from its position, so a row can be
            // recognised after the entries are loaded again or added to.
            rows.push_back({u"discovery-guild-"_s + id,
                            [self, context, server] {
                                auto *row = new QWidget;
                                auto *line = new QVBoxLayout(row);
                                line->setContentsMargins(0, 0, 0, discoveryListGap);
                                line->addWidget(new DiscoveryGuildCard(
                                    *context, server,
                                    [self, server](QRectF anchor) {
                                        if (self)
                                            self->preview(server, anchor);
                                    },
                                    true));
                                return row;
                            },
                            _rowEpoch});
        }
    } else {
        // With 3 columns and 8 entries the rows start at 0, 3 and 6, and the last holds 2, since
        // mid stops at the end of the list.
        for (qsizetype first = 0; first < state.entries.size(); first += count) {
            const QList<JsonMap> line = state.entries.mid(first, count);
            QStringList ids;
            for (const JsonMap &server : line)
                ids.append(string(server[u"id"]));
            // The key joins the ids of the whole row, so it changes when the row's servers do. If
            // a further page adds a server i after a last row of g and h, that row's key goes from
            // "g,h" to "g,h,i" and it is built again, while the full rows before it keep their
            // keys.
            rows.push_back({u"discovery-row-"_s + ids.join(u','),
                            [self, context, line, gridRow] {
                                return gridRow(
                                    [self, context, line](int at) -> QWidget * {
                                        // Within bounds, because gridRow calls this only for
                                        // positions below the number of servers in the row. The
                                        // copy is what the card's press handler keeps.
                                        const JsonMap server = line[at];
                                        return new DiscoveryGuildCard(
                                            *context, server,
                                            [self, server](QRectF anchor) {
                                                if (self)
                                                    self->preview(server, anchor);
                                            },
                                            false);
                                    },
                                    int(line.size()), cardGap);
                            },
                            _rowEpoch});
        }
    }
    // Read before the move on the next line, which leaves the vector's contents unspecified.
    _rows->setVisible(!rows.empty());
    _rows->setKeyedRows(std::move(rows));
}

void DiscoveryPage::showEnd()
{
    const DiscoveryPageState &state = *_state;
    auto *endColumn = static_cast<QVBoxLayout *>(_end->layout());
    // Stays without a name while a load runs, after an error or when a further page exists,
    // because the end of the list has not been reached then. Otherwise it tells an empty result
    // from a finished list.
    QString slotName;
    if (!state.loading && !state.error && !state.nextOffset)
        slotName = state.entries.isEmpty() ? u"empty"_s : u"content_end"_s;
    QWidget *current = endColumn->count() ? endColumn->itemAt(0)->widget() : nullptr;
    // The slot's object name records what it was made for, so a rebuild with the same outcome
    // leaves it alone. When the name differs the old one goes, and a new one comes only if there
    // is a name.
    if (!current || current->objectName() != slotName) {
        if (current) {
            endColumn->removeWidget(current);
            retireWidget(current);
        }
        if (!slotName.isEmpty()) {
            auto *slot = new ShellSlot(_context, u"DestaqueSlot"_s, ShellSlot::Surface::none);
            slot->setObjectName(slotName);
            slot->setProperty("slot", slotName);
            slot->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            endColumn->addWidget(slot);
        }
    }

    // The footer is made anew on each call. Its widgets are retired first and the layout's items
    // deleted after, as an item does not own its widget.
    retireChildren(_footer);
    auto *footerColumn = static_cast<QVBoxLayout *>(_footer->layout());
    while (QLayoutItem *item = footerColumn->takeAt(0))
        delete item;
    const PlimorTheme &theme = _context.theme();
    const ColorScheme &colours = _context.colors();
    QPointer<DiscoveryPage> self(this);
    // The order matters: after a failure a next offset may still be set, and the message with its
    // retry has to win over the plain button for more.
    if (state.error) {
        QLabel *text =
            plainLabel(_context, _context.t(u"discoverUnavailable"_s), theme.text.bodyMedium, colours.onSurfaceVariant);
        text->setObjectName(u"discovery-unavailable"_s);
        text->setAlignment(Qt::AlignCenter);
        footerColumn->addWidget(text);
        // A failed further page is asked again; a failed first page reloads.
        const bool more = !state.entries.isEmpty();
        auto *retry = new PButton(_context, u"retry"_s, [self, more] {
            if (self)
                self->runLoad(more);
        });
        retry->setObjectName(u"discovery-retry"_s);
        footerColumn->addWidget(retry, 0, Qt::AlignHCenter);
    } else if (state.loading && !state.entries.isEmpty()) {
        auto *progress = new DiscoveryProgress(_context);
        progress->setObjectName(u"discovery-progress"_s);
        footerColumn->addWidget(progress);
    } else if (state.nextOffset) {
        auto *more = new PButton(_context, u"loadMore"_s, [self] {
            if (self)
                self->runLoad(true);
        });
        more->setObjectName(u"discovery-load-more"_s);
        footerColumn->addWidget(more, 0, Qt::AlignHCenter);
    }
    // An empty footer would still take its margins, 16 above and 16 below, and leave a blank band
    // of 32.
    _footer->setVisible(footerColumn->count() > 0);
}

void DiscoveryPage::jumpToTop()
{
    _scroll->verticalScrollBar()->setValue(0);
}

void DiscoveryPage::checkScroll()
{
    const DiscoveryPageState &state = *_state;
    // No second load starts while one runs, and after an error the user has to press retry;
    // otherwise each movement of the bar would send the failed request again.
    if (!state.nextOffset || state.loading || state.error || state.section == u"live")
        return;
    const QScrollBar *bar = _scroll->verticalScrollBar();
    // Measures how far the view is from the end: a maximum of 3000 and a value of 2700 leave 300.
    // When all the content fits, both are 0, so a short list asks for its next page without being
    // scrolled.
    if (bar->maximum() - bar->value() < scrollTrigger)
        runLoad(true);
}

void DiscoveryPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    QPointer<DiscoveryPage> self(this);
    // After the layout has given the list its new width.
    QTimer::singleShot(0, this, [self] {
        // Before the first build there is nothing to fit to the new size. Afterwards the snapshot
        // is usually unchanged, and only the cards' size and the number of columns are worked out
        // again.
        if (self && self->_shown)
            self->rebuild();
    });
}

void DiscoveryPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The viewport and the content leave their backgrounds unpainted, so this fill is what shows
    // between the cards.
    painter.fillRect(rect(), _context.theme().scaffoldBackground);
}

bool DiscoveryPage::eventFilter(QObject *watched, QEvent *event)
{
    // In the phone layout a drag down past the top reloads the list.
    if (watched == _scroll->viewport() && _context.mobile()) {
        const QScrollBar *bar = _scroll->verticalScrollBar();
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // A pull counts only if it begins with the list at its top. A press further down
            // leaves the start unset, and the release then does nothing.
            if (bar->value() == bar->minimum())
                _pullFrom = int(static_cast<QMouseEvent *>(event)->position().y());
            break;
        case QEvent::MouseButtonRelease: {
            const int y = int(static_cast<QMouseEvent *>(event)->position().y());
            // With a pull distance of 80, a press at 100 and a release at 180 reload, while 179
            // does not. The bar is checked again because the list may have moved during the drag.
            if (_pullFrom && y - *_pullFrom >= pullDistance && bar->value() == bar->minimum())
                runLoad(false);
            // Cleared on each release, so that a later one cannot be measured from an old start.
            _pullFrom.reset();
            break;
        }
        default:
            break;
        }
    }
    // The mouse events are only watched, not consumed: they go on to the viewport as usual.
    return QWidget::eventFilter(watched, event);
}

} // namespace plimor
