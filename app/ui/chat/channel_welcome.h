#pragma once

#include "core/models/channel.h"
#include "ui/kit/images/avatar.h"

#include <QDate>
#include <QWidget>

#include <optional>

class QLabel;

namespace plimor {

class PlimorContext;

// The top of a channel's list: its symbol, name and topic, and the day of
// the oldest message loaded, so that a reader knows how far back the list
// goes.
class ChannelStartHeader : public QWidget {
    Q_OBJECT

public:
    ChannelStartHeader(PlimorContext &context, std::optional<Channel> channel, QDate oldestDay,
                       QWidget *parent = nullptr);
};

// What an empty channel shows instead of a list: a welcome, and whether the
// reader may see what was written before.
class ChannelWelcome : public QWidget {
    Q_OBJECT

public:
    // `historyHidden`: the reader may not see the channel's earlier messages.
    ChannelWelcome(PlimorContext &context, std::optional<Channel> channel, bool historyHidden,
                   QWidget *parent = nullptr);

protected:
    // The phone layout has a title of its own, set by the window's width.
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeTitle();

    // What the view welcomes to: a server channel, a person's conversation
    // or a group's.
    enum class Kind { Channel, Person, Group };

    PlimorContext &_context;
    QString _channelName;
    Kind _kind;
    QLabel *_title = nullptr;
    bool _phoneTitle = false;
    bool _titlePlaced = false;
};

// Whether `channel` is a direct conversation ("dm" or "group_dm"): it has
// people, not a channel symbol.
bool isConversation(const Channel &channel);

// A conversation's face: the other person's picture for a "dm", the group's
// own for a "group_dm", the initials of its name where there is none.
Avatar::Options conversationAvatar(const Channel &channel, qreal size);

// The line between two days of a conversation.
QWidget *historyDayDivider(PlimorContext &context, QDate day);

} // namespace plimor
