#pragma once

#include "core/models/user.h"

#include <QWidget>

namespace plimor {

class PlimorContext;
class PTip;

// The verified-age mark after a user's name: the glyph for an adult whose age
// is verified, an empty box for anyone else (teens and records without an age
// group included). The glyph grows with the user's text size.
class VerifiedAdultBadge : public QWidget {
    Q_OBJECT

public:
    static constexpr int sideSpace = 4;

    VerifiedAdultBadge(PlimorContext &context, User user, qreal size = 14, QWidget *parent = nullptr);

    static bool shows(const User &user);
    bool showing() const { return _showing; }
    // The glyph size after text scaling.
    qreal glyphSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void appearanceChanged();

    PlimorContext &_context;
    User _user;
    qreal _size;
    bool _showing;
    PTip *_tip = nullptr;
};

} // namespace plimor
