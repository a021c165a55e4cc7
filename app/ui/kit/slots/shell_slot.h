#pragma once

#include "ui/kit/controls/glyph.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// The place of a view that arrives with its own screen: it carries the
// view's name (object and accessible name) and takes the room the frame
// gives it, painted as a plain surface with the view's glyph when it has one.
// A slot alone takes no clicks: they go to what it stands in; one around a
// child leaves them to the child.
class ShellSlot : public QWidget {
    Q_OBJECT

public:
    enum class Surface { none, page, lowest, low, raised };

    ShellSlot(PlimorContext &context, QString viewName, Surface surface = Surface::page,
              std::optional<PGlyph> glyph = std::nullopt, QWidget *parent = nullptr);

    const QString &viewName() const { return _viewName; }
    // Wraps `child` so that the slot stands around it (a wrapper view such as
    // the learning observer), filling the slot.
    static ShellSlot *around(PlimorContext &context, QString viewName, QWidget *child);
    QWidget *child() const { return _child; }

    // A slot inside a screen, holding nothing, stays hidden: it takes no room
    // until its view arrives. Page slots fill the frame as before.
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    QString _viewName;
    Surface _surface;
    std::optional<PGlyph> _glyph;
    QWidget *_child = nullptr;
};

// What an entry to a view that is still a slot does: a toast says that it
// is not available yet. Such an entry keeps the focus where it was
// (`keepFocusOnClick`), so that typing goes on there.
void sayNotAvailableYet(QWidget *from, PlimorContext &context);
// Hands the focus back to the widget that had it when a click gave it to
// `control`; the keyboard still reaches the control with Tab.
void keepFocusOnClick(QWidget *control);

// Takes a widget out of its window at once and deletes it once the event
// loop is back: a rebuild may run inside a handler of the widget's own
// button, which must not be destroyed under it.
void retireWidget(QWidget *widget);
// The same for every direct child widget of `parent`.
void retireChildren(QWidget *parent);

} // namespace plimor
