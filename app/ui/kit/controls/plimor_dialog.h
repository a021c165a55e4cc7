#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;
class QValidator;

namespace plimor {

class PlimorContext;

// Carries a dialog's result to its waiter, which may outlive the dialog.
class DialogResultRelay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void finished(QVariant result);
};

// A modal dialog over its window: a dimmed barrier and the page that the
// builder made, centred. Closing it (by a button, Escape or a click on the
// barrier) completes the dialog's wait with the value it was closed with.
class DialogRoute : public QWidget {
    Q_OBJECT

public:
    DialogRoute(PlimorContext &context, QWidget *window, bool barrierDismissible);
    ~DialogRoute() override;

    // Closes with `result`; an invalid value means "nothing" (dismissed).
    void close(QVariant result = {});
    void setPage(QWidget *page);
    QWidget *page() const { return _page; }
    bool barrierDismissible() const { return _barrierDismissible; }
    // The dialog open over `window`, or null.
    static DialogRoute *current(QWidget *window);
    // The page's scale at progress `t` of its opening: 0.96 to 1, eased out.
    static qreal transitionScale(qreal t);

Q_SIGNALS:
    void finished(QVariant result);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Tab stays inside the dialog while it is open.
    bool focusNextPrevChild(bool next) override;

private:
    void place();

    PlimorContext &_context;
    bool _barrierDismissible;
    bool _finished = false;
    QWidget *_page = nullptr;
    QPointer<QWidget> _previousFocus;
};

using DialogBuilder = std::function<QWidget *(DialogRoute &route)>;

// Shows a modal dialog and completes with the value it is closed with (an
// invalid value when it is dismissed). Completes at once with nothing when
// `context` is gone.
QCoro::Task<QVariant> plimorDialog(QPointer<QWidget> context, PlimorContext *plimor, DialogBuilder builder,
                                   bool barrierDismissible = true);

// The ground of a dialog's page: the theme's dialog card filling `page`.
void paintDialogCard(QPainter &painter, QWidget *page, const PlimorContext &context);

// A dialog's page that paints its own ground: what a builder returns when
// it lays out its own content instead of taking `alertDialog`'s.
class DialogCard : public QWidget {
public:
    explicit DialogCard(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

// The alert dialog's page: a centred title, an optional content and the
// actions in a row at the end.
QWidget *alertDialog(PlimorContext &context, const QString &title, QWidget *content, QList<QWidget *> actions);

// True only when the user chose to confirm the question `key`.
QCoro::Task<bool> confirmAction(QPointer<QWidget> context, PlimorContext *plimor, QString key);

// Asks for one text; nothing when cancelled or dismissed. The text comes
// back as typed, spaces included.
QCoro::Task<std::optional<QString>> prompt(QPointer<QWidget> context, PlimorContext *plimor, QString titleKey,
                                           QString initial = {}, QValidator *inputFormatter = nullptr, int lines = 1,
                                           bool password = false);
// Asks for a name: it comes back without outer spaces, and a blank one is
// refused in the dialog rather than answered.
QCoro::Task<std::optional<QString>> promptName(QPointer<QWidget> context, PlimorContext *plimor, QString titleKey,
                                               QString initial = {});

} // namespace plimor
