#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"
#include "core/models/user.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>

#include <functional>

namespace plimor {

class PlimorContext;

// The coloured tags of a user on phone rows, in their order (plan, owner,
// game master, staff, bot, official bot); empty when none applies.
QList<QWidget *> mobileUserTags(PlimorContext &context, const User &user);

// One relationship in the phone friends list: the person with their
// presence and what they are doing, and the actions that fit — accept or
// ignore an incoming request, cancel an outgoing one, or message and call a
// friend. The friends page supplies the actions.
class MobileFriendRow : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int rowHeight = 60;
    static constexpr char32_t gameGlyph = 59675;

    struct Options {
        // "status", "status_text" and "activity" with its "name"; empty when
        // nothing is known.
        JsonMap presence;
        std::function<void()> onTap;
        std::function<void()> onLongPress;
        std::function<void()> onMessage;
        std::function<void()> onVoiceCall;
        // Only for an incoming request.
        std::function<void()> onAccept;
        // Ignores an incoming request or cancels an outgoing one.
        std::function<void()> onRemove;
        bool outgoing = false;
    };

    MobileFriendRow(PlimorContext &context, User user, Options options, QWidget *parent = nullptr);

    // The game the person plays, from the presence; empty when none.
    static QString activityOf(const JsonMap &presence);
    // The second line without its game icon, first match wins: the game,
    // a pending request, the status text, offline, the status itself.
    static QString secondLine(const PlimorContext &context, const User &user, const JsonMap &presence,
                              bool pendingRequest);

    const User &user() const { return _user; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    void build();

    PlimorContext &_context;
    User _user;
    Options _options;
    TimerHandle _longPress;
    QPoint _pressAt;
    bool _longPressed = false;
};

} // namespace plimor
