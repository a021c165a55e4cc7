/*
 * Gives each catalogue type and rarity its text key and slot, and runs the widget that lets a
 * person claim or use one item. The constructor builds every state of that widget at once, then
 * starts check(), which asks the service whether the item is held. A press runs act(), which
 * claims or uses it depending on that answer. Both write their result into _owned, _busy and
 * _previewOnly and then call refresh(), which derives from these fields and inUse() what is
 * visible. Both may also outlive the widget while they wait, so they test a guarded pointer before
 * touching it again.
 */
#include "ui/cosmetics/cosmetic_actions.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/cosmetics/free_cosmetics.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QProgressBar>

using namespace Qt::StringLiterals;

namespace plimor {

QString cosmeticTypeKey(std::optional<CosmeticoTipo> tipo)
{
    if (!tipo)
        return u"all"_s;
    switch (*tipo) {
    case CosmeticoTipo::moldura:
        return u"storeFrames"_s;
    case CosmeticoTipo::avatar:
        return u"cosmeticAvatars"_s;
    case CosmeticoTipo::fundo:
        return u"cosmeticBackgrounds"_s;
    case CosmeticoTipo::efeito:
        return u"storeEffects"_s;
    }
    // Reached for a value outside the listed types, which then reads like no type at all.
    return u"all"_s;
}

QString cosmeticRarityKey(std::optional<CosmeticoRaridade> raridade)
{
    if (!raridade)
        return u"cosmeticAnyRarity"_s;
    switch (*raridade) {
    case CosmeticoRaridade::comum:
        return u"rarityCommon"_s;
    case CosmeticoRaridade::rara:
        return u"rarityRare"_s;
    case CosmeticoRaridade::epica:
        return u"rarityEpic"_s;
    case CosmeticoRaridade::lendaria:
        return u"rarityLegendary"_s;
    }
    return u"cosmeticAnyRarity"_s;
}

QString cosmeticSlot(CosmeticoTipo tipo)
{
    switch (tipo) {
    case CosmeticoTipo::moldura:
        return u"frame"_s;
    case CosmeticoTipo::avatar:
        return u"avatar"_s;
    case CosmeticoTipo::fundo:
        return u"theme"_s;
    case CosmeticoTipo::efeito:
        return u"effect"_s;
    }
    return {};
}

QString cosmeticCollectionId(const CosmeticoItem &item)
{
    // An item "x1" becomes "acervo:x1". check() and inUse() compare in this prefixed form, so a
    // bare item id would match nothing there.
    return u"acervo:"_s + item.id();
}

CosmeticActions::CosmeticActions(PlimorContext &context, CosmeticoItem item, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _item(std::move(item))
{
    setObjectName(u"cosmetic-actions-"_s + id());
    const PlimorTheme &theme = _context.theme();
    const ColorScheme &colors = _context.colors();

    _previewNotice =
        plainLabel(_context, _context.t(u"cosmeticPreviewOnly"_s), theme.text.bodyMedium, colors.onSurfaceVariant);
    _previewNotice->setObjectName(u"cosmetic-dialog-preview-only"_s);
    _previewNotice->setAlignment(Qt::AlignCenter);

    _progress = new QProgressBar;
    _progress->setObjectName(u"cosmetic-dialog-progress"_s);
    // A range from 0 to 0 makes the bar a busy indicator, as there is no progress to measure.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _progress->setAccessibleName(_context.t(u"loading"_s));

    _inUse =
        plainLabel(_context, _context.t(u"cosmeticsInUse"_s), theme.text.bodyMedium.withWeight(700), colors.primary);
    _inUse->setObjectName(u"cosmetic-dialog-inuse-"_s + id());
    _inUse->setAlignment(Qt::AlignCenter);

    _caption = plainLabel(_context, QString(), theme.text.bodySmall, colors.onSurfaceVariant);
    _caption->setObjectName(u"cosmetic-dialog-caption"_s);
    _caption->setAlignment(Qt::AlignCenter);

    QPointer<CosmeticActions> self(this);
    const auto press = [self] {
        if (self && !self->_busy)
            runInBackground(self->act(), u"cosmetic action"_s);
    };
    // A claim is the page's main action, a use of what is held a quieter
    // one: two buttons under one name, one of them shown.
    _claim = new PButton(_context, u"cosmeticsClaim"_s, press);
    _claim->setObjectName(u"cosmetic-dialog-action-"_s + id());
    _use = new PButton(_context, u"cosmeticsUse"_s, press, std::nullopt, true);
    _use->setObjectName(u"cosmetic-dialog-action-"_s + id());

    _offer = layout::Column{_caption, layout::Space{8}, layout::Row{layout::Stretch{}, _claim, _use, layout::Stretch{}}}
                 .emerge();
    layout::Column{layout::Stretch{}, _previewNotice, _progress, _inUse, _offer, layout::Stretch{}}.attachTo(this);
    // As tall as its tallest state from the start: the dialog is sized once,
    // and a check answered or a claim made moves nothing around it.
    setMinimumHeight(_offer->sizeHint().height());

    // Wearing it changes the user's record, wherever that happens.
    _context.watch(
        this, [this] { return inUse(); }, [this] { refresh(); });
    // With _owned still empty this shows the progress bar, until check() has its answer.
    refresh();
    runInBackground(check(), u"cosmetic ownership"_s);
}

// Reads the slot's entry in the "decorations" of the signed-in user's record. Nobody signed in or
// an empty slot counts as not worn. A frame "x1" is in use when the entry "frame" holds
// "acervo:x1".
bool CosmeticActions::inUse() const
{
    PlimorState *state = _context.app();
    const std::optional<User> user = state ? state->session().user() : std::nullopt;
    if (!user)
        return false;
    const JsonMap decorations = object(user->record().value(u"decorations"_s));
    const Json worn = decorations.value(slot());
    return !worn.isMissing() && string(worn) == id();
}

QCoro::Task<> CosmeticActions::check()
{
    PlimorState *state = _context.app();
    QPointer<CosmeticActions> self(this);
    if (!state) {
        _previewOnly = true;
        refresh();
        co_return;
    }
    JsonMap query;
    query.insert(u"kind"_s, Json(slot()));
    query.insert(u"owned"_s, Json(u"1"_s));
    // The search takes the bare item id, while the entries of the reply are compared by the
    // prefixed one. A search may bring back other items too, so a non-empty reply alone does not
    // prove that this one is held.
    query.insert(u"q"_s, Json(_item.id()));
    const QString wanted = id();
    try {
        const Json reply =
            co_await state->services().rest().request(HttpMethod::Get, u"/store/cosmetics"_s, Json(), query);
        // The widget may have been deleted while the request was out, so no member may be touched
        // before this test.
        if (!self)
            co_return;
        bool held = false;
        for (const Json &entry : objects(object(reply).value(u"items"_s)))
            held = held || string(object(entry).value(u"id"_s)) == wanted;
        _owned = held;
    } catch (...) {
        if (!self)
            co_return;
        // _owned stays empty here, but _previewOnly outranks it in refresh(), so the notice
        // replaces the progress bar. The question is not put again for this widget.
        _previewOnly = true;
    }
    refresh();
}

QCoro::Task<> CosmeticActions::act()
{
    // Without an answer from check() it is not known whether to claim or to use, so nothing
    // starts.
    if (_busy || !_owned)
        co_return;
    QPointer<CosmeticActions> self(this);
    const bool use = *_owned;
    // Must be read before refresh(), which hides the buttons while busy and so takes the focus
    // from them.
    const bool hadFocus = _claim->hasFocus() || _use->hasFocus();
    _busy = true;
    refresh();
    bool done = false;
    if (use)
        done = co_await useCosmetic(this, &_context, slot(), id());
    else
        done = co_await claimCosmetic(this, &_context, id());
    if (!self)
        co_return;
    _busy = false;
    // A failed action leaves _owned as it was, and the same button comes back for another try.
    if (done)
        _owned = true;
    refresh();
    // The keyboard stays where the action was, now on "use" after a claim.
    PButton *shown = _use->isVisibleTo(this) ? _use : _claim;
    // After a use that put the item on, the whole offer is hidden. Neither button is then visible
    // within this widget, and the focus is left alone.
    if (hadFocus && shown->isVisibleTo(this))
        shown->setFocus(Qt::OtherFocusReason);
}

// Shows exactly one of four parts, the first that applies: the preview notice, the progress bar,
// the "in use" text, the offer. With _owned false and nothing running, that is the offer with
// "claim"; a successful claim sets _owned to true and the same offer shows "use".
void CosmeticActions::refresh()
{
    const bool waiting = !_previewOnly && (!_owned || _busy);
    const bool worn = !_previewOnly && !waiting && inUse();
    const bool offered = !_previewOnly && !waiting && !worn;
    _previewNotice->setVisible(_previewOnly);
    _progress->setVisible(waiting);
    _inUse->setVisible(worn);
    _offer->setVisible(offered);
    const bool held = _owned.value_or(false);
    _caption->setText(_context.t(held ? u"cosmeticsOwned"_s : u"freeLibrary"_s));
    _claim->setVisible(!held);
    _use->setVisible(held);
}

} // namespace plimor

#include "moc_cosmetic_actions.cpp"
