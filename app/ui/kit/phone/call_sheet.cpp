/*
 * Presents call dialogs and sheets in the form that suits the device: an anchored popover, a
 * mobile sheet or a standard dialog. adaptiveCallDialog picks the form and hands it a builder,
 * which receives a close callback and returns the title, content and actions to arrange. The
 * popover and sheet callbacks go through closeCallPresentation, which looks for the route around a
 * widget; the standard dialog closes its route directly. The callbacks hold QPointers, so calling
 * one after its presentation is gone does nothing. The presenting functions are coroutines that
 * wait for the presentation they open.
 */
#include "ui/kit/phone/call_sheet.h"

#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int callPopoverWidth = 420;

QWidget *callDialogActionRow(const QList<QWidget *> &actions)
{
    auto *row = new QWidget;
    row->setObjectName(u"call-dialog-actions"_s);
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, row);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (QWidget *action : actions)
        wrap->addWidget(action);
    return row;
}

// Starts at the widget itself and climbs the parents, so the innermost dialog wins; null when none
// encloses it.
DialogRoute *callDialogRouteOf(QWidget *widget)
{
    for (QWidget *at = widget; at; at = at->parentWidget())
        if (auto *route = qobject_cast<DialogRoute *>(at))
            return route;
    return nullptr;
}

// The coroutine takes its arguments by value, so they stay alive in its frame while it is
// suspended.
QCoro::Task<> callDialogPopover(QPointer<QWidget> context, PlimorContext *plimor, CallDialogBuilder builder)
{
    const MenuBuilder menu = [plimor, builder]() -> QWidget * {
        // The holder must exist before the builder runs, since the close callback needs a widget
        // inside the popover from which to find its route.
        auto *holder = new QWidget;
        QPointer<QWidget> shown(holder);
        const CallDialog dialog = builder(*plimor, [shown] {
            if (shown)
                closeCallPresentation(shown);
        });
        auto *column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // Wraps a child in 8-pixel margins. The divider is added without it and so spans the
        // holder's full width.
        const auto inset = [column](QWidget *child) {
            auto *box = new QVBoxLayout;
            box->setContentsMargins(8, 8, 8, 8);
            box->addWidget(child);
            column->addLayout(box);
        };
        if (!dialog.title.isEmpty())
            inset(plainLabel(*plimor, dialog.title, plimor->theme().dialogTitle, plimor->colors().onSurface));
        if (dialog.content)
            inset(dialog.content);
        if (!dialog.actions.isEmpty()) {
            column->addWidget(new PMenuDivider(*plimor));
            inset(callDialogActionRow(dialog.actions));
        }
        auto *panel = new PMenuPanel(*plimor, {holder}, callPopoverWidth, QMargins(8, 8, 8, 8));
        panel->setObjectName(u"call-dialog-popover"_s);
        return panel;
    };
    AnchoredMenuOptions options;
    options.placement = PMenuPlacement::below;
    options.dismissCurrent = false;
    co_await showAnchoredMenu(anchorRectOf(context), menu, context, plimor, options);
}

QCoro::Task<> callDialogSheet(QPointer<QWidget> context, PlimorContext *plimor, CallDialogBuilder builder)
{
    // Built once before the sheet, whose title row comes first; the close
    // action reaches the sheet through its body once that exists.
    auto shown = std::make_shared<QPointer<QWidget>>();
    // The callback is copied into the dialog before there is a body, so it shares a pointer that
    // the body builder fills in later. Until then a close does nothing.
    const CallDialog dialog = builder(*plimor, [shown] {
        if (*shown)
            closeCallPresentation(*shown);
    });
    // Content and actions have been built but may never get a parent, or may die with the sheet.
    // The weak pointers let the cleanup at the end tell these cases apart.
    auto content = std::make_shared<QPointer<QWidget>>(dialog.content);
    auto actions = std::make_shared<QList<QPointer<QWidget>>>();
    for (QWidget *action : dialog.actions)
        actions->append(action);
    CallSheet sheet;
    sheet.title = dialog.title;
    sheet.heightFactor = 0.85;
    sheet.body = [content, shown](PlimorContext &, QScrollArea *) -> QWidget * {
        auto *body = new QWidget;
        body->setObjectName(u"call-dialog-sheet"_s);
        *shown = body;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(16, 16, 16, 16);
        if (*content)
            column->addWidget(*content);
        // Takes up the spare height, so short content stays at the top.
        column->addStretch();
        return body;
    };
    if (!actions->isEmpty())
        sheet.footer = [actions](PlimorContext &) -> QWidget * {
            // An action destroyed since the dialog was built is left out rather than passed on as
            // a dangling pointer.
            QList<QWidget *> kept;
            for (const QPointer<QWidget> &action : std::as_const(*actions))
                if (action)
                    kept.append(action);
            return callDialogActionRow(kept);
        };
    co_await showCallSheet(context, plimor, std::move(sheet));
    // Whatever the sheet never took (its window went first) goes with it.
    if (*content && !content->data()->parent())
        delete content->data();
    // An action the footer took has a parent that owns it, or is already gone and reads as null;
    // just those still without a parent are deleted here.
    for (const QPointer<QWidget> &action : std::as_const(*actions))
        if (action && !action->parent())
            delete action.data();
}

QCoro::Task<> callDialogStandard(QPointer<QWidget> context, PlimorContext *plimor, CallDialogBuilder builder)
{
    const DialogBuilder page = [plimor, builder](DialogRoute &route) -> QWidget * {
        // The route is already known here, so the callback can close it without searching the
        // parents.
        QPointer<DialogRoute> shown(&route);
        const CallDialog dialog = builder(*plimor, [shown] {
            if (shown)
                shown->close();
        });
        return alertDialog(*plimor, dialog.title, dialog.content, dialog.actions);
    };
    co_await plimorDialog(context, plimor, page);
}

} // namespace

QCoro::Task<QVariant> showCallSheet(QPointer<QWidget> context, PlimorContext *plimor, CallSheet sheet)
{
    // With nothing to open on, the caller gets an invalid QVariant.
    if (!context || !plimor)
        co_return QVariant();
    // Read once, so the title row, the trailing control and the look agree even if the context
    // changes while the sheet is open.
    const bool phone = plimor->mobile();
    // The builder keeps its own copy of the sheet and with it the callbacks it calls later.
    const MobileSheetBuilder builder = [sheet, phone](PlimorContext &plimorContext,
                                                      QScrollArea *controller) -> QWidget * {
        auto *holder = new QWidget;
        holder->setObjectName(u"call-sheet"_s);
        auto *column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        if (!phone) {
            // The desktop form draws its own title row under the handle.
            const bool titled = !sheet.title.isEmpty();
            // Called before the row is decided on, because it may return null; a sheet without
            // title, control or close button gets no row at all.
            QWidget *control = sheet.headerControl ? sheet.headerControl(plimorContext) : nullptr;
            if (titled || control || sheet.closeControl) {
                auto *row = new QHBoxLayout;
                row->setContentsMargins(20, 0, 8, 8);
                row->setSpacing(8);
                QLabel *title = plainLabel(plimorContext, sheet.title, plimorContext.theme().text.titleMedium,
                                           plimorContext.colors().onSurface);
                title->setObjectName(u"call-sheet-title"_s);
                // The stretch pushes the controls to the right edge, even when the title is empty
                // and they stand alone.
                row->addWidget(title, 1);
                if (control)
                    row->addWidget(control);
                if (sheet.closeControl) {
                    QPointer<QWidget> shown(holder);
                    auto *close = new PIcon(plimorContext, PGlyph::line(59737), u"close"_s, [shown] {
                        if (shown)
                            closeCallPresentation(shown);
                    });
                    close->setObjectName(u"call-sheet-close"_s);
                    row->addWidget(close);
                }
                column->addLayout(row);
            }
        }
        // Body or stretch, something takes the spare height, which keeps the footer at the bottom.
        if (QWidget *body = sheet.body ? sheet.body(plimorContext, controller) : nullptr)
            column->addWidget(body, 1);
        else
            column->addStretch(1);
        if (QWidget *footer = sheet.footer ? sheet.footer(plimorContext) : nullptr) {
            auto *inset = new QVBoxLayout;
            inset->setContentsMargins(16, 16, 16, 16);
            inset->addWidget(footer);
            column->addLayout(inset);
        }
        return holder;
    };
    // The phone sheet brings its own title row; the header control is its
    // trailing control there.
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    QString title = phone ? sheet.title : QString();
    // Stays empty on the desktop, where the builder has already placed the header control in its
    // own row; passing it here as well would create it twice.
    std::function<QWidget *(PlimorContext &)> trailing;
    if (phone)
        trailing = sheet.headerControl;
    // Rounder corners and a quieter handle away from the phone, where the
    // sheet opens on the toolkit's plain curve.
    MobileSheetLook look;
    if (!phone) {
        look.cornerRadius = 28;
        look.handle = MobileSheetHandle::Look::desktop;
        look.curve = QEasingCurve::Linear;
    }
    const QVariant result = co_await showMobileSheet(context, plimor, builder, std::move(title), sheet.heightFactor,
                                                     std::move(trailing), true, look);
    co_return result;
}

// Tries sheet, menu and dialog in that order and closes the first one found, handing it the
// result. Returns false, with nothing closed, for a null widget or one outside all three.
bool closeCallPresentation(QWidget *widget, QVariant result)
{
    if (!widget)
        return false;
    if (MobileSheetRoute *sheet = MobileSheetRoute::of(widget)) {
        sheet->close(std::move(result));
        return true;
    }
    if (AnchoredMenuRoute *menu = AnchoredMenuRoute::of(widget)) {
        menu->close(std::move(result));
        return true;
    }
    if (DialogRoute *dialog = callDialogRouteOf(widget)) {
        dialog->close(std::move(result));
        return true;
    }
    return false;
}

QCoro::Task<> adaptiveCallDialog(QPointer<QWidget> context, PlimorContext *plimor, CallDialogBuilder builder)
{
    if (!context || !plimor || !builder)
        co_return;
    // The popover test comes first, so it wins even where mobile() is true. The builder is moved
    // into the one form that runs.
    if (desktopPopovers(context))
        co_await callDialogPopover(context, plimor, std::move(builder));
    else if (plimor->mobile())
        co_await callDialogSheet(context, plimor, std::move(builder));
    else
        co_await callDialogStandard(context, plimor, std::move(builder));
}

} // namespace plimor
