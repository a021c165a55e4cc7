#pragma once

#include "core/models/decor_spec.h"
#include "ui/kit/images/avatar.h"

#include <QColor>
#include <QWidget>

class QPainter;

namespace plimor {

class DecorArt;
class PlimorContext;

// The painted frame worn when a decoration has no art of its own, and the
// paid plan's ring: one of three shapes chosen by the hue, in the theme's
// primary and secondary colours.
class OrvaneAvatarFrame {
public:
    OrvaneAvatarFrame(int hue, QColor primary, QColor secondary);

    int variant() const;
    QColor mainColour() const;
    void paint(QPainter &painter, QSizeF size) const;
    bool shouldRepaint(const OrvaneAvatarFrame &old) const;

private:
    int _hue;
    QColor _primary;
    QColor _secondary;
};

// One cosmetic layer over an avatar: a built-in frame or effect, else the
// picture at `art`, else (no art, or a picture that fails) the painted
// frame. Only hover art takes the pointer; everything else lets it through
// to the avatar below.
class AvatarFrame : public QWidget {
    Q_OBJECT

public:
    enum class Form { builtIn, picture, painted };

    AvatarFrame(PlimorContext &context, int hue, QString art, DecorMotion motion, QWidget *parent = nullptr);

    Form form() const { return _form; }
    DecorArt *decorArt() const { return _decorArt; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    int _hue;
    Form _form = Form::painted;
    DecorArt *_decorArt = nullptr;
    QWidget *_picture = nullptr;
};

// A user's frame with their effect drawn over it (only when the effect is
// another art than the frame).
class AvatarCosmetics : public QWidget {
    Q_OBJECT

public:
    struct Options {
        int hue = 0;
        QString frameArt;
        QString effectArt;
        DecorMotion motion = DecorMotion::always;
    };

    AvatarCosmetics(PlimorContext &context, Options options, QWidget *parent = nullptr);

    QList<AvatarFrame *> layers() const { return _layers; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<AvatarFrame *> _layers;
};

// An avatar in a box of its size plus two, wearing cosmetics that reach an
// eighth of its size past it on every side without taking room for that.
class AvatarFrameLayout : public QWidget {
    Q_OBJECT

public:
    AvatarFrameLayout(PlimorContext &context, qreal size, Avatar::Options avatar, AvatarCosmetics::Options cosmetics,
                      QWidget *parent = nullptr);

    Avatar *avatar() const { return _avatar; }
    AvatarCosmetics *cosmetics() const { return _cosmetics; }
    // Where the cosmetics sit, in this box's coordinates.
    static QRectF cosmeticsBox(qreal size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    qreal _size;
    Avatar *_avatar;
    AvatarCosmetics *_cosmetics;
};

// Takes the pointer only when one of `widget`'s children does.
void passPointerUnlessChildTakes(QWidget *widget);

} // namespace plimor
