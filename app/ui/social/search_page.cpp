/*
 * Draws a paged message search and drops it when the user, session family or open server changes,
 * or when the chosen channel is no longer offered. User input and watched state both end in
 * rebuild(), which runs checkScope() first, because that may replace the search and clear the
 * filters, and then redraws from whatever search is current. Requests go through update(), which
 * redraws once while the step is running and again when it ends. showRows() compares the results
 * with the records already listed and gives LazyRows only keys; buildRow() turns a key back into a
 * message through _shownIndex, so that index has to match the results before rows are inserted.
 */
#include "ui/social/search_page.h"

#include "core/async/async.h"
#include "core/format_error.h"
#include "core/json/readers.h"
#include "core/models/search_query.h"
#include "data/http/http_api.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/chat/message_tile.h"
#include "ui/community/message_search_filters.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t searchPageSearchGlyph = 59719;

// A left click on the watched widget, pressed and released over it.
class SearchResultClick : public QObject {
public:
    // The watched widget becomes the parent, so the filter is deleted with it and needs no other
    // owner.
    SearchResultClick(std::function<void()> onClick, QWidget *watched) : QObject(watched), _onClick(std::move(onClick))
    {}

protected:
    // The press records whether it began inside the widget, and the release fires only if that
    // flag was set and the pointer is still inside. Pressing on the card, dragging off and
    // releasing therefore does nothing. std::exchange clears the flag on each release, so one
    // press can fire at most once.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton) {
                const bool over = widget->rect().contains(mouse->position().toPoint());
                if (event->type() == QEvent::MouseButtonPress) {
                    _pressed = over;
                } else if (std::exchange(_pressed, false) && over && _onClick) {
                    _onClick();
                }
                // Left presses and releases stop here and never reach the watched widget's own
                // handlers; other buttons and events pass through.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _onClick;
    bool _pressed = false;
};

} // namespace

// The message is taken by value because the coroutine's frame must keep it while the request is
// awaited, when the caller's row may already be gone. Without application state it finishes
// without doing anything.
QCoro::Task<> jumpToMessage(PlimorContext *context, Message message)
{
    if (PlimorState *state = context->app())
        co_await state->notifications().openMessageContext(message.record());
}

SearchPage::SearchPage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"search-page"_s);
    const PlimorTheme &theme = _context.theme();
    // The callbacks below hold this guarded pointer and test it before use, so one that arrives
    // after the page is destroyed does nothing.
    QPointer<SearchPage> self(this);

    _query = new QLineEdit;
    _query->setObjectName(u"message-search-query"_s);
    _query->setPlaceholderText(_context.t(u"searchMessages"_s));
    _query->setAccessibleName(_context.t(u"searchMessages"_s));
    applyFieldStyle(_query, _context);
    connect(_query, &QLineEdit::returnPressed, this, [self] {
        if (self)
            self->search();
    });
    auto *go = new PIcon(_context, PGlyph::line(searchPageSearchGlyph), u"search"_s, [self] {
        if (self)
            self->search();
    });
    go->setObjectName(u"message-search-go"_s);
    auto *glyph = new GlyphView(PGlyph::line(searchPageSearchGlyph), 18, _context.colors().onSurfaceVariant);
    QWidget *field = layout::Row{glyph, layout::Expanded{_query}, go}.spacing(8).emerge();

    _dateError =
        plainLabel(_context, _context.t(u"searchInvalidDate"_s), theme.text.bodySmall, _context.colors().error);
    _dateError->setObjectName(u"message-search-date-error"_s);
    _dateError->setWordWrap(true);
    _dateError->hide();

    _filters = new MessageSearchFilters(
        _context, std::nullopt, std::nullopt,
        [self](std::optional<SearchFilterOption> option) {
            if (self)
                self->setPersonFilter(std::move(option));
        },
        [self](std::optional<SearchFilterOption> option) {
            if (self)
                self->setChannelFilter(std::move(option));
        });

    QLabel *filtersCaption =
        plainLabel(_context, _context.t(u"searchFilters"_s), theme.text.bodySmall, _context.colors().onSurfaceVariant);
    filtersCaption->setWordWrap(true);
    QLabel *dateCaption =
        plainLabel(_context, _context.t(u"searchDateHint"_s), theme.text.bodySmall, _context.colors().onSurfaceVariant);
    dateCaption->setWordWrap(true);

    // Holds at most one of the two empty states; showResults() swaps its content and hides it when
    // neither applies.
    _emptyHost = new QWidget;
    auto *emptyColumn = new QVBoxLayout(_emptyHost);
    emptyColumn->setContentsMargins(0, 0, 0, 0);

    _count = plainLabel(_context, QString(), theme.text.bodyMedium, _context.colors().onSurfaceVariant);
    _count->setObjectName(u"message-search-count"_s);

    LazyRows::Options rowOptions;
    rowOptions.sliver = true;
    // About what a one-line result measures (its card, the open button and
    // the gap): rows measured on the way then barely move the list's
    // length, and the page around it is laid out again less often.
    rowOptions.estimatedRowHeight = 150;
    // Rows are built from their key on demand, so buildRow() reads the results as they are at that
    // moment, not as they were when the key was inserted.
    rowOptions.buildKeyed = [this](const QString &key) { return buildRow(key); };
    _results = new LazyRows(_context, rowOptions, {});
    _results->setObjectName(u"message-search-results"_s);

    _progress = new QProgressBar;
    _progress->setObjectName(u"message-search-progress"_s);
    // An equal minimum and maximum makes Qt draw a busy bar with no percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _failed = plainLabel(_context, _context.t(u"error"_s), theme.text.bodyMedium, _context.colors().error);
    _failed->setObjectName(u"message-search-error"_s);
    _retry = new PButton(
        _context, u"retry"_s,
        [self] {
            if (self)
                runInBackground(self->update([](MessageSearch &search) { return search.retry(); }), u"search"_s);
        },
        std::nullopt, true);
    _retry->setObjectName(u"message-search-retry"_s);
    _more = new PButton(
        _context, u"loadMore"_s,
        [self] {
            if (self)
                runInBackground(self->update([](MessageSearch &search) { return search.more(); }), u"search"_s);
        },
        std::nullopt, true);
    _more->setObjectName(u"message-search-more"_s);
    QWidget *footer =
        layout::Column{_progress, layout::Space{8}, layout::Row{_failed, layout::Space{12}, _retry, layout::Stretch{}},
                       layout::Row{_more, layout::Stretch{}}}
            .spacing(4)
            .emerge();

    PageFrame::Options options;
    options.children = {layout::Column{field, _dateError}.spacing(4).emerge(), _filters,
                        layout::Column{filtersCaption, dateCaption}.spacing(4).emerge(), _emptyHost, _count};
    options.slivers = {_results, footer};
    auto *frame = new PageFrame(_context, u"searchMessages"_s, options);
    frame->setObjectName(u"search-frame"_s);
    layout::Column{layout::Expanded{frame}}.attachTo(this);

    // The tuple covers what checkScope() depends on: who is signed in, which server is open, and
    // the revisions of the server and direct message lists, since a change in either list can
    // remove the filtered channel. Missing application state counts as revision 0.
    _context.watch(
        this,
        [this] {
            const Scope scope = currentScope();
            PlimorState *state = _context.app();
            return std::tuple(scope.userId, scope.sessionFamily, scope.guildId,
                              state ? state->guilds().guildsRevision() : 0,
                              state ? state->directMessages().dmsRevision() : 0);
        },
        [this] { rebuild(); });
    // _scope is still empty here, so this first pass also creates the MessageSearch through
    // checkScope().
    rebuild();
}

SearchPage::~SearchPage()
{
    if (_search)
        _search->dispose();
}

void SearchPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The page is where the header's box and the sidebar's row lead: the
    // text goes straight into its field.
    if (!_focused) {
        _focused = true;
        QPointer<QLineEdit> query(_query);
        // Focus is requested from the event loop, after the show event has been handled, and only
        // for the first show, so returning to the page does not move the focus again. The field is
        // guarded because it may be gone by then.
        QTimer::singleShot(0, this, [query] {
            if (query)
                query->setFocus(Qt::OtherFocusReason);
        });
    }
}

// With no application state the scope has an empty user id and no session family or server;
// outside a server, guildId alone stays empty. Both are valid scopes that compare like any other.
SearchPage::Scope SearchPage::currentScope() const
{
    Scope scope;
    PlimorState *state = _context.app();
    if (!state)
        return scope;
    scope.userId = state->session().userId();
    scope.sessionFamily = state->session().sessionFamily();
    if (const std::optional<Guild> &guild = state->navigation().guild())
        scope.guildId = guild->id();
    return scope;
}

// Keeps the search, filters and rows tied to one scope. Going from server A to server B drops both
// filters and the results but keeps the typed text; a change of user or session family clears the
// text too. The first call finds no earlier scope, so it leaves the text alone and just creates
// the search.
void SearchPage::checkScope()
{
    PlimorState *state = _context.app();
    const Scope scope = currentScope();
    bool stale = false;
    // A channel can disappear while the scope stays equal, for example when it is deleted from the
    // open server, so the chosen one is looked up again among those offered now. Without
    // application state there is nothing to compare with and the check is skipped.
    if (_channel && state) {
        const QList<SearchFilterOption> offered = searchChannels(
            state->guilds().guilds(), state->directMessages().dms(), QString(), scope.guildId, state->session().user());
        stale = std::none_of(offered.begin(), offered.end(),
                             [this](const SearchFilterOption &option) { return option.id == _channel->id; });
    }
    if (_scope == scope && !stale)
        return;
    if (_scope && (_scope->userId != scope.userId || _scope->sessionFamily != scope.sessionFamily))
        _query->clear();
    _scope = scope;
    _person.reset();
    _channel.reset();
    if (_search)
        _search->dispose();
    _invalidDate = false;
    // Tells showRows() that its rows belong to an earlier search, even if the new object has the
    // same address and generation number.
    ++_searchSerial;
    // The search holds the API weakly and so does not extend its life. Each request locks it
    // first, and that strong reference lasts until the reply arrives; if the API is already gone,
    // the request fails with an exception instead.
    std::weak_ptr<HttpApi> api = state ? state->services().api : nullptr;
    _search = std::make_unique<MessageSearch>([api](JsonMap parameters) -> QCoro::Task<Json> {
        const std::shared_ptr<HttpApi> rest = api.lock();
        if (!rest)
            throw std::runtime_error("signed out");
        const Json reply = co_await rest->request(HttpMethod::Get, u"/search"_s, Json(), parameters);
        co_return Json(object(reply));
    });
}

void SearchPage::setPersonFilter(std::optional<SearchFilterOption> option)
{
    _person = std::move(option);
    rebuild();
}

// Sends no request: the filter takes effect at the next search(). The rebuild checks the choice at
// once, so a channel that is not offered in the current scope is dropped again, together with the
// search.
void SearchPage::setChannelFilter(std::optional<SearchFilterOption> option)
{
    _channel = std::move(option);
    rebuild();
}

void SearchPage::search()
{
    // Must come before the query is built, or a filter left from another server could go into it.
    checkScope();
    if (!_search)
        return;
    const Scope scope = currentScope();
    JsonMap query;
    try {
        query = searchQuery(_query->text(), _person ? std::optional(_person->id) : std::nullopt,
                            _channel ? std::optional(_channel->id) : std::nullopt, scope.guildId);
    } catch (const FormatError &) {
        // A malformed date ends here: the error label appears, no request is made, and the results
        // of the previous search stay listed.
        _invalidDate = true;
        rebuild();
        return;
    }
    _invalidDate = false;
    runInBackground(update([query](MessageSearch &search) { return search.search(query); }), u"search"_s);
}

// QCoro tasks start running when they are called, so step() has already reached its first
// suspension when the first rebuild() reads the search's state, which is how the progress bar gets
// shown. Awaiting before that rebuild would leave the page unchanged until the reply. The page may
// be destroyed during the wait, hence the guarded pointer.
QCoro::Task<> SearchPage::update(std::function<QCoro::Task<>(MessageSearch &)> step)
{
    if (!_search)
        co_return;
    QPointer<SearchPage> self(this);
    MessageSearch *search = _search.get();
    QCoro::Task<> running = step(*search);
    rebuild();
    co_await std::move(running);
    if (self)
        self->rebuild();
}

void SearchPage::rebuild()
{
    // Goes first because it may clear the filters and replace the search that the following lines
    // display.
    checkScope();
    _dateError->setVisible(_invalidDate);
    _filters->setOptions(_person, _channel);
    showResults();
}

void SearchPage::showResults()
{
    const MessageSearch *search = _search.get();
    const bool searched = search && search->searched();
    const bool loading = search && search->loading();
    const bool failed = search && search->error();
    const qsizetype shown = search ? search->results().size() : 0;

    // "before" means nothing has been searched yet, and "none" means a search finished without
    // error and found nothing. While the first page loads, or after it fails, neither is shown,
    // and the progress bar or the retry row speaks instead.
    QString empty;
    if (!searched)
        empty = u"before"_s;
    else if (!loading && shown == 0 && !failed)
        empty = u"none"_s;
    // The widgets are recreated only when the kind changes, so repeated rebuilds leave the current
    // empty state in place.
    if (empty != _emptyShown) {
        _emptyShown = empty;
        retireChildren(_emptyHost);
        if (empty == u"before") {
            auto *state = new EmptyState(_context, u"emptyTitle"_s, u"emptyBody"_s, nullptr, true);
            state->setObjectName(u"message-search-before"_s);
            _emptyHost->layout()->addWidget(state);
        } else if (empty == u"none") {
            auto *state = new EmptyState(_context, u"searchEmptyTitle"_s, u"searchEmptyBody"_s, nullptr, true,
                                         u"search-empty"_s, u"thinking"_s);
            state->setObjectName(u"message-search-empty"_s);
            _emptyHost->layout()->addWidget(state);
        }
        _emptyHost->setVisible(!empty.isEmpty());
    }

    // Once there are rows the count stays, even while loading or after a failure: with 25 rows and
    // a failed next page, it stands beside the retry button. A count of zero waits until the
    // search has ended without error.
    const bool countShown = searched && (shown > 0 || (!loading && !failed));
    _count->setVisible(countShown);
    if (countShown) {
        // Falls back to the number of rows when the search has no positive total: 25 rows with a
        // total of 0 read as 25 of 25.
        const std::int64_t total = search->total() > 0 ? search->total() : shown;
        const QString text = _context.t(u"searchResultsCount"_s, total)
                                 .replace(u"{shown}"_s, QString::number(shown))
                                 .replace(u"{total}"_s, QString::number(total));
        // Rebuilds happen often, and comparing first keeps an unchanged count from being announced
        // again.
        if (_count->text() != text) {
            _count->setText(text);
            _count->setAccessibleName(text);
            // A live region: assistive technology hears the new count.
            if (QAccessible::isActive()) {
                QAccessibleEvent announce(_count, QAccessible::NameChanged);
                QAccessible::updateAccessibility(&announce);
            }
        }
    }

    showRows();

    _progress->setVisible(loading);
    // Retry is hidden while a request runs, so it cannot be pressed twice. "loadMore" stays in
    // place but disabled during loading, and gives way to retry after a failure.
    const bool showRetry = failed && !loading;
    _failed->setVisible(showRetry);
    _retry->setVisible(showRetry);
    const bool more = !failed && search && search->nextCursor().has_value();
    _more->setVisible(more);
    _more->setEnabled(!loading);
}

void SearchPage::showRows()
{
    const MessageSearch *search = _search.get();
    const QList<Message> empty;
    const QList<Message> &results = search ? search->results() : empty;
    // A page only ever adds results, or replaces one it already had: the
    // list grows by the new page's rows and rebuilds only a replaced row,
    // so that a page costs the same at the twentieth as at the first.
    const bool same = search && _searchSerial == _shownSerial && search->generation() == _shownGeneration &&
                      results.size() >= _shownRecords.size();
    // Different search, different generation or fewer results: the list is emptied and the code
    // below adds every result again as new. Otherwise the size check guarantees that each index in
    // _shownRecords also exists in the results, which the loop below relies on.
    if (!same) {
        _shownSerial = _searchSerial;
        _shownGeneration = search ? search->generation() : 0;
        _shownRecords.clear();
        _shownIndex.clear();
        _results->setKeyedRows({});
    }
    for (qsizetype i = 0; i < _shownRecords.size(); ++i) {
        const JsonMap record = results.at(i).record();
        if (!record.isSameAs(_shownRecords.at(i))) {
            _shownRecords[i] = record;
            // The row is found by its message id, so this depends on a replaced result keeping
            // both its id and its position.
            _results->rebuildRow(searchRowKey(results.at(i).id()));
        }
    }
    if (results.size() == _shownRecords.size())
        return;
    std::vector<LazyRows::KeyedRow> added;
    added.reserve(size_t(results.size() - _shownRecords.size()));
    // Records and index are filled before insertRows(), because the list may ask buildRow() for a
    // new key straight away. With 25 rows shown and 50 results, this adds indexes 25 to 49 after
    // the existing rows.
    for (qsizetype i = _shownRecords.size(); i < results.size(); ++i) {
        const Message &message = results.at(i);
        _shownIndex.insert(message.id(), i);
        _shownRecords.append(message.record());
        added.push_back({.key = searchRowKey(message.id())});
    }
    _results->insertRows(_results->rowCount(), std::move(added));
}

QString SearchPage::searchRowKey(const QString &id)
{
    return u"search-message-"_s + id;
}

QWidget *SearchPage::buildRow(const QString &key)
{
    // Removes the prefix by its length, measured on a key with an empty id: "search-message-42"
    // loses 15 characters and leaves "42". An unknown id gives -1, and a key the results no longer
    // cover yields no widget.
    const qsizetype index = _shownIndex.value(key.mid(searchRowKey(QString()).size()), -1);
    if (!_search || index < 0 || index >= _search->results().size())
        return nullptr;
    // A copy, since the click handlers below keep the message for as long as the row lives, while
    // the results may change meanwhile.
    const Message message = _search->results().at(index);
    PlimorContext *context = &_context;
    QPointer<SearchPage> self(this);
    MessageTileOptions options;
    options.searchResult = true;
    auto *tile = new MessageTile(*context, message, options);
    // A preview: the tile offers none of its own actions, and a click
    // anywhere on it reaches the card.
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Shared by the card and the button below it, so both open the message in the same way and the
    // button also gives keyboard users access.
    const auto open = [context, message, self] {
        runInBackground(perform(self.data(), context, [context, message] { return jumpToMessage(context, message); }),
                        u"jumpToMessage"_s);
    };
    auto *panel = new Panel(*context, tile, 18);
    panel->setObjectName(key);
    panel->setCursor(Qt::PointingHandCursor);
    panel->installEventFilter(new SearchResultClick(open, panel));
    auto *press = new PButton(*context, u"open"_s, open, std::nullopt, true);
    press->setObjectName(u"search-message-open-"_s + message.id());
    return layout::Column{panel, layout::Row{layout::Stretch{}, press}, layout::Space{12}}.emerge();
}

} // namespace plimor

#include "moc_search_page.cpp"
