#pragma once

#include <QObject>
#include <QString>

namespace plimor {

class ChatHistory;
class PlimorContext;

// Text selection across the messages of one conversation. The selection is
// held by message id and text offset, so it survives the rows that scroll out
// of view and are built again; Ctrl+C copies it as plain text. Narrow layouts
// get a selection toolbar, the desktop relies on the rows' menus instead.
class ConversationSelection : public QObject {
    Q_OBJECT

public:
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

private:
    PlimorContext &_context;
    ChatHistory *_history;
    bool _narrow = false;
};

} // namespace plimor
