#pragma once

#include "core/models/decor_spec.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/avatar_frame.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace plimor {

class DecorArt;
class Json;
class PlimorContext;
class PlimorImage;
class User;

// The art reference for a decoration id: the state's art map, or (where a
// view has no state) the built-in art and what user records taught.
std::optional<QString> decorationArt(const PlimorContext &context, const QString &id);

// The art of the user's effect when it is another decoration than the one
// already drawn (`drawnId`) and has art; else empty.
QString profileExtraEffectArt(const PlimorContext &context, const User &user, const QString &drawnId);

// The user's theme decoration as a banner view filling its box: the
// built-in art, or the picture; null when the theme has no art. With
// `topCorners`, the banner cuts its own top corners to that radius (a card's
// banner), from its pictures clipped once.
QWidget *profileThemeBanner(PlimorContext &context, const Json &decorations, QWidget *parent = nullptr,
                            std::optional<qreal> topCorners = {});

// Shows the live badge on the avatar of a user who is streaming. Live marks
// come later: until then the child is shown as it is.
class LiveAvatarMark : public QWidget {
    Q_OBJECT

public:
    LiveAvatarMark(PlimorContext &context, QString userId, QWidget *child, QWidget *parent = nullptr);

    const QString &userId() const { return _userId; }
    QWidget *child() const { return _child; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _userId;
    QWidget *_child;
};

// A person as the client shows them: picture or initials, their frame or
// effect (or the paid plan's ring), and the presence mark.
class UserAvatar : public QWidget {
    Q_OBJECT

public:
    UserAvatar(PlimorContext &context, const User &user, qreal size, std::optional<QString> presence = {},
               std::optional<QColor> cutout = {}, QWidget *parent = nullptr);

    // The frame the decoration id picks: its code units summed.
    static int decorationHue(const QString &id);

    Avatar *avatar() const { return _avatar; }
    // Null when the user wears no decoration.
    AvatarFrameLayout *frameLayout() const { return _frameLayout; }
    PresenceSymbol *presence() const { return _presence; }
    LiveAvatarMark *liveMark() const { return _liveMark; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    qreal _size;
    Avatar *_avatar = nullptr;
    AvatarFrameLayout *_frameLayout = nullptr;
    QPointer<PresenceSymbol> _presence;
    LiveAvatarMark *_liveMark = nullptr;
};

// An avatar wearing a given decoration, for pickers, the shop and the
// profile editor: a ring around the avatar, or for a theme a banner above a
// smaller avatar.
class DecorationAvatar : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString name;
        QString art;
        QString avatarUrl;
        QString effect;
        qreal size = 80;
        int hue = 0;
        DecorMotion motion = DecorMotion::always;
        // Lay a picture out as a banner even when its address does not
        // name a theme.
        bool banner = false;
    };

    DecorationAvatar(PlimorContext &context, Options options, QWidget *parent = nullptr);

    // Whether `art` is laid out as a banner.
    static bool bannerLayout(const QString &art, bool banner);
    bool isBanner() const { return _banner; }
    // The banner strip, in this box's coordinates; empty in the ring layout.
    QRectF bannerBox() const;

    Avatar *avatar() const { return _avatar; }
    // The built-in theme of the banner, or null.
    DecorArt *bannerArt() const { return _bannerArt; }
    // The banner picture, or null.
    PlimorImage *bannerPicture() const { return _bannerPicture; }
    // The ring layout's layers, or null in the banner layout.
    AvatarCosmetics *cosmetics() const { return _cosmetics; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    Options _options;
    bool _banner = false;
    Avatar *_avatar = nullptr;
    DecorArt *_bannerArt = nullptr;
    PlimorImage *_bannerPicture = nullptr;
    AvatarCosmetics *_cosmetics = nullptr;
};

} // namespace plimor
