/*
 * Lets the user pick one person or one channel as a search filter, and hands the pick to the menu
 * or sheet that holds the picker. Candidates come from the app state or from two directories
 * filled through HTTP loaders; candidates() narrows them by the typed text and rebuild() draws the
 * whole list anew from the result. Typing, choosing a directory and state changes reset or load a
 * directory first and rebuild afterwards, and a background load rebuilds once more when it ends.
 * The scope is taken once at construction, and a state change that no longer agrees with it closes
 * the picker. The _closing flag then stops the later entry points from loading, drawing or
 * choosing.
 */
#include "ui/community/search_filter_picker.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int pickerGap = 8;
constexpr qreal filterButtonRadius = 10;

// The thin bar shown while a directory loads.
class SearchLoadingBar : public QWidget {
public:
    explicit SearchLoadingBar(PlimorContext &context, QWidget *parent = nullptr) : QWidget(parent), _context(context)
    {
        setFixedHeight(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const ColorScheme &colours = _context.colors();
        const QRectF track(rect());
        painter.setBrush(withOpacity(colours.primary, 0.2));
        painter.drawRoundedRect(track, 2, 2);
        painter.setBrush(colours.primary);
        // The fill is a fixed third of the track, 100 px of a 300 px bar, and nothing moves it: it
        // says that something is loading, not how far it has come.
        painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() / 3, track.height()), 2, 2);
    }

private:
    PlimorContext &_context;
};

// The line lets mouse events through, so a press on the text reaches the button underneath it.
ElidedLine *filterLine(PlimorContext &context, const QString &text, const PTextStyle &style, QColor colour,
                       bool centred)
{
    auto *line = new ElidedLine(text, context.font(style), colour);
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A centred line asks only for its own width, which leaves the layout room to centre it; other
    // lines keep the size policy ElidedLine gives them.
    if (centred)
        line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return line;
}

// A person as the member record `searchPeople` reads.
JsonMap personRecord(const JsonMap &user)
{
    // The user {"id": "7"} becomes {"user": {"id": "7"}}, the nesting a server's member has too,
    // so both kinds of people go through the same search.
    return JsonMap{{u"user"_s, user}};
}

} // namespace

// An empty value or detail gets no line at all, so the button is only as tall as the texts it has.
// The picker's options pass a title and a detail; their value stays empty.
SearchFilterButton::SearchFilterButton(PlimorContext &context, QString title, QString value, QString detail,
                                       bool centred, Action onPressed, QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _title(std::move(title)),
      _value(std::move(value)),
      _detail(std::move(detail))
{
    setCursor(Qt::PointingHandCursor);
    // With the title "Channel" and the value "general" the accessible name is "Channel, general";
    // without a value it is the title alone, with no trailing comma.
    setAccessibleName(_value.isEmpty() ? _title : _title + u", "_s + _value);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const PlimorTheme &theme = context.theme();
    const ColorScheme &colours = context.colors();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 8, 14, 8);
    column->setSpacing(2);
    const Qt::Alignment align = centred ? Qt::AlignHCenter : Qt::AlignLeft;
    if (centred) {
        // The control's own label is a translated text: it wraps instead of
        // being cut.
        auto *label = plainLabel(context, _title, theme.text.labelLarge, colours.primary);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setObjectName(u"search-filter-title"_s);
        column->addWidget(label);
    } else {
        auto *line = filterLine(context, _title, theme.text.bodyMedium, colours.onSurface, false);
        line->setObjectName(u"search-filter-title"_s);
        column->addWidget(line);
    }
    if (!_value.isEmpty()) {
        auto *line = filterLine(context, _value, theme.text.bodyMedium, colours.onSurface, centred);
        line->setObjectName(u"search-filter-value"_s);
        column->addWidget(line, 0, align);
    }
    if (!_detail.isEmpty()) {
        auto *line = filterLine(context, _detail, theme.text.bodySmall, colours.onSurfaceVariant, centred);
        line->setObjectName(u"search-filter-detail"_s);
        column->addWidget(line, 0, align);
    }
}

void SearchFilterButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const PlimorTheme &theme = context().theme();
    // A 1 px pen is centred on its path, so the half pixel inset keeps the outline inside the
    // widget: at 200 px wide the path runs from 0.5 to 199.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(isEnabled() ? context().colors().outline : withOpacity(context().colors().outline, 0.4), 1));
    painter.setBrush(underMouse() && isEnabled() ? theme.hoverColor : QColor(Qt::transparent));
    painter.drawRoundedRect(box, filterButtonRadius, filterButtonRadius);
    // The ring depends on a dynamic property as well as on focus. While the property is unset it
    // reads as false, so focus alone draws no ring. The ring lies 1 px further in, and its radius
    // is 1 smaller to stay parallel to the outline.
    if (hasFocus() && property("plimorKeyboardFocus").toBool()) {
        painter.setPen(QPen(theme.focusColor, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), filterButtonRadius - 1, filterButtonRadius - 1);
    }
}

// paintEvent chooses the hover fill from underMouse(), so entering and leaving must each ask for a
// repaint.
void SearchFilterButton::enterEvent(QEnterEvent *event)
{
    PControl::enterEvent(event);
    update();
}

void SearchFilterButton::leaveEvent(QEvent *event)
{
    PControl::leaveEvent(event);
    update();
}

SearchFilterScope SearchFilterScope::of(PlimorState &state)
{
    // guildId stays empty when no server is open, and that emptiness counts in the comparison:
    // opening or leaving a server makes the scope a different one.
    SearchFilterScope scope;
    scope.userId = state.session().userId();
    scope.family = state.session().sessionFamily();
    if (const std::optional<Guild> &guild = state.navigation().guild())
        scope.guildId = guild->id();
    return scope;
}

// The order of the steps matters: scope and revisions first, because the loaders copy the scope;
// then the directories and the widgets; loading last, because load() and loadChannels() call
// rebuild(), which needs the directories and the body's layout.
SearchFilterPicker::SearchFilterPicker(PlimorContext &context, bool person, QScrollArea *controller, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _person(person),
      _controller(controller)
{
    setObjectName(person ? u"search-person-picker"_s : u"search-channel-picker"_s);
    PlimorState *state = context.app();
    if (state) {
        // These are the values that stillAllowed() and changed() compare against later. Without a
        // state the scope stays empty and the revisions stay 0.
        _scope = SearchFilterScope::of(*state);
        _membersRevision = state->guilds().membersRevision();
        _guildsRevision = state->guilds().guildsRevision();
        _dmsRevision = state->directMessages().dmsRevision();
    }
    // The open server is the first guild filter. Without one the filter is empty, which for people
    // means the known people from the state instead of a server's members.
    _guildFilter = _scope.guildId;

    std::shared_ptr<HttpApi> api = state ? state->services().api : nullptr;
    const SearchMemberDirectory::Loader members = [api](QString guildId, QString query,
                                                        QString after) -> QCoro::Task<JsonList> {
        // Thrown inside the coroutine, this ends up in the returned task and surfaces where that
        // task is awaited, not in the picker's constructor.
        if (!api)
            throw std::runtime_error("no service");
        const QString path = apiPathOf(u"guilds"_s, guildId, u"members"_s);
        // Members come in pages of up to 100; the directory supplies `after` to say where the next
        // page goes on.
        const JsonMap parameters{{u"q"_s, query}, {u"after"_s, after}, {u"limit"_s, u"100"_s}};
        const Json reply = co_await api->request(HttpMethod::Get, path, Json(), parameters);
        co_return objects(reply);
    };
    // The loader keeps its own copy of the scope, so a later reload still asks for the server and
    // the user the picker was opened with.
    const SearchFilterScope scope = _scope;
    using Listing = std::pair<QList<Guild>, QList<Channel>>;
    const SearchChannelDirectory::Loader channels = [api, scope]() -> QCoro::Task<Listing> {
        if (!api)
            throw std::runtime_error("no service");
        Listing listing;
        // With a server open only that server is fetched, and the second list stays empty: direct
        // conversations are not offered inside a server.
        if (scope.guildId) {
            const QString path = apiPathOf(u"guilds"_s, *scope.guildId);
            const Json guild = co_await api->request(HttpMethod::Get, path);
            listing.first.append(Guild(object(guild)));
            co_return listing;
        }
        // Both lists are asked for at once; the slower one sets the pace.
        const Completion<Json> guilds = share(api->request(HttpMethod::Get, u"/guilds"_s));
        const Completion<Json> dms = share(api->request(HttpMethod::Get, u"/dms"_s));
        const Json guildList = co_await guilds;
        const Json dmList = co_await dms;
        for (const Json &guild : objects(guildList))
            listing.first.append(Guild(guild.toMap()));
        for (const Json &dm : objects(dmList))
            listing.second.append(Channel(dm.toMap(), scope.userId));
        co_return listing;
    };
    _members = std::make_unique<SearchMemberDirectory>(members);
    _channels = std::make_unique<SearchChannelDirectory>(channels);

    const PlimorTheme &theme = context.theme();
    const ColorScheme &colours = context.colors();
    auto *column = new QVBoxLayout(this);
    // In a phone sheet the picker keeps off the sheet's edges itself.
    if (controller)
        column->setContentsMargins(16, 0, 16, 24);
    else
        column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(pickerGap);
    // The choice of a directory exists only for people and only while no server is open, so
    // _directory is null in the other cases and its users must check it.
    if (person && state && !_scope.guildId) {
        auto *caption =
            plainLabel(context, context.t(u"searchDirectory"_s), theme.text.bodySmall, colours.onSurfaceVariant);
        column->addWidget(caption);
        _directory = new QComboBox(this);
        _directory->setObjectName(u"search-person-directory"_s);
        _directory->setAccessibleName(context.t(u"searchDirectory"_s));
        _directory->setFont(context.font(theme.text.bodyMedium));
        // The box is sized for 12 characters instead of its longest entry, so one long server name
        // can't widen the picker.
        _directory->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        _directory->setMinimumContentsLength(12);
        // The known people carry an empty id, which chooseDirectory() turns into an empty guild
        // filter; the servers after it carry their own ids.
        _directory->addItem(context.t(u"searchKnownPeople"_s), QString());
        for (const Guild &guild : state->guilds().guilds())
            _directory->addItem(guild.name(), guild.id());
        if (QAbstractItemView *view = _directory->view())
            view->setTextElideMode(Qt::ElideRight);
        caption->setBuddy(_directory);
        // `activated` comes from the user's choice only, so filling the box above starts no
        // listing. It also comes when the same entry is chosen again, which starts that listing
        // over.
        connect(_directory, &QComboBox::activated, this, &SearchFilterPicker::chooseDirectory);
        column->addWidget(_directory);
    }
    _field = new QLineEdit(this);
    _field->setObjectName(u"search-filter-name"_s);
    const QString label = context.t(person ? u"searchByPerson"_s : u"searchByChannel"_s);
    _field->setPlaceholderText(label);
    _field->setAccessibleName(label);
    _field->setMaxLength(textLimit);
    applyFieldStyle(_field, context);
    connect(_field, &QLineEdit::textEdited, this, &SearchFilterPicker::textChanged);
    connect(_field, &QLineEdit::returnPressed, this, &SearchFilterPicker::submitted);
    column->addWidget(_field);

    // The body has no parent yet; the layout or the scroll area below takes it over. In a phone
    // sheet it goes straight into the column, because a second scroll area inside the sheet's
    // would compete with it.
    _body = new QWidget;
    _body->setObjectName(u"search-filter-options"_s);
    _bodyColumn = new QVBoxLayout(_body);
    _bodyColumn->setContentsMargins(0, 0, 0, 0);
    _bodyColumn->setSpacing(6);
    if (controller) {
        column->addWidget(_body);
    } else {
        auto *scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        _body->setAutoFillBackground(false);
        scroll->setWidget(_body);
        column->addWidget(scroll, 1);
    }
    if (controller)
        column->addStretch(1);
    setFocusProxy(_field);
    // Focus is asked for on the next turn of the event loop, since the picker may not be in a
    // shown window while it is being built.
    QTimer::singleShot(0, _field, [field = QPointer<QLineEdit>(_field)] {
        if (field)
            field->setFocus(Qt::OtherFocusReason);
    });

    connect(&context, &PlimorContext::stateChanged, this, &SearchFilterPicker::changed);
    reset();
    if (!person)
        loadChannels();
    rebuild();
}

// The typing timer's callback holds a bare `this`, so it must be cancelled before the picker goes.
// Background loads hold a QPointer instead and may end later.
SearchFilterPicker::~SearchFilterPicker()
{
    _typing.cancel();
    _members->dispose();
    _channels->dispose();
}

// Static, with the guard as a parameter that lives in the coroutine's frame: the picker may be
// destroyed during the wait, so no member may be touched before `self` is checked.
QCoro::Task<> SearchFilterPicker::run(QPointer<SearchFilterPicker> self, QCoro::Task<> work)
{
    co_await std::move(work);
    if (self && !self->_closing)
        self->rebuild();
}

void SearchFilterPicker::loadChannels()
{
    if (_closing)
        return;
    // A QCoro task starts running when it is called, so the refresh is already under way when
    // rebuild() reads loading(), and the bar shows at once. Rebuilding before this line would draw
    // the state from before the load.
    QCoro::Task<> work = _channels->refresh();
    rebuild();
    runInBackground(run(QPointer<SearchFilterPicker>(this), std::move(work)), u"search channel listing"_s);
}

void SearchFilterPicker::load()
{
    if (_closing)
        return;
    QCoro::Task<> work = _members->more();
    rebuild();
    runInBackground(run(QPointer<SearchFilterPicker>(this), std::move(work)), u"search member listing"_s);
}

void SearchFilterPicker::reset()
{
    // The reset comes first, so that the page load() asks for belongs to the new filter and text
    // and not to the old listing.
    _members->reset(_guildFilter, _text);
    if (_person && _guildFilter)
        load();
}

// Old members are dropped and the list redrawn on each edit, but a server's members are requested
// only after a pause of 250 ms. Keys pressed at 0, 100 and 200 ms lead to one request, at 450 ms.
// Channels and known people are matched locally and need no request.
void SearchFilterPicker::textChanged(const QString &text)
{
    if (_closing)
        return;
    _typing.cancel();
    _text = text;
    _members->reset(_guildFilter, _text);
    rebuild();
    if (_person && _guildFilter) {
        Clock &clock = _context.app() ? *_context.app()->services().clock : Clock::instance();
        _typing = clock.schedule(typingPause, [this] { load(); });
    }
}

void SearchFilterPicker::submitted()
{
    if (_closing)
        return;
    // Enter skips the typing pause. The pending timer has to go, or its own load() would follow
    // and ask for a further page.
    _typing.cancel();
    if (_person && _guildFilter)
        load();
}

void SearchFilterPicker::chooseDirectory(int index)
{
    if (_closing || !_directory)
        return;
    const QString id = _directory->itemData(index).toString();
    _guildFilter = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    // A load still waiting from the last edit is cancelled, because reset() already requests the
    // first page of the chosen server.
    _typing.cancel();
    reset();
    rebuild();
}

void SearchFilterPicker::choose(const SearchFilterOption &option)
{
    if (_closing)
        return;
    // Listeners hear of the choice before the holder starts to close. The holder gets the same
    // option as its result, wrapped in a QVariant; a picker in neither a menu nor a sheet only
    // emits the signal.
    Q_EMIT chosen(option);
    if (AnchoredMenuRoute *route = AnchoredMenuRoute::of(this))
        route->close(QVariant::fromValue(option));
    else if (MobileSheetRoute *sheet = MobileSheetRoute::of(this))
        sheet->close(QVariant::fromValue(option));
}

bool SearchFilterPicker::stillAllowed(PlimorState &state) const
{
    if (!state.session().fullSession() || SearchFilterScope::of(state) != _scope)
        return false;
    // A chosen server must also still be among the user's servers; leaving it closes the picker
    // even though the scope itself is unchanged.
    return !_guildFilter || state.guilds().guild(*_guildFilter).has_value();
}

void SearchFilterPicker::changed()
{
    if (_closing)
        return;
    PlimorState *state = _context.app();
    if (!state || !stillAllowed(*state)) {
        closeOnce();
        return;
    }
    const qint64 members = state->guilds().membersRevision();
    const qint64 guilds = state->guilds().guildsRevision();
    const qint64 dms = state->directMessages().dmsRevision();
    // State changes of other kinds pass through here too, so requests are repeated only when one
    // of the three revisions moved. Known people need none, because candidates() reads them from
    // the state, and the rebuild below is enough for them.
    if (members != _membersRevision || guilds != _guildsRevision || dms != _dmsRevision) {
        _membersRevision = members;
        _guildsRevision = guilds;
        _dmsRevision = dms;
        if (_person && _guildFilter)
            reset();
        else if (!_person)
            loadChannels();
    }
    rebuild();
}

void SearchFilterPicker::closeOnce()
{
    if (_closing)
        return;
    // Set before the clean-up, so that anything the following steps set off finds the picker
    // closed already and returns.
    _closing = true;
    disconnect(&_context, &PlimorContext::stateChanged, this, &SearchFilterPicker::changed);
    _members->dispose();
    _channels->dispose();
    _typing.cancel();
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->hide();
    // The route goes after the current frame, and only if nothing else
    // closed it in the meantime; no option is handed back.
    QPointer<AnchoredMenuRoute> menu(AnchoredMenuRoute::of(this));
    QPointer<MobileSheetRoute> sheet(MobileSheetRoute::of(this));
    QTimer::singleShot(0, this, [menu, sheet] {
        if (menu && !menu->closing())
            menu->close();
        if (sheet && !sheet->closing())
            sheet->close();
    });
}

QList<SearchFilterOption> SearchFilterPicker::candidates() const
{
    PlimorState *state = _context.app();
    if (!state)
        return {};
    // Channels are matched against what the directory has loaded so far, so this list can be empty
    // while the first load runs.
    if (!_person)
        return searchChannels(_channels->guilds(), _channels->channels(), _text, _scope.guildId,
                              state->session().user());
    if (_guildFilter)
        return searchPeople(_members->members(), _text);
    // Each person once, where first met: the user, the relationships, then
    // the people of every conversation.
    QList<JsonMap> people;
    QSet<QString> seen;
    // The first record met for an id is the one kept, and records without an id are dropped.
    // Someone who is both a friend and in two conversations appears once, at the place of the
    // relationship.
    const auto meet = [&people, &seen](const JsonMap &user) {
        const QString id = string(user[u"id"]);
        if (id.isEmpty() || seen.contains(id))
            return;
        seen.insert(id);
        people.append(personRecord(user));
    };
    if (const std::optional<User> &user = state->session().user())
        meet(user->record());
    for (const Json &relationship : state->directMessages().relationships())
        meet(object(object(relationship)[u"user"]));
    for (const Channel &dm : state->directMessages().dms())
        for (const Json &recipient : objects(dm.record()[u"recipients"]))
            meet(recipient.toMap());
    return searchPeople(people, _text);
}

void SearchFilterPicker::rebuild()
{
    if (_closing)
        return;
    // The retry and load more buttons get here from their own press, so widgets go through
    // retireChildren instead of being deleted in the loop. The loop frees the layout items, which
    // takeAt() hands to its caller, and with them the old stretch.
    retireChildren(_body);
    while (QLayoutItem *item = _bodyColumn->takeAt(0))
        delete item;
    const PlimorTheme &theme = _context.theme();
    const ColorScheme &colours = _context.colors();
    _options = candidates();
    QPointer<SearchFilterPicker> self(this);
    for (const SearchFilterOption &option : std::as_const(_options)) {
        // The button keeps a copy of its option, since the next rebuild replaces _options, and a
        // guarded pointer to the picker, since it may outlive it.
        auto *button = new SearchFilterButton(_context, option.label, QString(), option.detail, false, [self, option] {
            if (self)
                self->choose(option);
        });
        button->setObjectName(u"search-filter-option-"_s + option.id);
        _bodyColumn->addWidget(button);
    }
    const bool loading = _person ? _members->loading() : _channels->loading();
    const std::exception_ptr error = _person ? _members->error() : _channels->error();
    // Options already found stay above the bar, so loading a further page doesn't blank the list.
    if (loading) {
        auto *bar = new SearchLoadingBar(_context);
        bar->setObjectName(u"search-filter-loading"_s);
        _bodyColumn->addWidget(bar);
    }
    if (error) {
        auto *message = plainLabel(_context, _context.t(u"searchDirectoryUnavailable"_s), theme.text.bodyMedium,
                                   colours.onSurfaceVariant);
        message->setObjectName(u"search-filter-error"_s);
        message->setWordWrap(true);
        _bodyColumn->addWidget(message);
        auto *retry = new PButton(
            _context, u"retry"_s,
            [self] {
                if (!self)
                    return;
                if (self->_person)
                    self->load();
                else
                    self->loadChannels();
            },
            std::nullopt, true);
        retry->setObjectName(u"search-filter-retry"_s);
        // The empty text waits until nothing is loading and nothing failed; before that, no match
        // could simply mean no answer yet.
        _bodyColumn->addWidget(retry, 0, Qt::AlignLeft);
    } else if (!loading && _options.isEmpty()) {
        auto *empty =
            plainLabel(_context, _context.t(u"searchFilterEmpty"_s), theme.text.bodyMedium, colours.onSurfaceVariant);
        empty->setObjectName(u"search-filter-empty"_s);
        empty->setWordWrap(true);
        _bodyColumn->addWidget(empty);
    }
    // After an error the retry button calls the same load(), so this one is left out. While a page
    // loads it is shown but disabled, which prevents a second request for it.
    if (_person && _members->hasMore() && !error) {
        auto *more = new PButton(
            _context, u"loadMore"_s,
            [self] {
                if (self)
                    self->load();
            },
            std::nullopt, true);
        more->setObjectName(u"search-filter-more"_s);
        more->setEnabled(!loading);
        _bodyColumn->addWidget(more, 0, Qt::AlignLeft);
    }
    // The stretch takes the spare height, so a short list stays at the top instead of spreading
    // out.
    _bodyColumn->addStretch(1);
}

} // namespace plimor

#include "moc_search_filter_picker.cpp"
