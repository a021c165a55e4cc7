#pragma once

#include "core/json/json.h"
#include "core/models/channel.h"
#include "core/models/guild.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace plimor {

class PField;
class PlimorContext;

// The order the service is sent: every entry of the flat list, categories
// included, with its index as "position" and the parent it already has.
JsonList channelOrderBody(const QList<Channel> &channels);

// The server's channels and categories as one flat list, in stored order:
// each row is moved by its handle or its arrows, renamed, and new ones are
// made from the buttons above. Positions are over the whole list, so a
// channel moved past a category keeps its parent.
class ChannelOrder : public QWidget {
    Q_OBJECT

public:
    ChannelOrder(PlimorContext &context, Guild guild, QWidget *parent = nullptr);

    const QList<Channel> &channels() const { return _channels; }
    // Moves the entry at `from` to `to` (its place once taken out) at
    // once, then saves the whole order. A refused order puts the list back
    // as the record has it.
    QCoro::Task<> order(int from, int to);

    // The handle's drag, driven by the pointer over the list.
    void beginDrag(int row);
    void dragTo(QPoint global);
    void endDrag();

private:
    void retake();
    void rebuildRows();
    void rename(const Channel &channel);
    void create(std::optional<QString> type);
    // Coroutines of their own: a lambda's captures would not outlive it.
    static QCoro::Task<> renameThenRetake(QPointer<ChannelOrder> self, PlimorContext *plimor, Channel channel);
    static QCoro::Task<> createThenRetake(QPointer<ChannelOrder> self, PlimorContext *plimor, QString type);

    PlimorContext &_context;
    Guild _guild;
    QList<Channel> _channels;
    QWidget *_list;
    QVBoxLayout *_rows;
    QList<QWidget *> _rowWidgets;
    int _dragFrom = -1;
    int _dragAt = -1;
};

// The form of a new channel or category; saving posts it to the open
// server and adds it to the end of the server's channels.
class ChannelDialog : public QWidget {
    Q_OBJECT

public:
    ChannelDialog(PlimorContext &context, std::optional<QString> parentId, QString type, QWidget *parent = nullptr);

    // What save sends; none when the name is blank.
    std::optional<JsonMap> body() const;

private:
    PlimorContext &_context;
    std::optional<QString> _parentId;
    QString _type;
    bool _ageRestricted = false;
    QPointer<PField> _name;
};

} // namespace plimor
