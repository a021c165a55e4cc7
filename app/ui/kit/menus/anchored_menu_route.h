#pragma once

#include "ui/kit/layout/anchored_menus.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace plimor {

class PlimorContext;
class PMenuHost;

struct AnchoredMenuOptions {
    PMenuPlacement placement = PMenuPlacement::below;
    qreal gap = 8;
    bool alignEnd = false;
    // False for a picker opened inside a popover: the outer menu stays open
    // underneath and is the current menu again once this one closes.
    bool dismissCurrent = true;
};

// The layer of one anchored menu over its window: the page stays visible and
// undimmed, a press outside the menu closes it without a value, and it
// closes with its window.
class AnchoredMenuRoute : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds openDuration{110};
    static constexpr std::chrono::milliseconds closeDuration{80};

    AnchoredMenuRoute(PlimorContext &context, QWidget *window, PMenuLevel root, bool dismissCurrent);
    ~AnchoredMenuRoute() override;

    PMenuHost *host() const { return _host; }
    bool closing() const { return _finished; }
    // Closes the menu with `result`; an invalid value means "nothing".
    void close(QVariant result = {});

    // The route holding `widget`, or null.
    static AnchoredMenuRoute *of(const QWidget *widget);
    // The route of the current menu host, or null.
    static AnchoredMenuRoute *current();

Q_SIGNALS:
    void finished(QVariant result);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PlimorContext &_context;
    PMenuHost *_host = nullptr;
    bool _dismissCurrent;
    bool _finished = false;
    QPointer<QObject> _previousHost;
    QPointer<QWidget> _previousFocus;
};

// Opens a menu anchored at `anchor` (global logical pixels) in the window of
// `context`; null when there is no such window. Unless told otherwise the
// open menu closes first.
AnchoredMenuRoute *openAnchoredMenu(PlimorContext &plimor, QWidget *context, QRectF anchor, MenuBuilder builder,
                                    AnchoredMenuOptions options = {});

// The same, completing with the value the menu is closed with (an invalid
// value when it is dismissed or `context` is gone).
QCoro::Task<QVariant> showAnchoredMenu(QRectF anchor, MenuBuilder builder, QPointer<QWidget> context,
                                       PlimorContext *plimor, AnchoredMenuOptions options = {});

} // namespace plimor
