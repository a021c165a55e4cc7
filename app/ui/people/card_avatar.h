#pragma once

#include "core/models/user.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace plimor {

class PlimorContext;

// The large avatar of the profile cards: the picture or the decoration,
// the presence symbol cut into the card's surface, marked while live.
class CardAvatar : public QWidget {
    Q_OBJECT

public:
    CardAvatar(PlimorContext &context, User user, QString status, QColor ringColor, QString decoration,
               QWidget *parent = nullptr);

private:
    PlimorContext &_context;
    User _user;
    QString _status;
    QColor _ringColor;
    QString _decoration;
};

} // namespace plimor
