/*
 * Shows the person and channel filters of a message search and runs the picker behind each. A
 * press starts openSearchFilterPicker(), which awaits a popover or a mobile sheet and hands the
 * pick to the callback; the clear icon calls the same callback with no value. Neither changes what
 * is shown here: the owner has to pass the new options back through setOptions(), which rebuilds
 * both rows.
 */
#include "ui/community/message_search_filters.h"

#include "core/async/async.h"
#include "state/chat/direct_messages_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "ui/community/search_filter_picker.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/community_text.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t clearFilterGlyph = 59737;
constexpr qreal clearFilterSize = 18;

} // namespace

MessageSearchFilters::MessageSearchFilters(PlimorContext &context, std::optional<SearchFilterOption> person,
                                           std::optional<SearchFilterOption> channel, Callback onPerson,
                                           Callback onChannel, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _person(std::move(person)),
      _channel(std::move(channel)),
      _onPerson(std::move(onPerson)),
      _onChannel(std::move(onChannel))
{
    setObjectName(u"search-filters"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(gap);
    // Comes after the column is installed, because rebuild() adds its rows to layout().
    rebuild();
}

void MessageSearchFilters::setOptions(std::optional<SearchFilterOption> person,
                                      std::optional<SearchFilterOption> channel)
{
    _person = std::move(person);
    _channel = std::move(channel);
    rebuild();
}

void MessageSearchFilters::rebuild()
{
    // Only the child widgets are replaced; the column layout from the constructor stays and takes
    // the new rows, person first.
    retireChildren(this);
    layout()->addWidget(control(_onPerson, _person, true));
    layout()->addWidget(control(_onChannel, _channel, false));
}

QWidget *MessageSearchFilters::control(const Callback &callback, const std::optional<SearchFilterOption> &option,
                                       bool person)
{
    const QString label = _context.t(person ? u"searchByPerson"_s : u"searchByChannel"_s);
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    // The handler captures this pointer and a copy of the callback, not the widget, so it does not
    // depend on the filters' members.
    PlimorContext *plimor = &_context;
    auto *button = new SearchFilterButton(_context, label, option ? option->label : QString(),
                                          option ? option->detail : QString(), true, {});
    button->setObjectName(person ? u"search-person-filter"_s : u"search-channel-filter"_s);
    QPointer<QWidget> anchor(button);
    // Set after construction because the picker is anchored to the button itself.
    button->setOnPressed([anchor, plimor, person, callback] {
        runInBackground(openSearchFilterPicker(anchor, plimor, person, callback), u"search filter picker"_s);
    });
    // The stretch gives the button all the width that the clear icon leaves.
    line->addWidget(button, 1);
    if (option) {
        const QString tooltip = communityText(_context, u"searchClearFilter"_s, {{u"filter"_s, label}});
        auto *clear = new PIcon(
            _context, PGlyph::line(clearFilterGlyph), tooltip,
            [callback] {
                // No value means the filter was removed. Closing the picker without a choice calls
                // nothing, so the owner can tell the two apart.
                if (callback)
                    callback(std::nullopt);
            },
            false, std::nullopt, clearFilterSize);
        clear->setObjectName(person ? u"search-clear-person"_s : u"search-clear-channel"_s);
        line->addWidget(clear);
    }
    return row;
}

// The parameters are taken by value because they must outlive the caller's press handler: the
// coroutine is suspended for as long as the picker is open.
QCoro::Task<> openSearchFilterPicker(QPointer<QWidget> control, PlimorContext *context, bool person,
                                     MessageSearchFilters::Callback callback)
{
    if (!control || !context)
        co_return;
    PlimorState *state = context->app();
    // Nobody signed in, a guardian lock, a standing-only session or a
    // sanction: there is nothing to search through.
    if (!state || !state->session().fullSession())
        co_return;
    // Taken before the wait and compared afterwards, so a pick made under one scope is not applied
    // under another.
    const SearchFilterScope scope = SearchFilterScope::of(*state);
    const QString title = context->t(person ? u"searchByPerson"_s : u"searchByChannel"_s);
    std::optional<SearchFilterOption> picked;
    if (desktopPopovers(control)) {
        const MenuBuilder builder = [context, person]() -> QWidget * {
            auto *picker = new SearchFilterPicker(*context, person);
            picker->setFixedHeight(MessageSearchFilters::popoverSize.height() - 16);
            auto *panel = new PMenuPanel(*context, {picker}, MessageSearchFilters::popoverSize.width());
            panel->setObjectName(u"search-filter-popover"_s);
            return panel;
        };
        const QVariant value = co_await showAnchoredMenu(anchorRectOf(control), builder, control, context);
        // A result that holds no option leaves `picked` empty, and the function then ends without
        // calling back.
        if (value.canConvert<SearchFilterOption>())
            picked = value.value<SearchFilterOption>();
    } else {
        // The sheet passes in its own scroll area, which the popover's picker does without.
        const MobileSheetBuilder builder = [person](PlimorContext &plimor, QScrollArea *controller) -> QWidget * {
            return new SearchFilterPicker(plimor, person, controller);
        };
        picked = co_await showMobileSheetFor<SearchFilterOption>(control, context, builder, title);
    }
    // Much can change while the picker is open: the button may be gone or hidden, or the state
    // replaced. The pointer comparison has to stay before the last test, which dereferences
    // `state` and may do so only while it is still the current one.
    if (!picked || !control || !control->isVisible() || context->app() != state ||
        SearchFilterScope::of(*state) != scope)
        co_return;
    if (!person) {
        // The channel must still be one this user may search in here.
        const QList<SearchFilterOption> offered = searchChannels(
            state->guilds().guilds(), state->directMessages().dms(), QString(), scope.guildId, state->session().user());
        const QString id = picked->id;
        // Matched by id against a list built now, not the one the picker showed. An empty list
        // makes none_of true, so the pick is dropped. A person is not looked up again; for them
        // the scope check above is the only one.
        if (std::none_of(offered.begin(), offered.end(), [&id](const SearchFilterOption &o) { return o.id == id; }))
            co_return;
    }
    if (callback)
        callback(*picked);
}

} // namespace plimor

#include "moc_message_search_filters.cpp"
