#pragma once

#include "ui/kit/controls/glyph.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

namespace plimor {

class PlimorContext;
class AnchoredMenuRoute;

// One choice of a selection menu: a text or integer value and its label;
// `checked` is none when the option is not checkable.
struct PMenuOption {
    QVariant value;
    QString label;
    std::optional<bool> checked;
};

// A button that lets the user choose one value: an anchored menu below it on
// wide windows (leaving an enclosing popover open), the platform's popup menu
// on narrow ones.
class PSelectionMenuButton : public QWidget {
    Q_OBJECT

public:
    static constexpr char32_t defaultIcon = 59705;

    // With `child` the child is the button; otherwise an icon button shows
    // `icon` (the "more" glyph by default).
    PSelectionMenuButton(PlimorContext &context, QString tooltip, QList<PMenuOption> options,
                         std::function<void(QVariant)> onSelected, bool enabled = true, std::optional<PGlyph> icon = {},
                         QWidget *child = nullptr, QWidget *parent = nullptr);

    void open();
    // The narrow form's menu while it shows, for tests.
    QMenu *popup() const;

protected:
    bool event(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    PlimorContext &_context;
    QList<PMenuOption> _options;
    std::function<void(QVariant)> _onSelected;
    bool _enabled;
    bool _hasChild;
    QPointer<QMenu> _popup;
};

} // namespace plimor
