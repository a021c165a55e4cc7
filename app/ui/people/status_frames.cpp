// Where the status editor and picker open: the frames around the views,
// chosen by the window's width and the phone layout.

#include "ui/people/status_frames.h"

#include "core/async/async.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/status_editor.h"
#include "ui/people/status_menu.h"
#include "ui/people/status_picker.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int editorPopoverWidth = 400;
constexpr int frameInset = 8;
constexpr qreal editorSheetSize = 0.85;
constexpr qreal pickerSheetSize = 0.65;

} // namespace

QList<QWidget *> statusEditorButtons(PlimorContext &context, std::function<StatusEditor *()> editor)
{
    auto *cancel = new PButton(
        context, u"cancel"_s,
        [editor] {
            if (StatusEditor *target = editor())
                target->close();
        },
        std::nullopt, true);
    cancel->setObjectName(u"status-editor-cancel"_s);
    auto *save = new PButton(context, u"save"_s, [editor] {
        if (StatusEditor *target = editor())
            target->save();
    });
    save->setObjectName(u"status-editor-save"_s);
    return {cancel, save};
}

QList<QWidget *> statusEditorButtons(PlimorContext &context, StatusEditor *editor)
{
    const QPointer<StatusEditor> target(editor);
    return statusEditorButtons(context, [target] { return target.data(); });
}

namespace {

QWidget *editorPopover(PlimorContext &context)
{
    const PlimorTheme &theme = context.theme();
    QLabel *title = plainLabel(context, context.t(u"status"_s), theme.text.titleMedium, theme.colors.onSurface);
    title->setObjectName(u"status-editor-title"_s);
    title->setContentsMargins(frameInset, frameInset, frameInset, frameInset);
    auto *editor = new StatusEditor(context, StatusEditor::Form::menu);
    auto *buttons = new QWidget;
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, buttons);
    wrap->setContentsMargins(frameInset, frameInset, frameInset, 0);
    for (QWidget *button : statusEditorButtons(context, editor))
        wrap->addWidget(button);
    auto *panel = new PMenuPanel(context, {title, editor, new PMenuDivider(context), buttons}, editorPopoverWidth,
                                 QMargins(frameInset, frameInset, frameInset, frameInset));
    panel->setObjectName(u"status-editor-popover"_s);
    return panel;
}

// The editor scrolls in the sheet's scroll area, so that dragging the sheet
// and scrolling the editor are one gesture; the buttons stay below it, in
// the sheet's footer, and act on the editor the sheet holds now (another
// look makes the content again).
QCoro::Task<> showEditorSheet(QPointer<QWidget> context, PlimorContext *plimor)
{
    auto *route = new MobileSheetRoute(*plimor, context->window(), editorSheetSize);
    // The wait listens to an object of its own: the route may go with its
    // window while the wait is on.
    auto relay = std::make_unique<MobileSheetResultRelay>();
    QObject::connect(route, &MobileSheetRoute::finished, relay.get(), &MobileSheetResultRelay::finished);
    const MobileSheetBuilder builder = [](PlimorContext &sheetContext, QScrollArea *) -> QWidget * {
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(16, 0, 16, 0);
        column->addWidget(new StatusEditor(sheetContext, StatusEditor::Form::list), 0, Qt::AlignHCenter | Qt::AlignTop);
        // No taller than the editor: no empty band above the buttons.
        fitSheetToContent(body);
        return body;
    };
    auto *sheet = new MobileSheet(*plimor, plimor->t(u"status"_s), new QScrollArea, builder);
    sheet->setObjectName(u"status-editor-sheet"_s);
    const QPointer<MobileSheet> held(sheet);
    auto *footer = new QWidget;
    auto *buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(16, 16, 16, 16);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    for (QWidget *button :
         statusEditorButtons(*plimor, [held] { return held ? held->findChild<StatusEditor *>() : nullptr; }))
        buttons->addWidget(button);
    sheet->setFooter(footer);
    route->setSheet(sheet);
    co_await qCoro(relay.get(), &MobileSheetResultRelay::finished);
}

} // namespace

QCoro::Task<> showStatusEditor(QPointer<QWidget> context, PlimorContext *plimor, std::optional<QRectF> anchor)
{
    if (!context || !plimor)
        co_return;
    if (desktopPopovers(context)) {
        const QRectF at = anchor.value_or(anchorRectOf(context));
        const MenuBuilder builder = [plimor]() -> QWidget * { return editorPopover(*plimor); };
        AnchoredMenuOptions options;
        options.placement = PMenuPlacement::above;
        co_await showAnchoredMenu(at, builder, context, plimor, options);
        co_return;
    }
    if (plimor->mobile()) {
        co_await showEditorSheet(context, plimor);
        co_return;
    }
    const DialogBuilder builder = [plimor](DialogRoute &) -> QWidget * {
        auto *editor = new StatusEditor(*plimor, StatusEditor::Form::list);
        QWidget *page = alertDialog(*plimor, plimor->t(u"status"_s), editor, statusEditorButtons(*plimor, editor));
        page->setObjectName(u"status-editor-dialog"_s);
        return page;
    };
    co_await plimorDialog(context, plimor, builder);
}

QCoro::Task<> showStatusPicker(QPointer<QWidget> context, PlimorContext *plimor, std::optional<QRectF> anchor)
{
    if (!context || !plimor)
        co_return;
    if (desktopPopovers(context)) {
        const QRectF at = anchor.value_or(anchorRectOf(context));
        const MenuBuilder builder = [plimor]() -> QWidget * { return statusMenu(*plimor); };
        co_await showAnchoredMenu(at, builder, context, plimor);
        co_return;
    }
    // The editor opens over the window, which outlives the sheet.
    const QPointer<QWidget> window = context->window();
    const MobileSheetBuilder builder = [window, plimor](PlimorContext &sheetContext, QScrollArea *) -> QWidget * {
        auto *picker = new StatusPicker(sheetContext, [window, plimor] {
            if (window)
                runInBackground(showStatusEditor(window, plimor), u"status editor"_s);
        });
        // A few rows: the sheet holds them without a blank band below.
        fitSheetToContent(picker);
        return picker;
    };
    // The cards carry their own title; the phone's rows take the sheet's.
    const QString title = plimor->mobile() ? plimor->t(u"changeStatus"_s) : QString();
    co_await showMobileSheet(context, plimor, builder, title, pickerSheetSize);
}

} // namespace plimor
