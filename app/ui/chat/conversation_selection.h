#pragma once

#include "core/async/clock.h"
#include "ui/kit/menus/context_region.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <utility>

class QMouseEvent;

namespace plimor {

class ChatHistory;
class MessageTile;
class PlimorContext;

// Text selection across the messages of one conversation. The selection is
// held by message id and text offset, so it survives the rows that scroll out
// of view and are built again; Ctrl+C copies it as plain text. Narrow layouts
// get a selection toolbar, the desktop relies on the rows' menus instead.
class ConversationSelection : public QObject {
    Q_OBJECT

public:
    // One end of the selection: an offset into a message's shown text.
    struct End {
        QString messageId;
        int offset = 0;

        friend bool operator==(const End &, const End &) = default;
    };

    // How near the list's top or bottom edge a drag scrolls it, and how far
    // one step of that scrolling goes at most.
    static constexpr int autoScrollEdge = 24;
    static constexpr int autoScrollStep = 18;
    static constexpr Milliseconds autoScrollInterval{16};

    ConversationSelection(PlimorContext &context, ChatHistory *history, QObject *parent = nullptr);
    ~ConversationSelection() override;

    // Narrow layouts show the toolbar and open a picture-only message's
    // actions on a long press.
    void setNarrow(bool narrow);
    bool narrow() const { return _narrow; }

    bool hasSelection() const;
    // The selected text of every message it spans, oldest first.
    QString selectedText() const;
    // Puts the selected text on the clipboard; nothing when none is selected.
    void copy();
    void clear();
    // Every message text of the list, oldest to newest.
    void selectAll();

    const std::optional<End> &anchor() const { return _anchor; }
    const std::optional<End> &focus() const { return _focus; }
    // The narrow layout's floating bar; null while none is shown.
    QWidget *toolbar() const;
    // The row under the last press.
    MessageTile *pressedTile() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The selected part of a message's text: from an offset to another,
    // the second past the end meaning "to its end"; none outside.
    std::optional<std::pair<int, int>> rangeOf(const QString &messageId) const;
    // The ends in list order, or none when either left the list.
    std::optional<std::pair<End, End>> ordered() const;
    std::optional<End> endAt(QPointF globalPosition) const;

    void feed(const QMouseEvent &mouse);
    void press(const QMouseEvent &mouse);
    void dragTo(QPointF globalPosition);
    void release();
    void scrollStep();
    void longPressed(QPointF globalPosition);
    bool threadsAvailable() const;

    void mark();
    void markTile(MessageTile *tile) const;
    void updateToolbar();
    void placeToolbar();
    void openPressedActions();

    PlimorContext &_context;
    QPointer<ChatHistory> _history;
    bool _narrow = false;
    std::optional<End> _anchor;
    std::optional<End> _focus;
    bool _dragging = false;
    QPointF _dragAt;
    // A press travels up through the parents: it is taken once.
    std::optional<std::pair<quint64, QPointF>> _lastPress;
    TimerHandle _scrollTimer;
    QPointer<MessageTile> _pressedTile;
    LongPressTracker _longPress;
    QPointer<QWidget> _toolbar;
    bool _toolbarHasMessage = false;
};

} // namespace plimor
