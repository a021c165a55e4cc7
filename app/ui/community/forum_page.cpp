/*
 * Shows one forum channel as a filterable list of posts, with the open thread's pane beside it or
 * in its place. Typing, picking a filter, state changes and saved edits lead to load(), whose
 * coroutine run() fetches a page of posts into the page's fields; showState() and showRows() then
 * turn those fields into widgets. A generation number and the access scope decide whether a reply
 * that arrives late may still be used. arrange() handles the thread pane separately, from the
 * active thread and the page's width. build() has to run before any of these, because they use the
 * widgets it creates.
 */
#include "ui/community/forum_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/permissions.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/chat/thread_conversation.h"
#include "state/chat/threads_state.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/chat/open_thread.h"
#include "ui/chat/threads/thread_pane.h"
#include "ui/community/forum_post_editor.h"
#include "ui/community/forum_post_row.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/menus/p_selection_menu_button.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/community_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int forumInset = 12;
constexpr int forumSearchLimit = 200;
constexpr int forumTagFilterLimit = 24;
constexpr int forumTagFilterWidth = 180;
constexpr char32_t forumAddGlyph = 59715;
constexpr char32_t forumRefreshGlyph = 59745;
constexpr char32_t forumCaretGlyph = 59662;

} // namespace

// A record whose "tags" is missing or not a list gives an empty result. The tags keep their order,
// and repeated ones stay.
QList<QString> forumTags(const Json &forum)
{
    QList<QString> tags;
    const JsonMap map = object(forum);
    if (const JsonList *list = map[u"tags"].asList()) {
        for (const Json &tag : *list)
            tags.append(tag.toText());
    }
    return tags;
}

// Blank filters are left out rather than sent empty: search "  bug " with tag " " and no status
// gives just the limit and q = "bug". The status is not trimmed, as it comes from the fixed
// choices of the drop-down.
JsonMap forumQuery(const QString &search, const QString &tag, const QString &status, std::optional<QString> before)
{
    JsonMap query{{u"limit"_s, QString::number(ForumPage::pageSize)}};
    if (const QString q = search.trimmed(); !q.isEmpty())
        query.insert(u"q"_s, q);
    if (const QString t = tag.trimmed(); !t.isEmpty())
        query.insert(u"forum_tag"_s, t);
    if (!status.isEmpty())
        query.insert(u"forum_status"_s, status);
    if (before)
        query.insert(u"before"_s, *before);
    return query;
}

// Adds the records of a page that are not listed yet and returns how many were added. With a and b
// listed, a page of b, c, c and a record without an id appends c once and returns 1.
int appendForumPosts(QList<Message> &posts, const JsonList &page)
{
    QSet<QString> listed;
    for (const Message &post : std::as_const(posts))
        listed.insert(post.id());
    int added = 0;
    for (const Json &element : page) {
        const JsonMap record = object(element);
        const QString id = string(record[u"id"]);
        if (id.isEmpty() || listed.contains(id))
            continue;
        // Recorded during the loop as well, so that an id repeated within the same page is skipped
        // too.
        listed.insert(id);
        posts.append(Message(record));
        ++added;
    }
    return added;
}

// Decides whether the thread pane shows and whether it replaces the list. A thread opened by a
// jump gets a pane even on a narrow layout; below paneAloneBelow it stands alone, while at exactly
// that width it still sits beside the list.
ForumPaneLayout forumPaneLayout(bool threadActive, bool fromContext, bool desktop, int width)
{
    ForumPaneLayout layout;
    // On narrow layouts the thread was pushed as a page of its own, unless
    // it was opened by a jump to a message.
    if (!threadActive || (!desktop && !fromContext))
        return layout;
    layout.pane = true;
    layout.paneAlone = width < ForumPage::paneAloneBelow;
    return layout;
}

ForumPage::ForumPage(PlimorContext &context, Channel channel, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _channel(std::move(channel))
{
    setObjectName(u"ForumPage"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    build();
    row->addWidget(_main, 1);
    // Taken before watching starts, so that stateChanged() has a baseline and an unchanged
    // selection does not set off a second load next to the first one below.
    _lastPair = selection();
    // The watched value gathers what the page takes from the state: selection, language, user, the
    // two permissions, and the thread with its focused reply. Something new that showState(),
    // showRows() or arrange() reads from the state belongs in this list too, or its changes may go
    // unnoticed.
    context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            QStringList watched;
            if (state) {
                const std::shared_ptr<ThreadConversation> thread = state->threads().activeThread();
                const std::optional<User> &user = state->session().user();
                watched << QString::number(state->texts().languageRevision()) << (user ? user->id() : QString())
                        << QString::number(state->guilds().can(Permissions::send))
                        << QString::number(state->guilds().can(Permissions::manageMessages))
                        << (thread ? thread->rootId() : QString())
                        << (thread ? thread->focusedReplyId.value_or(QString()) : QString())
                        << QString::number(thread && thread->fromContext);
            }
            return std::pair(selection(), watched);
        },
        [this] { stateChanged(); });
    showState();
    arrange();
    loadAfterFrame();
}

// A reply still on its way finds the page gone; the pending reload goes
// with its timer.
ForumPage::~ForumPage() = default;

// Points the same page at another forum, dropping posts, filters and any error of the previous
// one. The thread pane is left to arrange().
void ForumPage::setChannel(Channel channel)
{
    // Makes a request still running for the previous channel stale: run() compares this number
    // after its await and drops the reply.
    ++_generation;
    _channel = std::move(channel);
    _posts.clear();
    _hasMore = false;
    _error.reset();
    // Reset here because a run that finds itself stale returns before it clears the flag.
    _loading = false;
    _loadedScope.reset();
    _status.clear();
    _debounce.cancel();
    // Silences the editors while code resets their text, so that this does not count as typing and
    // start a delayed load besides the one below.
    const QSignalBlocker searchQuiet(_search->editor());
    const QSignalBlocker tagQuiet(_tag->editor());
    _search->setText(QString());
    _tag->setText(QString());
    _title->setText(_channel.name());
    _topic->setText(_channel.topic());
    _lastPair = selection();
    showState();
    loadAfterFrame();
}

QString ForumPage::searchText() const
{
    return _search->text();
}

QString ForumPage::tagFilterText() const
{
    return _tag->text();
}

std::optional<MessageActions::ForumScope> ForumPage::currentScope() const
{
    PlimorState *state = _context.app();
    if (!state)
        return std::nullopt;
    return state->messageActions().forumAccessScope(_channel.id());
}

// Pairs the access scope with the message revision, so that comparing two selections tells whether
// the posts need loading again. Without a state it is an empty scope and revision 0.
ForumPage::Selection ForumPage::selection() const
{
    PlimorState *state = _context.app();
    return Selection{currentScope(), state ? state->messageActions().messageRevision() : 0};
}

// Posts are dropped at once when the scope they were loaded under no longer holds. If just the
// message revision moved, they stay on screen until the reload starts.
void ForumPage::stateChanged()
{
    const Selection now = selection();
    // Posts loaded for one account or access state never show under another.
    if (_loadedScope && now.scope != _loadedScope) {
        _posts.clear();
        _hasMore = false;
    }
    if (!_lastPair || now != *_lastPair) {
        _lastPair = now;
        QPointer<ForumPage> self(this);
        // Waits for the next turn of the event loop before asking which channel is open, so that a
        // change that also navigates away has settled and a forum no longer open is not reloaded.
        QTimer::singleShot(0, this, [self] {
            PlimorState *state = self ? self->_context.app() : nullptr;
            const std::optional<Channel> open = state ? state->navigation().channel() : std::nullopt;
            if (self && open && open->id() == self->_channel.id())
                self->filter();
        });
    }
    showState();
    arrange();
}

// Starts the load from the event loop instead of from within the constructor or setChannel(),
// which can then finish first.
void ForumPage::loadAfterFrame()
{
    QPointer<ForumPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            runInBackground(self->load(), u"forum posts"_s);
    });
}

// Restarts the wait on each call, so a burst of typing ends in one load: "b", "bu", "bug" typed
// within filterDelay of each other search for "bug" alone. The text is read when the load runs,
// not here.
void ForumPage::filter()
{
    _debounce.cancel();
    PlimorState *state = _context.app();
    Clock &clock = state ? *state->services().clock : Clock::instance();
    _debounce = clock.schedule(filterDelay, [this] { runInBackground(load(), u"forum posts"_s); });
}

// Loads without the typing delay, since a choice from the menu is complete. showState() comes
// first so that the drop-down shows the new status.
void ForumPage::setStatusFilter(const QString &status)
{
    _status = status;
    showState();
    runInBackground(load(), u"forum posts"_s);
}

// Called with a tag pressed in a post's row. The field's signals are blocked because the load is
// started here directly, without the typing delay.
void ForumPage::filterByTag(const QString &tag)
{
    const QSignalBlocker quiet(_tag->editor());
    _tag->setText(tag);
    runInBackground(load(), u"forum posts"_s);
}

// Hands over to a static coroutine that holds a QPointer instead of this, so that after an await
// it can tell whether the page still exists. changeStatus() and edit() do the same.
QCoro::Task<> ForumPage::load(bool append)
{
    return run(QPointer<ForumPage>(this), append);
}

// Fetches the first page, or with append the page after the last listed post. A first-page load
// empties the list before it asks; appending keeps the list.
QCoro::Task<> ForumPage::run(QPointer<ForumPage> self, bool append)
{
    // Asking for more is ignored while a load is under way. A first-page load goes ahead instead
    // and supersedes the running one through the generation.
    if (!self || (append && self->_loading))
        co_return;
    const qint64 generation = ++self->_generation;
    PlimorState *state = self->_context.app();
    const std::optional<MessageActions::ForumScope> scope = self->currentScope();
    if (!state || !scope || !state->services().api)
        co_return;
    // The id of the last listed post is the cursor. With posts p9, p8 and p7 listed, appending
    // asks for what lies before p7; without posts no cursor is sent.
    std::optional<QString> before;
    if (append && !self->_posts.isEmpty())
        before = self->_posts.last().id();
    const JsonMap query = forumQuery(self->searchText(), self->tagFilterText(), self->_status, before);
    self->_loading = true;
    self->_error.reset();
    if (!append) {
        self->_posts.clear();
        self->_hasMore = false;
    }
    self->showState();
    // The coroutine keeps its own share of the api, so that it outlives the await even if the
    // state lets go of it.
    const std::shared_ptr<HttpApi> api = state->services().api;
    const QString path = apiPathOf(u"channels"_s, self->_channel.id(), u"forum-posts"_s);
    Json reply;
    // Keeps the exception for later, so that a failure passes the same checks as a reply before it
    // may show on the page.
    std::exception_ptr failure;
    try {
        reply = co_await api->request(HttpMethod::Get, path, Json(), query);
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may be gone, or a newer load or setChannel() has moved the generation on. Neither
    // the posts nor the error of this request may be shown then.
    if (!self || self->_generation != generation)
        co_return;
    // Fetched again because the state may have been replaced or removed during the await. If the
    // access scope differs from the one the request started with, the result is discarded and just
    // the loading flag is cleared.
    state = self->_context.app();
    if (state && self->currentScope() == scope) {
        if (failure) {
            self->_error = state->errors().failureMessage(failure);
        } else {
            self->_loadedScope = scope;
            // Every post is the root of a thread: the list is the forum's
            // thread list, so its threads open.
            state->threads().addThreadChannel(self->_channel.id());
            const JsonList page = reply.isList() ? *reply.asList() : JsonList();
            appendForumPosts(self->_posts, page);
            // A full page suggests there is more. It counts the records received, not those added,
            // so skipped duplicates do not end the list early. When the posts end exactly on a
            // page boundary, one further request returns an empty page and the "more" row goes.
            self->_hasMore = page.size() == pageSize;
        }
    }
    self->_loading = false;
    self->showState();
}

QCoro::Task<> ForumPage::changeStatus(Message post, QString status)
{
    return runStatus(QPointer<ForumPage>(this), std::move(post), std::move(status));
}

// Sends the new status through perform() and reloads the list afterwards. The ids are copied up
// front because the page may be gone, or on another channel, when the action runs.
QCoro::Task<> ForumPage::runStatus(QPointer<ForumPage> self, Message post, QString status)
{
    if (!self)
        co_return;
    PlimorContext *context = &self->_context;
    const QString channelId = self->_channel.id();
    const QString postId = post.id();
    // Shared between this coroutine and the action, which sets it after the request has returned
    // without throwing. A missing state or api throws before that, so the flag stays false and no
    // reload follows.
    const auto succeeded = std::make_shared<bool>(false);
    const ActionFactory action = [context, channelId, postId, status, succeeded]() -> QCoro::Task<> {
        PlimorState *state = context->app();
        if (!state || !state->services().api)
            throw std::runtime_error("no state");
        const std::shared_ptr<HttpApi> api = state->services().api;
        const QString path = apiPathOf(u"channels"_s, channelId, u"forum-posts"_s, postId);
        const JsonMap body{{u"status"_s, status}};
        co_await api->request(HttpMethod::Patch, path, body);
        *succeeded = true;
    };
    co_await perform(QPointer<QWidget>(self.data()), context, action);
    // A failed change leaves the list as it was.
    if (self && *succeeded)
        co_await self->load();
}

QCoro::Task<> ForumPage::edit(QPointer<QWidget> anchor, std::optional<Message> post)
{
    return runEdit(QPointer<ForumPage>(this), std::move(anchor), std::move(post));
}

// Opens the editor panel, for a new post when post is empty and for changing it otherwise. Without
// an anchor the panel belongs to the page and gets no position.
QCoro::Task<> ForumPage::runEdit(QPointer<ForumPage> self, QPointer<QWidget> anchor, std::optional<Message> post)
{
    if (!self)
        co_return;
    PlimorContext *context = &self->_context;
    const QString channelId = self->_channel.id();
    const CommunityPanelBuilder builder = [channelId, post](PlimorContext &panel) -> QWidget * {
        return new ForumPostEditor(panel, channelId, post);
    };
    QPointer<QWidget> from = anchor ? anchor : QPointer<QWidget>(self.data());
    const std::optional<QRectF> where = anchor ? std::optional<QRectF>(anchorRectOf(anchor)) : std::nullopt;
    const QString title = context->t(post ? u"forumEdit"_s : u"forumCreate"_s);
    const std::optional<bool> saved = co_await showCommunityPanelFor<bool>(from, context, builder, title, where);
    // The panel may stay open for long, so the page must still exist and still show the same
    // forum. A panel closed without saving leaves the list alone.
    if (saved && *saved && self && self->_channel.id() == channelId)
        co_await self->load();
}

// Creates the widgets once; what depends on the state is filled in by showState(). The handlers
// hold a QPointer to the page and do nothing once it is gone.
void ForumPage::build()
{
    const PlimorTheme &theme = _context.theme();
    const ColorScheme &colours = _context.colors();
    _main = new QWidget;
    _main->setObjectName(u"forum-main"_s);
    auto *column = new QVBoxLayout(_main);
    column->setContentsMargins(forumInset, forumInset, forumInset, forumInset);
    column->setSpacing(8);

    auto *header = new QWidget;
    auto *headerRow = new WrapLayout(8, 8, WrapLayout::Lines::packed, header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    _title = plainLabel(_context, _channel.name(), theme.text.titleLarge, colours.onSurface);
    _title->setObjectName(u"forum-title"_s);
    _title->setWordWrap(false);
    headerRow->addWidget(_title);
    QPointer<ForumPage> self(this);
    _create = new PButton(_context, u"forumCreate"_s, {}, PGlyph::line(forumAddGlyph));
    _create->setObjectName(u"forum-create"_s);
    headerRow->addWidget(_create);
    _refresh = new PIcon(_context, PGlyph::line(forumRefreshGlyph), u"refresh"_s, [self] {
        if (self)
            runInBackground(self->load(), u"forum posts"_s);
    });
    _refresh->setObjectName(u"forum-refresh"_s);
    headerRow->addWidget(_refresh);
    column->addWidget(header);

    _topic = plainLabel(_context, _channel.topic(), theme.text.bodyMedium, colours.onSurfaceVariant);
    _topic->setObjectName(u"forum-topic"_s);
    column->addWidget(_topic);

    PField::Options searchOptions;
    searchOptions.onChanged = [self](const QString &) {
        if (self)
            self->filter();
    };
    _search = new PField(_context, u"forumSearch"_s, QString(), searchOptions);
    _search->setObjectName(u"forum-search"_s);
    // The cast is unchecked and relies on this field's editor being a QLineEdit, as does the one
    // for the tag field.
    static_cast<QLineEdit *>(_search->editor())->setMaxLength(forumSearchLimit);
    column->addWidget(_search);

    auto *filters = new QWidget;
    auto *filterRow = new WrapLayout(12, 4, WrapLayout::Lines::packed, filters);
    filterRow->setContentsMargins(0, 0, 0, 0);
    PField::Options tagOptions;
    tagOptions.onChanged = [self](const QString &) {
        if (self)
            self->filter();
    };
    _tag = new PField(_context, u"forumTagFilter"_s, QString(), tagOptions);
    _tag->setObjectName(u"forum-tag-filter"_s);
    _tag->setFixedWidth(forumTagFilterWidth);
    static_cast<QLineEdit *>(_tag->editor())->setMaxLength(forumTagFilterLimit);
    filterRow->addWidget(_tag);
    _statusHolder = new QWidget;
    _statusHolder->setObjectName(u"forum-status-filter"_s);
    auto *statusRow = new QHBoxLayout(_statusHolder);
    statusRow->setContentsMargins(0, 0, 0, 0);
    filterRow->addWidget(_statusHolder);
    column->addWidget(filters);

    auto *progress = new QProgressBar;
    progress->setObjectName(u"forum-loading"_s);
    // An empty range makes Qt draw a busy bar without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(3);
    progress->setStyleSheet(
        u"QProgressBar { border: none; background: %1; } QProgressBar::chunk { background: %2; }"_s.arg(
            colours.surfaceContainerHighest.name(QColor::HexArgb), colours.primary.name(QColor::HexArgb)));
    _progress = progress;
    column->addWidget(_progress);

    _errorBox = new QWidget;
    _errorBox->setObjectName(u"forum-error"_s);
    auto *errorRow = new WrapLayout(8, 4, WrapLayout::Lines::packed, _errorBox);
    errorRow->setContentsMargins(0, 0, 0, 0);
    _errorLabel = plainLabel(_context, QString(), theme.text.bodyMedium, colours.error);
    _errorLabel->setObjectName(u"forum-error-text"_s);
    errorRow->addWidget(_errorLabel);
    auto *retry = new PButton(
        _context, u"retry"_s,
        [self] {
            if (self)
                runInBackground(self->load(), u"forum posts"_s);
        },
        std::nullopt, true);
    retry->setObjectName(u"forum-retry"_s);
    errorRow->addWidget(retry);
    column->addWidget(_errorBox);

    LazyRows::Options options;
    options.estimatedRowHeight = 120;
    _rows = new LazyRows(_context, options, {});
    _rows->setObjectName(u"forum-posts"_s);
    column->addWidget(_rows, 1);
    _empty = plainLabel(_context, _context.t(u"forumEmpty"_s), theme.text.bodyLarge, colours.onSurfaceVariant);
    _empty->setObjectName(u"forum-empty"_s);
    _empty->setAlignment(Qt::AlignCenter);
    // Same stretch as the rows above: showState() shows one of the two, and that one fills the
    // space.
    column->addWidget(_empty, 1);
}

// Brings the widgets in line with the fields and permissions, and can be called at any time after
// build(). It uses the pane layout last stored by arrange().
void ForumPage::showState()
{
    PlimorState *state = _context.app();
    const bool scoped = currentScope().has_value();
    // Without access to the forum the page shows nothing at all.
    _main->setVisible(scoped && !_paneShown.paneAlone);
    // Without the send permission the button gets an empty action. It is set on each call, because
    // the permission can change while the page is open.
    _create->setOnPressed(state && state->guilds().can(Permissions::send) ? PControl::Action([this] {
        runInBackground(edit(QPointer<QWidget>(_create)), u"forum create"_s);
    })
                                                                          : PControl::Action());
    _refresh->setEnabled(!_loading);
    _topic->setVisible(!_channel.topic().isEmpty());
    _progress->setVisible(_loading);
    _progress->setAccessibleName(_context.t(u"loading"_s));
    _errorBox->setVisible(_error.has_value());
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setAccessibleName(_error.value_or(QString()));

    // The drop-down shows the chosen status and offers every one.
    const QString shownStatus = forumStatusKey(_status);
    if (!_statusButton || _statusButton->label() != shownStatus) {
        retireChildren(_statusHolder);
        QList<PMenuOption> options;
        // The empty value means no status filter, and forumQuery() then leaves the parameter out.
        for (const QString &value : {QString(), u"open"_s, u"resolved"_s, u"closed"_s})
            options.append(PMenuOption{value, _context.t(forumStatusKey(value)), value == _status});
        QPointer<ForumPage> self(this);
        _statusButton = new PButton(
            _context, shownStatus, [] {}, PGlyph::line(forumCaretGlyph), true);
        // Lets clicks pass through to the menu button that wraps this one, which opens the menu.
        _statusButton->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *menu = new PSelectionMenuButton(
            _context, _context.t(u"forumStatus"_s), options,
            [self](const QVariant &value) {
                if (self)
                    self->setStatusFilter(value.toString());
            },
            true, std::nullopt, _statusButton);
        _statusHolder->layout()->addWidget(menu);
    }

    // The "empty" text waits for a finished load: while loading or after an error the row area
    // shows, even without posts.
    const bool listed = !_posts.isEmpty() || _loading || _error.has_value();
    _rows->setVisible(listed);
    _empty->setVisible(!listed);
    showRows();
}

// Gives each row a key and a revision that changes with its content, so that LazyRows can tell
// which rows to build anew.
void ForumPage::showRows()
{
    PlimorState *state = _context.app();
    // What every row shows besides its post: a change rebuilds them all.
    const QString inputs = state ? u"%1:%2:%3"_s.arg(state->texts().languageRevision())
                                       .arg(state->session().userId())
                                       .arg(state->guilds().can(Permissions::manageMessages))
                                 : QString();
    if (inputs != _rowInputs) {
        _rowInputs = inputs;
        ++_rowEpoch;
    }
    std::vector<LazyRows::KeyedRow> rows;
    rows.reserve(size_t(_posts.size()) + 1);
    for (const Message &post : std::as_const(_posts)) {
        // The hash covers the whole record, so an edited post gets another revision under the same
        // key. Mixing in the epoch changes the revision of an unedited post as well.
        const quint64 revision = quint64(qHash(encodeJson(post.record()))) ^ (_rowEpoch << 1);
        rows.push_back({u"forum-post-"_s + post.id(), [this, post] { return postRow(post); }, revision});
    }
    if (_hasMore)
        rows.push_back({u"forum-more"_s, [this] { return moreRow(); }, (_rowEpoch << 1) | quint64(_loading)});
    _rows->setKeyedRows(std::move(rows));
}

QWidget *ForumPage::postRow(const Message &post)
{
    QPointer<ForumPage> self(this);
    PlimorContext *context = &_context;
    ForumPostRowActions actions;
    actions.open = [self, context, post] {
        if (self)
            runInBackground(openMessageThread(self.data(), context, post), u"forum thread"_s);
    };
    actions.filterByTag = [self](const QString &tag) {
        if (self)
            self->filterByTag(tag);
    };
    PlimorState *state = _context.app();
    const QString userId = state ? state->session().userId() : QString();
    // An empty user id must not count as the author, or a post without an author id would look
    // like one's own when nobody is signed in.
    const bool own = !userId.isEmpty() && userId == post.author().id();
    // For other users both actions stay unset, and the row receives just opening and filtering by
    // tag.
    if (state && (own || state->guilds().can(Permissions::manageMessages))) {
        actions.edit = [self, post](QPointer<QWidget> anchor) {
            if (self)
                runInBackground(self->edit(anchor, post), u"forum edit"_s);
        };
        actions.changeStatus = [self, post](const QString &status) {
            if (self)
                runInBackground(self->changeStatus(post, status), u"forum status"_s);
        };
    }
    return new ForumPostRow(_context, post, std::move(actions));
}

// While a load runs the button has no action, matching the check in run() that ignores a second
// append.
QWidget *ForumPage::moreRow()
{
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, ForumPostRow::gap);
    QPointer<ForumPage> self(this);
    auto *more = new PButton(_context, u"forumMore"_s, _loading ? PControl::Action() : PControl::Action([self] {
                                 if (self)
                                     runInBackground(self->load(true), u"forum posts"_s);
                             }),
                             std::nullopt, true);
    more->setObjectName(u"forum-more"_s);
    row->addWidget(more, 0, Qt::AlignHCenter);
    return holder;
}

// Fits the thread pane to the active thread and the width. The pane is rebuilt when its key
// changes, so a mere resize keeps the existing one and adjusts its width.
void ForumPage::arrange()
{
    PlimorState *state = _context.app();
    const std::shared_ptr<ThreadConversation> thread = state ? state->threads().activeThread() : nullptr;
    const ForumPaneLayout shown =
        forumPaneLayout(bool(thread), thread && thread->fromContext, desktopPopovers(this), width());
    const QString key =
        shown.pane && thread ? thread->rootId() + u':' + thread->focusedReplyId.value_or(QString()) : QString();
    // Opening another reply builds a fresh pane.
    if (key != _paneKey) {
        if (_pane)
            retireWidget(_pane);
        _pane = nullptr;
        _paneKey = key;
        if (!key.isEmpty()) {
            _pane = new ThreadPane(_context, thread->rootId(), false);
            _pane->setObjectName(u"forum-thread-pane"_s);
            layout()->addWidget(_pane);
        }
    }
    // Stored for showState(), which may run without arrange() and must keep the list hidden while
    // the pane stands alone.
    _paneShown = shown;
    if (_pane) {
        if (shown.paneAlone) {
            // setFixedWidth() sets both the minimum and the maximum, so both have to be released
            // before the pane can fill the page.
            _pane->setMinimumWidth(0);
            _pane->setMaximumWidth(QWIDGETSIZE_MAX);
        } else {
            _pane->setFixedWidth(paneWidth);
        }
    }
    _main->setVisible(currentScope().has_value() && !shown.paneAlone);
}

// The width decides whether the pane stands alone, so each resize arranges the page again.
void ForumPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void ForumPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), _context.theme().scaffoldBackground);
}

} // namespace plimor

#include "moc_forum_page.cpp"
