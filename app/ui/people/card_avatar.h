#pragma once

#include "core/models/user.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace plimor {

class Avatar;
class DecorationAvatar;
class LiveAvatarMark;
class PlimorContext;
class PresenceSymbol;

// The large avatar of the profile cards: the picture or the decoration,
// the presence symbol cut into the card's surface, marked while live.
class CardAvatar : public QWidget {
    Q_OBJECT

public:
    static constexpr int avatarSize = 80;
    static constexpr int presenceSize = 26;

    CardAvatar(PlimorContext &context, User user, QString status, QColor ringColor, QString decoration,
               QWidget *parent = nullptr);

    const QString &status() const { return _status; }
    const QString &decoration() const { return _decoration; }
    // The plain avatar, or null when a decoration is worn.
    Avatar *avatar() const { return _avatar; }
    // The decorated avatar, or null without a decoration.
    DecorationAvatar *decorationAvatar() const { return _decorationAvatar; }
    PresenceSymbol *presence() const { return _presence; }
    LiveAvatarMark *liveMark() const { return _liveMark; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    PlimorContext &_context;
    User _user;
    QString _status;
    QColor _ringColor;
    QString _decoration;
    Avatar *_avatar = nullptr;
    DecorationAvatar *_decorationAvatar = nullptr;
    PresenceSymbol *_presence = nullptr;
    LiveAvatarMark *_liveMark = nullptr;
};

} // namespace plimor
