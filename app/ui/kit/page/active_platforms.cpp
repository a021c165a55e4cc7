/*
 * Turns a presence record into a run of small icons, one per category. refresh() asks the source
 * for the record and makes the icons again only when the categories differ from those shown. It
 * runs at construction, on the state's presence signal and when the context's state is swapped; in
 * that last case followPresence() first moves the subscription to the new state.
 */
#include "ui/kit/page/active_platforms.h"

#include "state/change_batcher.h"
#include "state/plimor_state.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

ActivePlatforms::ActivePlatforms(PlimorContext &context, PresenceSource presence, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _presence(std::move(presence)),
      _run(new WrapLayout(6, 6, WrapLayout::Lines::packed, this))
{
    followPresence();
    // A swapped state brings its own presence signal.
    _context.watch(
        this, [this] { return _context.app(); },
        [this] {
            followPresence();
            refresh();
        });
    refresh();
}

void ActivePlatforms::followPresence()
{
    // Presence changes raise only this counter, not the state's notification.
    _presenceWatch = {};
    if (PlimorState *state = _context.app())
        _presenceWatch = state->batcher().bindablePresenceSignal().addNotifier([this] { refresh(); });
}

void ActivePlatforms::refresh()
{
    const std::optional<JsonMap> record = _presence ? _presence() : std::nullopt;
    const QStringList categories = activePlatformCategories(record ? &*record : nullptr);
    if (categories == _shown && _run->count() == categories.size())
        return;
    _shown = categories;
    // Deleting a layout item does not delete its widget, so both go here, the widget first because
    // it is reached through the item.
    while (QLayoutItem *item = _run->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &category : categories) {
        // A category other than mobile or web gets the last glyph, but its label key is still made
        // from its own name.
        const char32_t glyph = category == u"mobile" ? 59710 : category == u"web" ? 59679 : 59702;
        // "activeOn" + "Mobile": one key per kind, so each language words it whole.
        const QString key = QStringLiteral("activeOn") + category.left(1).toUpper() + category.mid(1);
        const QString label = _context.t(key);
        auto *icon = new PAdaptiveIcon(_context, PGlyph::line(glyph), 16, _context.colors().secondary, label);
        icon->setToolTip(label);
        _run->addWidget(icon);
    }
    updateGeometry();
}

} // namespace plimor

#include "moc_active_platforms.cpp"
