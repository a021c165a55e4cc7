#pragma once

#include "core/models/channel.h"
#include "core/models/guild.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QKeyEvent;
class QLineEdit;
class QScrollArea;

namespace plimor {

class PlimorContext;
class PlimorTile;

// The application-wide keyboard shortcuts of the signed-in window, active
// while the focus is anywhere inside `scope`, text fields included: they are
// taken before the focused widget or any other shortcut can claim the key.
// Escape is the exception: it goes to the focused widget and its parents
// first, and the shell acts on it only when none of them took it. Dialogs
// over the window keep their own keys.
class RootShortcuts : public QObject {
    Q_OBJECT

public:
    enum class Action { quickSwitch, mute, deafen, feedback, previousChannel, nextChannel, escape, shortcutList };

    RootShortcuts(PlimorContext &context, QWidget *scope);
    ~RootShortcuts() override;

    // The binding a key press stands for; exactly the listed modifiers.
    static std::optional<Action> match(int key, Qt::KeyboardModifiers modifiers);
    void run(Action action);
    // Opens the channel `step` places before (-1) or after (+1) the open one,
    // wrapping around, in the open server or the conversation list.
    void stepChannel(int step);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool claims(QObject *watched) const;

    PlimorContext &_context;
    QPointer<QWidget> _scope;
};

// Opens the quick switcher over `context`'s window; completes when it closes
// (and the chosen channel, if any, was asked to open).
QCoro::Task<> showQuickSwitch(QPointer<QWidget> context, PlimorContext *plimor);
// The list of the shortcuts, in a dialog.
QCoro::Task<> showShortcutList(QPointer<QWidget> context, PlimorContext *plimor);

struct QuickSwitchEntry {
    Channel channel;
    Guild guild;
};
// Server channels (no categories, no conversations) whose name holds
// `search`, in server then channel order, at most `limit`.
QList<QuickSwitchEntry> quickSwitchEntries(const QList<Guild> &guilds, const QString &search, int limit = 10);

namespace detail {

// The quick switcher's content: a search field over the matching channels.
class QuickSwitch : public QWidget {
    Q_OBJECT

public:
    QuickSwitch(PlimorContext &context, std::function<void(const QuickSwitchEntry &)> onChosen,
                QWidget *parent = nullptr);
    QLineEdit *search() const { return _search; }
    QList<QWidget *> rows() const;
    // The row Enter would open: the first one after each search, moved with
    // Down and Up; -1 when nothing matches.
    int currentRow() const { return _current; }

protected:
    // The search field keeps the focus; Down, Up and Enter there drive the
    // list.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void setCurrent(int row);
    void choose(const QuickSwitchEntry &entry);

    PlimorContext &_context;
    std::function<void(const QuickSwitchEntry &)> _onChosen;
    QLineEdit *_search;
    QWidget *_list;
    QScrollArea *_scroll;
    QList<QuickSwitchEntry> _entries;
    QList<QPointer<PlimorTile>> _rows;
    int _current = -1;
};

// The reminder to take a break, sent by the service, until dismissed.
class BreakReminder : public QWidget {
    Q_OBJECT

public:
    explicit BreakReminder(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    PlimorContext &_context;
};

} // namespace detail

} // namespace plimor
