/*
 * Builds the same list of keyed entries in two forms, an anchored menu panel and the body of a
 * phone sheet. A tap looks up the route that holds the widget and closes it with the entry's key,
 * which becomes the answer. The lookup waits until the tap because the widgets are built before
 * they are placed in a route; without a route the tap does nothing.
 */
#include "ui/kit/phone/key_choice.h"

#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace plimor {

QWidget *keyChoiceMenu(PlimorContext &context, const QList<KeyChoiceItem> &items, const QString &itemPrefix, int width)
{
    QList<QWidget *> rows;
    // The tap handler has to exist before its item does, so both share a pointer that is filled in
    // once the item is built. It is a weak QPointer and reads as null after the item is destroyed.
    for (const KeyChoiceItem &entry : items) {
        // The route is found from the row once it is in the menu.
        auto row = std::make_shared<QPointer<QWidget>>();
        PMenuItem::Options options;
        options.icon = entry.icon;
        options.destructive = entry.destructive;
        // Closing is left to onTap, which passes the key along.
        options.closeOnTap = false;
        options.onTap = [row, key = entry.key] {
            if (AnchoredMenuRoute *route = *row ? AnchoredMenuRoute::of(*row) : nullptr)
                route->close(key);
        };
        auto *item = new PMenuItem(context, context.t(entry.label), std::move(options));
        item->setObjectName(itemPrefix + entry.key);
        *row = item;
        rows.append(item);
    }
    return new PMenuPanel(context, rows, width);
}

QWidget *keyChoiceSheet(PlimorContext &context, QScrollArea *controller, const QList<KeyChoiceItem> &items,
                        const QString &name, const QString &itemPrefix)
{
    auto *padded = new QWidget;
    padded->setObjectName(name);
    auto *column = new QVBoxLayout(padded);
    column->setContentsMargins(16, 8, 16, 16);
    QList<QWidget *> rows;
    const QPointer<QScrollArea> sheetScroll(controller);
    for (const KeyChoiceItem &entry : items) {
        MobileGroupRow::Options options;
        options.icon = entry.icon;
        // The key is copied, since `items` may be gone by the time of the tap.
        options.onTap = [sheetScroll, key = entry.key] {
            if (sheetScroll)
                if (MobileSheetRoute *route = MobileSheetRoute::of(sheetScroll))
                    route->close(key);
        };
        auto *row = new MobileGroupRow(context, context.t(entry.label), options);
        row->setObjectName(itemPrefix + entry.key);
        rows.append(row);
    }
    column->addWidget(new MobileGroup(context, rows));
    // Takes up the spare height, so that the group stays at the top of a tall sheet.
    column->addStretch(1);
    return padded;
}

} // namespace plimor
