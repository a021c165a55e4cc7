/*
 * Shows a list of labels as an anchored menu and waits for the chosen row, whose index travels
 * back as the menu route's result.
 */
#include "ui/sections/desktop_choice.h"

#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/theme/plimor_context.h"

#include <memory>

namespace plimor {

QCoro::Task<std::optional<qsizetype>> desktopChoiceIndex(QPointer<QWidget> context, PlimorContext *plimor,
                                                         QStringList labelKeys)
{
    if (!context || !plimor)
        co_return std::nullopt;
    // Measured before the wait, while the widget is known to exist.
    const QRectF anchor = anchorRectOf(context);
    MenuBuilder builder = [plimor, labelKeys]() -> QWidget * {
        QList<QWidget *> rows;
        for (qsizetype index = 0; index < labelKeys.size(); ++index) {
            // The tap handler is written before its row exists, so both share a holder that is
            // filled once the row is made. The QPointer inside reads null if the row has been
            // deleted.
            auto row = std::make_shared<QPointer<PMenuItem>>();
            PMenuItem::Options item;
            // The row closes the menu itself, with its index as the value.
            item.closeOnTap = false;
            item.onTap = [row, index] {
                if (AnchoredMenuRoute *route = *row ? AnchoredMenuRoute::of(*row) : nullptr)
                    route->close(QVariant::fromValue(index));
            };
            auto *made = new PMenuItem(*plimor, plimor->t(labelKeys.at(index)), std::move(item));
            made->setObjectName(QStringLiteral("desktop-choice-") + labelKeys.at(index));
            *row = made;
            rows.append(made);
        }
        return new PMenuPanel(*plimor, rows, PMenuPanel::standardWidth);
    };
    const QVariant result = co_await showAnchoredMenu(anchor, std::move(builder), context, plimor);
    // A menu closed without a choice gives an invalid QVariant; index 0 is a valid one, so the
    // first row is not taken for a dismissal.
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.value<qsizetype>();
}

} // namespace plimor
