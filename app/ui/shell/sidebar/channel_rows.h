#pragma once

#include "core/models/channel.h"
#include "ui/kit/controls/p_control.h"
#include "ui/shell/sidebar/nav_row.h"

class QWidget;

namespace plimor {

class PIcon;

// A channel of the open server as a sidebar row. It reads its marks from
// the channel's read state and shared record, so an unread change repaints
// only this row.
class ChannelRow : public NavRow {
    Q_OBJECT

public:
    ChannelRow(PlimorContext &context, Channel channel, bool narrow, bool selected, Action onTap,
               QWidget *parent = nullptr);

    const Channel &channel() const { return _channel; }
    // Takes a fresh record of the same channel and content, as a row kept
    // through a change of the list does, and reads its marks from it.
    void setChannel(Channel channel);
    // Reads the unread flag, mentions and voice occupancy again.
    void refreshMarks();

    static PGlyph icon(const Channel &channel);

private:
    Channel _channel;
    bool _narrow;
};

// A category's header: tapping folds or unfolds it. The wide layout offers
// managers a new-channel button in it.
class CategoryHeader : public PControl {
    Q_OBJECT

public:
    CategoryHeader(PlimorContext &context, Channel category, bool narrow, bool collapsed, Action onToggle,
                   QWidget *parent = nullptr);

    const Channel &category() const { return _category; }
    bool collapsed() const { return _collapsed; }
    PIcon *newChannelButton() const { return _newChannel; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    qreal scale() const;
    QFont nameFont() const;

    Channel _category;
    bool _narrow;
    bool _collapsed;
    PIcon *_newChannel = nullptr;
};

} // namespace plimor
