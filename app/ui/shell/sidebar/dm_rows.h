#pragma once

#include "core/models/channel.h"
#include "ui/kit/controls/p_control.h"

#include <QPropertyNotifier>

#include <utility>

class QLabel;

namespace plimor {

// Opens a conversation from the sidebar: the open server is let go without
// a notification (the selection tells the views), then the channel is
// selected, a failure showing as a toast over `view`.
void openConversation(PlimorContext &context, QWidget *view, const Channel &channel);

// A conversation as the wide sidebar shows it: the person (presence
// included) or the group, the name with the person's badges, and the
// presence line. Tapping the picture or the name opens the person.
class DesktopDmRow : public PControl {
    Q_OBJECT

public:
    DesktopDmRow(PlimorContext &context, Channel channel, bool selected, QWidget *parent = nullptr);

    const Channel &channel() const { return _channel; }
    QWidget *avatar() const { return _avatar; }
    QLabel *nameLabel() const { return _name; }
    QLabel *subtitleLabel() const { return _subtitle; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void presenceChanged();
    std::optional<JsonMap> presence() const;

    Channel _channel;
    bool _selected;
    QWidget *_avatar = nullptr;
    QLabel *_name = nullptr;
    QLabel *_subtitle = nullptr;
    // The status and line the row shows, so that a presence signal for
    // somebody else leaves it as it is.
    std::pair<QString, QString> _shownPresence;
    bool _presenceWaits = false;
    QPropertyNotifier _presenceWatch;
};

// `row` inside a region with the person's menu when the conversation has
// one other person; a group's row as it is.
QWidget *withPersonMenu(PlimorContext &context, const Channel &channel, QWidget *row, bool longPress);

// The narrow layout's conversation row: a dense tile with the person or
// group and, for a direct conversation, its presence line.
QWidget *narrowConversationRow(PlimorContext &context, const Channel &channel, bool selected);

} // namespace plimor
