/*
 * Lets a signed-in user try on and wear decorations, and draws the whole picker from one set of
 * state: slot, query, page size, preview and the request in progress. User actions and finished
 * loads change that state and then call refresh, which sets what is visible, has fillBody bring
 * the tiles up to date and has fillLiveCard redraw the card. Each coroutine notes the account
 * before it waits and compares it afterwards, so a reply meant for another account is dropped.
 * Equipping writes the choice to the session first, sends it, then merges the reply or puts the
 * slot back. buildChrome has to run before the first refresh, which uses the widgets it creates.
 */
#include "ui/profile/decoration_picker.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/decor_spec.h"
#include "core/rules/store_catalog.h"
#include "cosmetics/decoration_choices.h"
#include "data/http/http_api.h"
#include "services/decor_art_map.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/spinner.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/people/user_profile_card.h"
#include "ui/profile/cosmetic_search.h"
#include "ui/profile/cosmetic_selection_grid.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t decorLockGlyph = 59777;
constexpr char32_t decorStoreGlyph = 59724;
constexpr qreal tilePictureSize = 58;
constexpr qreal noneAvatarSize = 48;

// Read by index alongside decorationSlots() in buildChrome, so it needs a label for each slot, in
// the same order.
const QStringList slotLabels{u"decorFrame"_s, u"decorAvatar"_s, u"decorEffect"_s, u"decorTheme"_s};

// A widget rather than a layout spacer, so that refresh can hide it along with the rest of the
// column and buildChrome can retire it the same way. It has no parent until a layout takes it.
QWidget *gap(int height)
{
    auto *space = new QWidget;
    space->setFixedHeight(height);
    return space;
}

} // namespace

DecorationPicker::DecorationPicker(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options))
{
    setObjectName(u"DecorationPicker"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // Stored before the watch starts, so that userChanged can tell a new account from a change to
    // this one.
    if (const std::optional<User> user = signedIn())
        _userId = user->id();
    buildChrome();
    // Registered after buildChrome because the callback reaches refresh, which needs the widgets.
    // The tuple lists what the picker draws from the user and the texts.
    _context.watch(
        this,
        [this] {
            const std::optional<User> user = signedIn();
            PlimorState *state = _context.app();
            const JsonMap record = user ? user->record() : JsonMap();
            // The decorations go in as a hash, so equipping something changes the tuple without
            // the map itself being kept in it.
            return std::tuple(user ? user->id() : QString(), qint64(qHash(Json(object(record[u"decorations"])))),
                              string(record[u"avatar_url"]), user ? user->name() : QString(),
                              state ? state->texts().languageRevision() : qint64(0));
        },
        [this] { userChanged(); });
    if (!_userId.isEmpty()) {
        runInBackground(load(), u"decorations load"_s);
        runInBackground(loadCollection(_slot), u"decorations listing"_s);
    }
}

CosmeticSelectionGrid *DecorationPicker::grid() const
{
    return _grid;
}

UserProfileCard *DecorationPicker::liveCard() const
{
    return _liveCard;
}

void DecorationPicker::setPreviewUser(std::optional<User> user)
{
    _options.previewUser = std::move(user);
    // Only the card depends on these fields, so the grid is left alone.
    fillLiveCard();
}

void DecorationPicker::setOnPreview(std::function<void(std::optional<JsonMap>)> onPreview)
{
    // The new callback hears nothing until the next preview change, even if a preview is active
    // now.
    _options.onPreview = std::move(onPreview);
}

std::optional<User> DecorationPicker::signedIn() const
{
    PlimorState *state = _context.app();
    return state ? state->session().user() : std::nullopt;
}

QString DecorationPicker::title(const JsonMap &item) const
{
    CatalogTitleOptions options;
    PlimorState *state = _context.app();
    options.language = state ? state->texts().language() : u"en"_s;
    // Offers the catalogue's own name for an id in the wanted language, and nothing for an id it
    // does not hold.
    options.decorationName = [](const QString &id, const QString &language) -> std::optional<QString> {
        if (const DecorSpec *spec = plimorDecor().find(id))
            return spec->name(language);
        return std::nullopt;
    };
    const PlimorContext &context = _context;
    return catalogTitle(
        item, [&context](const QString &key) { return context.t(key); }, options);
}

bool DecorationPicker::owns(const JsonMap &item) const
{
    return ownsDecoration(item, _ownedIds);
}

// Computed afresh on every call from the catalogue, the slot's listing, the owned ids and the
// query. It is empty until load has delivered the catalogue, even if the slot's listing came
// first.
QList<JsonMap> DecorationPicker::filteredItems() const
{
    if (!_items)
        return {};
    const auto listing = _collection.constFind(_slot);
    // A slot not yet listed is passed as nothing rather than as an empty list, so the two cases
    // stay distinct for decorationList.
    const std::optional<QList<JsonMap>> loaded =
        listing == _collection.constEnd() ? std::nullopt : std::optional<QList<JsonMap>>(*listing);
    const QList<JsonMap> merged = decorationList(loaded, *_items, _slot, _ownedIds);
    return searchedDecorations(
        merged, [this](const JsonMap &item) { return title(item); }, _ownedIds, _query);
}

// The preview wins over what is worn. When the slot has no id the result is the none tile's id,
// for example "frame-none", which must match the one noneChoice gives.
QString DecorationPicker::selectedId() const
{
    QString id;
    if (_previewDecorations)
        id = decorationIdText((*_previewDecorations)[_slot]);
    else if (const std::optional<User> user = signedIn())
        id = equippedDecoration(user->record(), _slot);
    return id.isEmpty() ? _slot + u"-none"_s : id;
}

void DecorationPicker::registerArt(const QList<JsonMap> &items)
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    for (const JsonMap &item : items) {
        const QString picture = string(item[u"preview_url"]);
        // An item without a picture is skipped, so it cannot replace known art with an empty
        // address.
        if (!picture.isEmpty())
            state->decorArt().insert(decorationIdText(item[u"id"]), picture);
    }
}

QCoro::Task<> DecorationPicker::load()
{
    PlimorState *state = _context.app();
    if (!state)
        co_return;
    // Clearing the error first takes a retry back to the spinner, or to the grid if an earlier
    // load had succeeded.
    _error.reset();
    refresh();
    const std::optional<User> user = signedIn();
    const QString userId = user ? user->id() : QString();
    QPointer<DecorationPicker> self(this);
    // Captures nothing of the picker, so it can run while the request is under way whether or not
    // the picker still exists.
    const std::function<void(const JsonMap &)> learn = [](const JsonMap &item) {
        const QString picture = string(item[u"preview_url"]);
        if (!picture.isEmpty())
            User::knownArt().insert(decorationIdText(item[u"id"]), picture);
    };
    std::optional<DecorationChoices> choices;
    // The failure is kept instead of handled in the catch block, so that success and failure both
    // pass the same picker and account check below.
    std::exception_ptr failure;
    try {
        choices = co_await loadDecorationChoices(state->services().rest(), learn);
    } catch (...) {
        failure = std::current_exception();
    }
    const std::optional<User> now = state->session().user();
    // Must come before any member is touched: the picker may have been destroyed during the wait,
    // or the session may have moved to another account.
    if (!self || !now || now->id() != userId)
        co_return;
    if (failure) {
        _error = state->errors().failureMessage(failure);
        refresh();
        co_return;
    }
    _ownedIds = choices->ownedIds;
    _items = choices->items;
    // Art is registered before refresh, since that is where the tiles get built.
    registerArt(*_items);
    // The new revision makes the grid key differ. Without it fillBody would take the tiles on show
    // for current and keep them.
    itemsChanged();
    refresh();
}

// The kind is taken by value so that the coroutine holds its own string across the wait, whatever
// becomes of the caller's.
QCoro::Task<> DecorationPicker::loadCollection(QString kind)
{
    PlimorState *state = _context.app();
    // An entry exists only after a successful reply, so a listed slot is not asked for again while
    // a failed one is.
    if (!state || _collection.contains(kind))
        co_return;
    const std::optional<User> user = signedIn();
    const QString userId = user ? user->id() : QString();
    QPointer<DecorationPicker> self(this);
    QList<JsonMap> items;
    try {
        items = co_await decorationSlotListing(state->services().rest(), kind);
    } catch (...) {
        // Silent: the slot shows the catalogue and the collection, and asks
        // again the next time it is chosen.
        co_return;
    }
    const std::optional<User> now = state->session().user();
    if (!self || !now || now->id() != userId)
        co_return;
    registerArt(items);
    // Stored under the kind that was asked for, not under the current slot, which may have changed
    // during the wait.
    _collection.insert(kind, items);
    itemsChanged();
    refresh();
}

// Runs in three steps: the session's record is changed at once, the request is sent, and the reply
// is merged or the slot restored. The applying value spans all three, so a second call made
// meanwhile returns without effect.
QCoro::Task<> DecorationPicker::apply(std::optional<QString> id)
{
    PlimorState *state = _context.app();
    if (_applying || !state || !state->session().user())
        co_return;
    const QString slot = _slot;
    const QString userId = state->session().user()->id();
    // The snapshot from before the change, used further down to restore the slot after a failure.
    const JsonMap equipped = object(state->session().user()->record()[u"decorations"]).copy();
    const QString target = id.value_or(QString());
    // Choosing what the slot already holds ends here, with no request and no change to the
    // preview.
    if (decorationIdText(equipped[slot]) == target)
        co_return;
    JsonMap next = equipped.copy();
    // Emptying a slot writes an explicit null, so the request names the slot instead of leaving it
    // out. The other slots are sent along unchanged.
    next.insert(slot, id ? Json(*id) : Json(nullptr));
    // Set before the listeners are told, so that any redraw they cause shows the tiles disabled.
    // When a slot is being emptied the text is empty, but the optional still holds a value and
    // blocks further presses.
    _applying = target;
    _previewDecorations.reset();
    tellPreview();
    {
        // The choice is put into the session before the request goes out, so the rest of the
        // application shows it without waiting for the service.
        JsonMap record = state->session().user()->record().copy();
        record.insert(u"decorations"_s, next);
        state->session().setUser(User(record));
        state->notifyListeners();
    }
    refresh();
    QPointer<DecorationPicker> self(this);
    const Json body = JsonMap{{u"decorations"_s, next}};
    Json reply;
    std::exception_ptr failure;
    try {
        reply = co_await state->services().rest().request(HttpMethod::Patch, u"/users/@me"_s, body);
    } catch (...) {
        failure = std::current_exception();
    }
    // The state is the application's: the merge or the rollback happens
    // even once the picker is gone, but never for another account.
    const std::optional<User> now = state->session().user();
    if (now && now->id() == userId) {
        // Starts from the record as it is now, not from the one before the wait, so profile
        // changes made meanwhile survive.
        JsonMap record = now->record().copy();
        if (!failure) {
            const JsonMap answer = object(reply);
            for (const JsonEntry &entry : answer)
                record.insert(entry.key, entry.value);
            // The reply's decorations count if it carries a map. Otherwise the ones that were sent
            // stand, so an answer without that field does not undo the choice.
            record.insert(u"decorations"_s, answer[u"decorations"].isMap() ? answer[u"decorations"] : Json(next));
        } else {
            // Only this slot goes back: others changed meanwhile stay.
            JsonMap decorations = object(record[u"decorations"]).copy();
            // Suppose frame went from f1 to f2 while theme changed from t1 to t3 during the wait:
            // a failure restores frame to f1 and keeps t3. A slot the old record lacked goes back
            // as null.
            decorations.insert(slot, equipped[slot].isMissing() ? Json(nullptr) : equipped[slot]);
            record.insert(u"decorations"_s, decorations);
        }
        state->session().setUser(User(record));
        state->notifyListeners();
        if (failure && self)
            showPToast(self, _context, state->errors().failureMessage(failure), std::nullopt, true);
    }
    // Checked again after the listeners ran, since only a living picker may have its members
    // reset. The tiles are enabled by the refresh below, once the applying value is gone.
    if (!self)
        co_return;
    _applying.reset();
    refresh();
}

void DecorationPicker::tellPreview()
{
    // Passes the whole previewed map, or nothing when no preview is active, so the host can use
    // the same callback to drop a preview.
    if (_options.onPreview)
        _options.onPreview(_previewDecorations);
}

void DecorationPicker::chooseSlot(const QString &slot)
{
    // The slot stays fixed while a request runs, so the tiles and the request concern the same
    // slot.
    if (_applying)
        return;
    _slot = slot;
    _previewDecorations.reset();
    // A new slot starts at its first 24 entries. The search text is kept and applies to the new
    // slot too.
    _visibleCount = pageSize;
    tellPreview();
    // Draws the slot at once from what is already loaded. If its listing still has to be fetched,
    // loadCollection refreshes again when it arrives.
    refresh();
    runInBackground(loadCollection(slot), u"decorations listing"_s);
}

void DecorationPicker::chooseTile(const QString &id)
{
    if (_applying)
        return;
    if (id == _slot + u"-none"_s) {
        // The preview is ended here and not left to apply, which returns early when the slot is
        // already as asked. Pressing the worn tile during a preview therefore still ends the
        // preview.
        _previewDecorations.reset();
        tellPreview();
        refresh();
        runInBackground(apply(std::nullopt), u"decoration equip"_s);
        return;
    }
    // The id is looked up in the current entries, and a press on one that is no longer among them
    // does nothing.
    const QList<JsonMap> items = filteredItems();
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&id](const JsonMap &item) { return decorationIdText(item[u"id"]) == id; });
    if (found == items.end())
        return;
    if (owns(*found)) {
        _previewDecorations.reset();
        tellPreview();
        refresh();
        runInBackground(apply(id), u"decoration equip"_s);
        return;
    }
    // Locked: shown, never sent.
    const std::optional<User> user = signedIn();
    // Starts from the worn decorations, not from an earlier preview, so one slot at a time is
    // tried on. With f1 and t1 worn, pressing the locked frame f9 previews f9 together with t1.
    JsonMap preview = user ? object(user->record()[u"decorations"]).copy() : JsonMap();
    preview.insert(_slot, id);
    _previewDecorations = preview;
    tellPreview();
    refresh();
}

void DecorationPicker::setQuery(const QString &query)
{
    _query = query;
    // Another search gives another list, so paging starts over at 24.
    _visibleCount = pageSize;
    refresh();
}

void DecorationPicker::showMore()
{
    // May run past the end of the list: with 30 entries it goes from 24 to 48, and fillBody caps
    // the tiles at 30.
    _visibleCount += pageSize;
    refresh();
}

void DecorationPicker::resetPreview()
{
    _previewDecorations.reset();
    tellPreview();
    refresh();
}

void DecorationPicker::userChanged()
{
    const std::optional<User> user = signedIn();
    const QString userId = user ? user->id() : QString();
    if (userId != _userId) {
        // Another account starts afresh; replies for the last one are
        // dropped where they land.
        _userId = userId;
        // Everything that belonged to the last account goes before the new loads start. An old
        // listing left in place would also stop loadCollection from asking again. The slot and the
        // search text stay.
        _items.reset();
        _ownedIds.clear();
        _collection.clear();
        _previewDecorations.reset();
        _error.reset();
        _visibleCount = pageSize;
        itemsChanged();
        buildChrome();
        if (!userId.isEmpty()) {
            runInBackground(load(), u"decorations load"_s);
            runInBackground(loadCollection(_slot), u"decorations listing"_s);
        }
        return;
    }
    PlimorState *state = _context.app();
    const QString language = state ? state->texts().language() : QString();
    if (_gridKey && _gridKey->language != language) {
        buildChrome();
        return;
    }
    refresh();
}

// Takes down the whole column and builds it again from the current state. What should be visible
// is decided by the refresh at the end, not here.
void DecorationPicker::buildChrome()
{
    // takeAt hands over the layout item but not the widget inside it, so the two are disposed of
    // separately.
    while (QLayoutItem *item = _column->takeAt(0)) {
        if (QWidget *widget = item->widget())
            retireWidget(widget);
        delete item;
    }
    // A QPointer turns null only when its widget is actually destroyed, so these are cleared by
    // hand. Otherwise fillBody could go on using a body or grid that was just retired.
    _liveCard = nullptr;
    _chips.clear();
    _grid = nullptr;
    _gridKey.reset();
    _bodyShown = nullptr;
    if (_options.livePreview) {
        UserProfileCard::Options card;
        card.preview = true;
        const std::optional<User> user = signedIn();
        // Signed out, the card gets an empty user, and refresh keeps it hidden.
        _liveCard = new UserProfileCard(_context, user.value_or(User(JsonMap())), card);
        _liveCard->setObjectName(u"decor-live-preview"_s);
        _liveCard->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The card keeps its own height; a tall host's spare room goes
        // below the picker, not into the card.
        _liveCard->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        _column->addWidget(_liveCard);
        _column->addWidget(gap(12));
    }
    auto *chips = new QWidget;
    chips->setObjectName(u"decor-slots"_s);
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, chips);
    wrap->setContentsMargins(0, 0, 0, 0);
    QPointer<DecorationPicker> self(this);
    // The chips are appended in the order of decorationSlots(), because refresh pairs the two
    // lists by index to mark the chosen one.
    for (qsizetype index = 0; index < decorationSlots().size(); ++index) {
        const QString slot = decorationSlots()[index];
        auto *chip = new ChoiceChip(_context, slotLabels[index], slot == _slot, [self, slot] {
            if (self)
                self->chooseSlot(slot);
        });
        chip->setObjectName(u"decor-slot-"_s + slot);
        wrap->addWidget(chip);
        _chips.append(chip);
    }
    _column->addWidget(chips);
    _column->addWidget(gap(12));
    // The row holds the search and the 12 pixels below it, so hiding it leaves no empty band.
    _searchRow = new QWidget;
    auto *searchLines = new QVBoxLayout(_searchRow);
    searchLines->setContentsMargins(0, 0, 0, 12);
    const QString searchLabel = _context.t(u"search"_s);
    // Given the current query, so a rebuild keeps what was typed.
    _search = new CosmeticSearch(_context, searchLabel,
                                 _context.t(u"searchClearFilter"_s).replace(u"{filter}"_s, searchLabel), _query,
                                 [self](const QString &text) {
                                     if (self)
                                         self->setQuery(text);
                                 });
    searchLines->addWidget(_search);
    _column->addWidget(_searchRow);
    _body = new QWidget;
    _body->setObjectName(u"decor-body"_s);
    _bodyLines = new QVBoxLayout(_body);
    _bodyLines->setContentsMargins(0, 0, 0, 0);
    _column->addWidget(_body);
    _loadMore = new PButton(
        _context, u"loadMore"_s,
        [self] {
            if (self)
                self->showMore();
        },
        std::nullopt, true);
    _loadMore->setObjectName(u"decor-load-more"_s);
    // The margin above the button belongs to this row. refresh hides the row through the button's
    // parent, so the button has to stay a direct child of it.
    auto *loadMoreRow = new QWidget;
    auto *loadMoreLine = new QHBoxLayout(loadMoreRow);
    loadMoreLine->setContentsMargins(0, 8, 0, 0);
    loadMoreLine->addWidget(_loadMore, 0, Qt::AlignLeft);
    _column->addWidget(loadMoreRow);
    _noResults = plainLabel(_context, _context.t(u"noResults"_s), _context.theme().text.bodyMedium,
                            _context.colors().onSurfaceVariant);
    _noResults->setObjectName(u"decor-no-results"_s);
    _noResults->setWordWrap(true);
    _column->addWidget(_noResults);
    _noneOwned = plainLabel(_context, _context.t(u"decorNoneOwned"_s), _context.theme().text.bodyMedium,
                            _context.colors().onSurfaceVariant);
    _noneOwned->setObjectName(u"decor-none-owned"_s);
    _noneOwned->setWordWrap(true);
    _column->addWidget(_noneOwned);
    _previewRow = new QWidget;
    auto *previewLines = new QVBoxLayout(_previewRow);
    previewLines->setContentsMargins(0, 8, 0, 0);
    previewLines->setSpacing(4);
    QLabel *notice = plainLabel(_context, _context.t(u"profileShopPreviewOnly"_s), _context.theme().text.bodyMedium,
                                _context.colors().onSurface);
    notice->setObjectName(u"decor-preview-only"_s);
    notice->setWordWrap(true);
    previewLines->addWidget(notice);
    auto *resetButton = new PTextButton(_context, u"resetChanges"_s, [self] {
        if (self)
            self->resetPreview();
    });
    resetButton->setObjectName(u"decor-preview-reset"_s);
    previewLines->addWidget(resetButton, 0, Qt::AlignLeft);
    _column->addWidget(_previewRow);
    _column->addWidget(gap(8));
    // The store button needs only the context, so its callback holds that and not the picker.
    PlimorContext *plimor = &_context;
    auto *store = new PButton(
        _context, u"decorSeeStore"_s,
        [plimor] {
            if (PlimorState *state = plimor->app())
                state->navigation().open(u"store"_s);
        },
        PGlyph::line(decorStoreGlyph), true);
    store->setObjectName(u"decor-see-store"_s);
    _column->addWidget(store, 0, Qt::AlignLeft);
    // Comes last because it uses the widgets set above and fills the still empty body.
    refresh();
}

CosmeticChoice DecorationPicker::noneChoice() const
{
    const std::optional<User> user = signedIn();
    PlimorContext *plimor = &_context;
    const QString name = user ? user->name() : QString();
    const QString avatarUrl = user ? string(user->record()[u"avatar_url"]) : QString();
    // The name and picture address are copied into the function, so building the preview does not
    // reach back into the picker. This tile is never locked.
    return CosmeticChoice{_slot + u"-none"_s, _context.t(u"decorNone"_s), QString(),
                          [plimor, name, avatarUrl]() -> QWidget * {
                              Avatar::Options options;
                              options.name = name;
                              options.imageUrl = avatarUrl;
                              options.size = noneAvatarSize;
                              return new Avatar(*plimor, options);
                          },
                          false};
}

CosmeticChoice DecorationPicker::choiceFor(const JsonMap &item) const
{
    const QString id = decorationIdText(item[u"id"]);
    const bool owned = owns(item);
    const QString picture = string(item[u"preview_url"]);
    const QString slot = _slot;
    PlimorContext *plimor = &_context;
    const std::optional<User> user = signedIn();
    const QString name = user ? user->name() : QString();
    const QString avatarUrl = user ? string(user->record()[u"avatar_url"]) : QString();
    std::function<QWidget *()> preview;
    // An avatar decoration is itself a picture and is shown as one. The other slots are shown on
    // the user's own avatar, with the name and picture copied in here.
    if (slot == u"avatar") {
        preview = [plimor, picture]() -> QWidget * {
            PlimorImage::Options options;
            options.url = picture;
            options.width = tilePictureSize;
            options.height = tilePictureSize;
            options.fit = BoxFit::cover;
            options.round = true;
            // Moving avatars move only under the pointer, like the other
            // tiles' art.
            options.animateOnHover = true;
            auto *image = new PlimorImage(*plimor, options);
            image->setFixedSize(int(tilePictureSize), int(tilePictureSize));
            return image;
        };
    } else {
        // Registered art comes first and the item's own picture is the fallback. This is settled
        // when the choice is made, not when the preview is built.
        const QString art = decorationArt(_context, id).value_or(picture);
        preview = [plimor, name, avatarUrl, art, slot]() -> QWidget * {
            DecorationAvatar::Options options;
            options.name = name;
            options.art = art;
            options.avatarUrl = avatarUrl;
            options.size = tilePictureSize;
            options.motion = DecorMotion::hover;
            options.banner = slot == u"theme";
            return new DecorationAvatar(*plimor, options);
        };
    }
    // Ownership sets both the caption and the lock, so the two cannot disagree.
    return CosmeticChoice{id, title(item), _context.t(owned ? u"owned"_s : u"profileShopLocked"_s), preview, !owned};
}

void DecorationPicker::fillBody()
{
    enum class Shown { error, loading, grid };
    // An error hides tiles that were loaded earlier. Without an error, the spinner shows until the
    // first catalogue arrives.
    const Shown shown = _error ? Shown::error : (_items ? Shown::grid : Shown::loading);
    // Swaps the body's single widget and forgets the grid and its key, so leaving the grid for an
    // error or a spinner means a new grid later.
    const auto replace = [this](QWidget *widget) {
        if (_bodyShown)
            retireWidget(_bodyShown);
        _grid = nullptr;
        _gridKey.reset();
        _bodyShown = widget;
        _bodyLines->addWidget(widget);
    };
    if (shown == Shown::error) {
        // A box already on show is kept, and only its message is replaced further down.
        if (!_bodyShown || _bodyShown->objectName() != u"decor-error") {
            auto *box = new QWidget;
            box->setObjectName(u"decor-error"_s);
            auto *lines = new QVBoxLayout(box);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(8);
            QLabel *message =
                plainLabel(_context, QString(), _context.theme().text.bodyMedium, _context.colors().error);
            message->setObjectName(u"decor-error-message"_s);
            message->setWordWrap(true);
            lines->addWidget(message);
            QPointer<DecorationPicker> self(this);
            auto *retry = new PButton(_context, u"retry"_s, [self] {
                if (self)
                    runInBackground(self->load(), u"decorations load"_s);
            });
            retry->setObjectName(u"decor-retry"_s);
            lines->addWidget(retry, 0, Qt::AlignLeft);
            replace(box);
        }
        if (auto *message = _bodyShown->findChild<QLabel *>(u"decor-error-message"_s))
            message->setText(*_error);
        return;
    }
    if (shown == Shown::loading) {
        if (!_bodyShown || _bodyShown->objectName() != u"decor-loading") {
            auto *box = new QWidget;
            box->setObjectName(u"decor-loading"_s);
            auto *lines = new QVBoxLayout(box);
            lines->setContentsMargins(0, 12, 0, 12);
            lines->addWidget(new Spinner(_context), 0, Qt::AlignCenter);
            replace(box);
        }
        return;
    }
    const QList<JsonMap> items = filteredItems();
    // The page size can exceed the number of entries, so the smaller of the two counts.
    const int count = int(std::min<qsizetype>(_visibleCount, items.size()));
    const std::optional<User> user = signedIn();
    PlimorState *state = _context.app();
    // Covers what the tiles copy when they are made, including the user's name and picture
    // address. The selection, the enabled state and the number of tiles are left out because they
    // can change in place.
    const GridKey key{_slot, _query, _itemsRevision,
                      (state ? state->texts().language() : QString()) + u'|' + (user ? user->name() : QString()) +
                          u'|' + (user ? string(user->record()[u"avatar_url"]) : QString())};
    // Choices can be appended but not removed, so a smaller count needs a new grid. This happens
    // when 48 entries are shown and the same slot is chosen again, which returns to 24 under the
    // same key.
    if (!_grid || !_gridKey || !(*_gridKey == key) || count < _gridItems) {
        // The none tile comes first, so the grid has one tile more than the count kept in
        // _gridItems.
        QList<CosmeticChoice> choices{noneChoice()};
        for (int index = 0; index < count; ++index)
            choices.append(choiceFor(items[index]));
        QPointer<DecorationPicker> self(this);
        PlimorContext *plimor = &_context;
        auto *grid = new CosmeticSelectionGrid(
            _context, choices, selectedId(),
            [self](const QString &id) {
                if (self)
                    self->chooseTile(id);
            },
            !_applying, _options.compact ? compactTileWidth : regularTileWidth,
            [plimor]() -> QWidget * {
                return new GlyphView(PGlyph::fill(decorLockGlyph), 16, plimor->colors().onSurfaceVariant);
            });
        replace(grid);
        // Has to follow the replace call, which clears both the grid and its key.
        _grid = grid;
        _gridKey = key;
        _gridItems = count;
        ++_gridBuilds;
        return;
    }
    if (count > _gridItems) {
        // "More" appends: the tiles shown stay as they are.
        QList<CosmeticChoice> more;
        // An equal key means the same entries in the same order, so the new ones begin where the
        // last page ended: going from 24 to 48 adds indexes 24 to 47.
        for (int index = _gridItems; index < count; ++index)
            more.append(choiceFor(items[index]));
        _grid->appendChoices(more);
        _gridItems = count;
    }
    _grid->setSelectedId(selectedId());
    _grid->setTilesEnabled(!_applying);
}

void DecorationPicker::fillLiveCard()
{
    if (!_liveCard)
        return;
    const std::optional<User> user = signedIn();
    if (!user)
        return;
    // Built in layers on a copy: the session's record, then the fields being edited, then the
    // decorations. Later layers win.
    JsonMap record = user->record().copy();
    if (_options.previewUser)
        for (const JsonEntry &entry : _options.previewUser->record())
            record.insert(entry.key, entry.value);
    if (_previewDecorations) {
        // A tried-on avatar replaces the picture address itself. If no art is known for it, the
        // current picture stays.
        const QString avatar = decorationIdText((*_previewDecorations)[u"avatar"]);
        if (!avatar.isEmpty())
            if (const std::optional<QString> art = decorationArt(_context, avatar))
                record.insert(u"avatar_url"_s, *art);
        // A banner picture hides any theme: a theme being tried on shows in
        // its place.
        const QString theme = decorationIdText((*_previewDecorations)[u"theme"]);
        // The banner goes only for a theme other than the worn one. Trying on a frame carries the
        // worn theme along in the preview and so leaves the banner alone.
        if (!theme.isEmpty() && theme != equippedDecoration(user->record(), u"theme"_s))
            record.remove(u"banner_url");
        record.insert(u"decorations"_s, *_previewDecorations);
    } else {
        // Taken from the session again, because the edited fields may have brought along
        // decorations of their own that are out of date.
        record.insert(u"decorations"_s, object(user->record()[u"decorations"]));
    }
    _liveCard->setUser(User(record));
}

void DecorationPicker::refresh()
{
    const bool signedInNow = signedIn().has_value();
    // This shows every widget in the column, so the narrower choices below must come after it.
    // Signed out, everything is hidden and nothing is filled.
    for (int index = 0; index < _column->count(); ++index)
        if (QWidget *widget = _column->itemAt(index)->widget())
            widget->setVisible(signedInNow);
    if (!signedInNow)
        return;
    for (qsizetype index = 0; index < _chips.size(); ++index)
        _chips[index]->setChosen(decorationSlots()[index] == _slot);
    const bool ready = _items && !_error;
    _searchRow->setVisible(ready);
    // Puts the stored query back into the field, so a query set through code shows there as well.
    if (_search)
        _search->setQuery(_query);
    fillBody();
    const QList<JsonMap> items = filteredItems();
    // With 30 entries the button shows at 24 and is gone at 48. It is hidden through its row.
    _loadMore->parentWidget()->setVisible(ready && _visibleCount < items.size());
    _noResults->setVisible(ready && !_query.trimmed().isEmpty() && items.isEmpty());
    bool anyOwned = false;
    // Looks at all entries of the slot, not just the page on show, so an owned one further down
    // still counts.
    if (ready && _query.isEmpty())
        for (const JsonMap &item : items)
            anyOwned = anyOwned || owns(item);
    _noneOwned->setVisible(ready && _query.isEmpty() && !anyOwned);
    _previewRow->setVisible(_previewDecorations.has_value());
    fillLiveCard();
}

} // namespace plimor

#include "moc_decoration_picker.cpp"
