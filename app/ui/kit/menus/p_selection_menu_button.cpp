/*
 * Shows a list of options and hands the chosen value to one handler. The mouse, the keys and the
 * icon button lead to open(), which picks one of two forms each time it runs. The wide form builds
 * rows inside an anchored route and gets the value back through the route's finished signal. The
 * narrow form fills a QMenu, whose actions call the handler directly. Both are built afresh from
 * the options given at construction, so a choice does not move the check marks.
 */
#include "ui/kit/menus/p_selection_menu_button.h"

#include "ui/kit/controls/p_icon.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/p_tip.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace plimor {

// `enabled` decides the focus policy, cursor and icon action here and is tested again in open();
// QWidget's own enabled state is left alone. The layout makes `child` a child of this widget,
// which then owns it.
PSelectionMenuButton::PSelectionMenuButton(PlimorContext &context, QString tooltip, QList<PMenuOption> options,
                                           std::function<void(QVariant)> onSelected, bool enabled,
                                           std::optional<PGlyph> icon, QWidget *child, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options)),
      _onSelected(std::move(onSelected)),
      _enabled(enabled),
      _hasChild(child != nullptr)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        // The child is the button: announced with the tooltip as its name.
        layout->addWidget(child);
        // Without this the child would be the mouse target, and the release might not reach
        // mouseReleaseEvent() here.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(tooltip);
        plainToolTip(this, tooltip);
        setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
        if (enabled)
            setCursor(Qt::PointingHandCursor);
    } else {
        // The icon button calls open() itself, so the mouse and key handlers below act only when
        // there is a child.
        auto *button = new PIcon(context, icon.value_or(PGlyph::line(defaultIcon)), tooltip,
                                 enabled ? PIcon::Action([this] { open(); }) : PIcon::Action());
        layout->addWidget(button);
    }
}

bool PSelectionMenuButton::event(QEvent *event)
{
    // Runs before the base class handles the event, because that is where the tooltip gets shown.
    if (event->type() == QEvent::ToolTip)
        themePlatformTooltips(_context);
    return QWidget::event(event);
}

void PSelectionMenuButton::open()
{
    // The mouse and key handlers call in without looking at `_enabled`, so the test has to be
    // here.
    if (!_enabled)
        return;
    if (desktopPopovers(this)) {
        PlimorContext *plimor = &_context;
        // The row builder captures this copy and the context pointer rather than the button, so it
        // does not depend on the button's lifetime.
        const QList<PMenuOption> options = _options;
        AnchoredMenuOptions placement;
        placement.placement = PMenuPlacement::below;
        placement.dismissCurrent = false;
        AnchoredMenuRoute *route = openAnchoredMenu(
            _context, this, anchorRectOf(this),
            [plimor, options]() -> QWidget * {
                QList<QWidget *> rows;
                for (const PMenuOption &option : options) {
                    // The tap handler needs the row, but it is moved into the options before the
                    // row exists. Both share this holder, which is filled after construction; the
                    // QPointer inside turns null if the row is destroyed.
                    auto row = std::make_shared<QPointer<PMenuItem>>();
                    PMenuItem::Options item;
                    item.checked = option.checked;
                    // The tap closes the route itself, so that the option's value travels with the
                    // closing.
                    item.closeOnTap = false;
                    item.onTap = [row, value = option.value] {
                        if (AnchoredMenuRoute *owner = *row ? AnchoredMenuRoute::of(*row) : nullptr)
                            owner->close(value);
                    };
                    auto *made = new PMenuItem(*plimor, option.label, std::move(item));
                    // An integer value 2 gives the name "menu-2".
                    made->setObjectName(QStringLiteral("menu-") + option.value.toString());
                    *row = made;
                    rows.append(made);
                }
                return new PMenuPanel(*plimor, rows);
            },
            placement);
        // A result that arrives after the button is gone is dropped with the
        // connection.
        if (route) {
            // An invalid QVariant means that nothing was chosen and does not reach the handler.
            connect(route, &AnchoredMenuRoute::finished, this, [this](const QVariant &value) {
                if (value.isValid() && _onSelected)
                    _onSelected(value);
            });
        }
        return;
    }
    // At most one popup is kept: the earlier one closes before `_popup` is pointed at its
    // successor.
    if (_popup)
        _popup->close();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A popup window of its own: without these it takes the platform's pale
    // palette, also on the dark theme.
    const PlimorTheme &theme = _context.theme();
    QPalette palette = menu->palette();
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, _context.surfaces().raised);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, theme.colors.onSurface);
    palette.setColor(QPalette::Highlight, _context.surfaces().highest);
    palette.setColor(QPalette::HighlightedText, theme.colors.onSurface);
    menu->setPalette(palette);
    menu->setFont(_context.font(theme.text.bodyMedium));
    for (const PMenuOption &option : _options) {
        QAction *action = menu->addAction(option.label);
        // Named by its value, as the rows of the other menus are.
        action->setObjectName(QStringLiteral("menu-") + option.value.toString());
        // Three cases: none leaves a plain entry, false an unticked checkable one, true a ticked
        // one.
        if (option.checked.has_value()) {
            action->setCheckable(true);
            action->setChecked(*option.checked);
        }
        connect(action, &QAction::triggered, this, [this, value = option.value] {
            if (_onSelected)
                _onSelected(value);
        });
    }
    // The menu deletes itself on closing, which sets this QPointer back to null.
    _popup = menu;
    // popup() returns at once, unlike exec(), so the choice arrives later through `triggered`. The
    // point is the button's bottom left corner.
    menu->popup(mapToGlobal(QPoint(0, height())));
}

QMenu *PSelectionMenuButton::popup() const
{
    return _popup;
}

void PSelectionMenuButton::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the button opens nothing, so a press can be abandoned by dragging away.
    if (_hasChild && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        open();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PSelectionMenuButton::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (_hasChild && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        open();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace plimor

#include "moc_p_selection_menu_button.cpp"
