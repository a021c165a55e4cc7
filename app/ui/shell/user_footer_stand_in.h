#pragma once

#include <QPointer>
#include <QWidget>

namespace plimor {

class PlimorContext;
class UserAvatar;

// The signed-in user at the foot of the sidebar: their avatar (picture,
// frame, presence mark) and display name, following the state. It stands in
// for the full user footer, whose status menu, voice controls and settings
// button replace it when that view is built.
class UserFooterStandIn : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal avatarSize = 32;

    explicit UserFooterStandIn(PlimorContext &context, QWidget *parent = nullptr);

    // Null while no one is signed in.
    UserAvatar *avatar() const;
    // The whole display name, before any ellipsis.
    QString name() const;

private:
    void rebuild();

    PlimorContext &_context;
    QWidget *_seat;
    QWidget *_name;
    QPointer<UserAvatar> _avatar;
};

} // namespace plimor
