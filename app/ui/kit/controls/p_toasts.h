#pragma once

#include "core/async/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class PlimorContext;

// A window property: how far down from the window's top edge its own bar
// reaches. Toasts stand below it.
inline constexpr char safeAreaTopProperty[] = "plimorSafeAreaTop";

// One message of the stack. The stack changes `count` in place, so a card
// holding the same object sees the repeat and restarts its timer.
struct Toast {
    QString message;
    std::optional<QString> actionLabel;
    std::function<void()> onAction;
    bool error = false;
    int count = 1;
};
using ToastPointer = std::shared_ptr<Toast>;

// The toast stack of one window: at most three cards at the top centre,
// oldest on top. Created on first use and owned by the window.
class PToasts : public QObject {
    Q_OBJECT

public:
    static constexpr int maxToasts = 3;
    static constexpr Milliseconds plainLife{4000};
    static constexpr Milliseconds actionLife{7000};

    static PToasts *of(QWidget *window, PlimorContext &context);

    void show(const QString &message, std::optional<QString> actionLabel = {}, bool error = false,
              std::function<void()> onAction = {});
    void dismiss(const ToastPointer &toast);

    const QList<ToastPointer> &toasts() const { return _toasts; }
    // The layer showing the cards; null while the stack is empty.
    QWidget *entry() const { return _entry; }

Q_SIGNALS:
    void toastsChanged();

private:
    PToasts(QWidget *window, PlimorContext &context);
    void publish(QList<ToastPointer> toasts);

    QWidget *_window;
    PlimorContext &_context;
    QList<ToastPointer> _toasts;
    QPointer<QWidget> _entry;
};

// Shows `message` as a toast: a card of the stack in a wide window, a snack
// bar at the bottom of a narrow one. Nothing for a blank message or a
// widget that is gone.
void showPToast(QWidget *context, PlimorContext &plimor, const QString &message,
                std::optional<QString> actionLabel = {}, bool error = false, std::function<void()> onAction = {});

// The snack bar a narrow window shows, or null.
QWidget *currentSnackBar(QWidget *window);

} // namespace plimor
