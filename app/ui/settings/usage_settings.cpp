/*
 * Shows the time used today and over the last seven days with an editable daily reminder, and
 * separately lets a person pick a listed price in reais. load puts an AsyncContent into _holder,
 * which fetches the usage and has figures turn the reply into cards. The edit button there starts
 * editReminder, whose saveReminder prompts, checks, writes the setting and calls load again, so
 * the page shows what the service answers and not what was typed. The price functions at the end
 * use none of this: they count in centavos and share the brlPrices list.
 */
#include "ui/settings/usage_settings.h"

#include "core/json/readers.h"
#include "core/rules/usage_limits.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t priceCheckGlyph = 59659;

std::optional<int> usageReminderOf(const JsonMap &usage)
{
    const Json &limit = usage[u"daily_limit_min"];
    // A null or missing limit means that no reminder is set, which the page shows as off.
    if (!limit.isNumber())
        return std::nullopt;
    return int(limit.toInteger());
}

QString usageMinutesText(PlimorContext &context, qint64 minutes)
{
    // The locale groups the digits, so 1234 reads "1,234" in English.
    return QLocale(context.language()).toString(minutes) + u' ' + context.t(u"minutes"_s);
}

QWidget *usageFigure(PlimorContext &context, const QString &name, qint64 minutes, const QString &labelKey)
{
    const PlimorTheme &theme = context.theme();
    QLabel *value =
        plainLabel(context, usageMinutesText(context, minutes), theme.text.headlineSmall, context.colors().onSurface);
    value->setObjectName(u"usage-"_s + name);
    QLabel *label = plainLabel(context, context.t(labelKey), theme.text.bodySmall, context.colors().onSurfaceVariant);
    return layout::Column{value, label}.spacing(4).emerge();
}

} // namespace

UsageSettings::UsageSettings(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"UsageSettings"_s);
    setFocusPolicy(Qt::ClickFocus);
    // Stays in place for the life of the page; load swaps only what is inside it, so the frame and
    // its title are not rebuilt.
    _holder = new QWidget;
    auto *holderColumn = new QVBoxLayout(_holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    PageFrame::Options options;
    options.subtitle = u"usageHint"_s;
    options.children = {_holder};
    options.maxWidth = 1100;
    layout::Column{new PageFrame(context, u"usage"_s, options)}.attachTo(this);
    load();
}

void UsageSettings::load()
{
    // Empty on the first call from the constructor. Later the old content leaves the layout before
    // the new one is added, so the two never share it.
    if (_loader) {
        // The page keeps the focus that a control going with the old reply
        // held, so that Escape still reaches the settings page.
        if (_loader->isAncestorOf(focusWidget()))
            setFocus(Qt::OtherFocusReason);
        _holder->layout()->removeWidget(_loader);
        retireWidget(_loader);
    }
    PlimorState *state = _context.app();
    QPointer<UsageSettings> self(this);
    auto fetch = [state]() -> QCoro::Task<JsonMap> {
        if (!state)
            co_return JsonMap();
        const Json reply = co_await state->services().rest().request(HttpMethod::Get, u"/users/@me/usage"_s);
        co_return object(reply);
    };
    // The reply may arrive after the page has gone; an empty widget then stands in for the cards,
    // since figures needs a living page.
    auto build = [self](const JsonMap &usage) -> QWidget * { return self ? self->figures(usage) : new QWidget; };
    _loader = AsyncContent::create(_context, fetch, build);
    // 0 on the first load and one higher after each saved reminder, which tells one loader from
    // the next.
    _loader->setProperty("reloadKey", _reloads);
    _holder->layout()->addWidget(_loader);
}

QWidget *UsageSettings::figures(const JsonMap &usage)
{
    const PlimorTheme &theme = _context.theme();
    QWidget *use = layout::Row{usageFigure(_context, u"today"_s, usage[u"today_min"].toInteger(), u"today"_s),
                               usageFigure(_context, u"week"_s, usage[u"week_min"].toInteger(), u"lastSevenDays"_s),
                               layout::Stretch{}}
                       .spacing(48)
                       .emerge();
    auto *useCard = new Panel(_context, use);
    useCard->setObjectName(u"usage-figures"_s);

    const std::optional<int> current = usageReminderOf(usage);
    QLabel *heading =
        plainLabel(_context, _context.t(u"dailyReminder"_s), theme.text.titleMedium, _context.colors().onSurface);
    QLabel *hint = plainLabel(_context, _context.t(u"breakReminderHint"_s), theme.text.bodySmall,
                              _context.colors().onSurfaceVariant);
    hint->setWordWrap(true);
    QLabel *threshold = plainLabel(_context, current ? usageMinutesText(_context, *current) : _context.t(u"off"_s),
                                   theme.text.bodyLarge, _context.colors().onSurface);
    threshold->setObjectName(u"usage-reminder"_s);
    QPointer<UsageSettings> self(this);
    // The handler keeps the reminder from this very reply, so the prompt opens with the value on
    // screen. After a save, load builds a new button with the new value.
    auto *edit = new PButton(
        _context, u"edit"_s,
        [self, current] {
            if (self)
                runInBackground(self->editReminder(current), u"usage reminder"_s);
        },
        std::nullopt, true);
    edit->setObjectName(u"usage-reminder-edit"_s);
    QWidget *reminder =
        layout::Column{heading, hint, layout::Row{layout::Expanded{threshold}, edit}.spacing(12)}.spacing(8).emerge();
    auto *reminderCard = new Panel(_context, reminder);
    reminderCard->setObjectName(u"usage-reminder-card"_s);
    return layout::Column{useCard, reminderCard}.spacing(16).emerge();
}

// Static, with the page as a QPointer, because the page can be destroyed while the prompt or the
// write is suspended. The arguments are copied into the coroutine's frame, so they stay valid
// across each wait; self is tested again after each one.
QCoro::Task<> UsageSettings::saveReminder(QPointer<UsageSettings> self, PlimorContext *plimor,
                                          std::optional<int> current)
{
    const QString title = QStringLiteral("dailyReminder");
    const QString initial = current ? QString::number(*current) : QString();
    const std::optional<QString> typed = co_await prompt(self.data(), plimor, title, initial);
    // The page takes the keys again (Escape leaves the settings), whatever
    // the dialog found focused when it opened.
    if (self)
        self->setFocus(Qt::OtherFocusReason);
    PlimorState *state = plimor->app();
    // No value means the prompt was closed without an answer. An empty text is an answer and goes
    // on to readDailyReminder.
    if (!typed || !self || !state)
        co_return;
    const bool teen = state->session().user() && state->session().user()->teen();
    const DailyReminderAnswer answer = readDailyReminder(*typed, teen, current);
    // Thrown before the patch is built, so a refused answer changes nothing; perform, in
    // editReminder, receives the failure.
    if (!answer.error.isEmpty())
        throw ApiErrorDisplay(plimor->t(answer.error));
    JsonMap patch;
    // An answer without minutes is written as an explicit null, which usageReminderOf reads back
    // as no reminder; 45 is written as the number 45.
    patch.insert(QStringLiteral("daily_limit_min"), answer.minutes ? Json(*answer.minutes) : Json(nullptr));
    co_await state->settings().updateSettings(patch);
    if (!self)
        co_return;
    // Counted up before load, which stamps the number on the new loader.
    ++self->_reloads;
    self->load();
}

QCoro::Task<> UsageSettings::editReminder(std::optional<int> current)
{
    PlimorContext *plimor = &_context;
    QPointer<UsageSettings> self(this);
    // Not a coroutine itself: it only passes its captures on as arguments, which saveReminder then
    // keeps in its own frame.
    const ActionFactory action = [plimor, self, current]() { return saveReminder(self, plimor, current); };
    co_await perform(this, plimor, action);
}

// In centavos, so 490 is R$ 4.90. Both menus list the prices in this order, and currentBrlPrice
// recognises no others. The static list is built once, so the reference stays valid.
const QList<int> &brlPrices()
{
    static const QList<int> prices{490, 790, 990, 1290, 1490, 1990, 2490, 3990, 14900};
    return prices;
}

QString brlPriceText(int centavos, const QString &language)
{
    return QLocale(language).toCurrencyString(centavos / 100.0, u"R$"_s, 2);
}

std::optional<int> currentBrlPrice(double price)
{
    // Rounded, not cut off: 19.9 * 100 comes to just under 1990 in floating point, and truncating
    // would give 1989, which is not listed. A price of 12.00 becomes 1200, matches nothing and
    // gives no value.
    const auto centavos = std::llround(price * 100);
    for (const int listed : brlPrices())
        if (listed == centavos)
            return listed;
    return std::nullopt;
}

// Asks for one of the listed prices in an anchored menu or, where popovers do not suit, in a
// dialog. Either way the pressed row closes its route with the centavos as the result, and closing
// without a choice gives no value.
QCoro::Task<std::optional<int>> chooseBrlPrice(QPointer<QWidget> asking, PlimorContext *context, double price)
{
    if (!asking || !context)
        co_return std::nullopt;
    const std::optional<int> current = currentBrlPrice(price);
    const QString language = context->language();
    QVariant chosen;
    if (desktopPopovers(asking.data())) {
        const MenuBuilder builder = [context, current, language]() -> QWidget * {
            QList<QWidget *> rows;
            for (const int centavos : brlPrices()) {
                // The handler needs the item to find its route, but is made before the item
                // exists. This shared slot is filled once the item is there; it holds a QPointer,
                // so the item does not end up owning itself through its own handler.
                auto guard = std::make_shared<QPointer<PMenuItem>>();
                PMenuItem::Options options;
                // An empty current equals no number, so an unlisted price leaves every row
                // unchecked.
                options.checked = current == centavos;
                // The handler closes the route itself, because the close has to carry the price.
                options.closeOnTap = false;
                options.onTap = [guard, centavos] {
                    if (AnchoredMenuRoute *route = *guard ? AnchoredMenuRoute::of(guard->data()) : nullptr)
                        route->close(centavos);
                };
                auto *item = new PMenuItem(*context, brlPriceText(centavos, language), std::move(options));
                item->setObjectName(u"brl-price-"_s + QString::number(centavos));
                *guard = item;
                rows.append(item);
            }
            auto *panel = new PMenuPanel(*context, rows, PMenuPanel::standardWidth);
            panel->setObjectName(u"brl-prices"_s);
            return panel;
        };
        chosen = co_await showAnchoredMenu(anchorRectOf(asking.data()), builder, asking, context);
    } else {
        const DialogBuilder builder = [context, current, language](DialogRoute &route) -> QWidget * {
            // The dialog hands its route to the builder, so the rows can hold it directly and need
            // no slot filled in later. The QPointer covers a press after the route has gone.
            QPointer<DialogRoute> target(&route);
            auto *list = new QWidget;
            auto *rows = new QVBoxLayout(list);
            rows->setContentsMargins(0, 0, 0, 0);
            for (const int centavos : brlPrices()) {
                PMenuItem::Options options;
                options.closeOnTap = false;
                if (current == centavos)
                    options.trailingIcon = PGlyph::line(priceCheckGlyph);
                options.onTap = [target, centavos] {
                    if (target)
                        target->close(centavos);
                };
                auto *item = new PMenuItem(*context, brlPriceText(centavos, language), std::move(options));
                item->setObjectName(u"brl-price-"_s + QString::number(centavos));
                rows->addWidget(item);
            }
            return alertDialog(*context, context->t(u"prices"_s), list, {});
        };
        chosen = co_await plimorDialog(asking, context, builder);
    }
    // The variant stays invalid when the menu or dialog closed without a price; without this test,
    // toInt would turn that into a price of 0.
    if (!chosen.isValid())
        co_return std::nullopt;
    co_return chosen.toInt();
}

} // namespace plimor
