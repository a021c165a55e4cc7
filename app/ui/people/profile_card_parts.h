#pragma once

#include "core/json/json.h"
#include "core/models/user.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace plimor {

class CardAvatar;
class PlimorContext;

// The profile's accent: "accent_color" without its first "#", read as
// hexadecimal, its low 24 bits an opaque colour; `fallback` when it is not a
// hexadecimal number.
QColor profileAccentColour(const User &user, const QColor &fallback);

// The decoration the card's avatar wears: the frame when the record names
// one (an empty frame included), else the effect; empty without either.
QString cardDecorationReference(const User &user);

// The ids in a member record's "roles": a map gives its "id", a text
// itself, anything else its text form.
QStringList memberRoleIds(const JsonMap &member);

// The names of the server's roles whose id is in `ids`, in the server's order.
QStringList shownRoleNames(const JsonList &guildRoles, const QStringList &ids);

// Plain text in one style, wrapped to its width and cut after `maxLines`
// lines with an ellipsis (no limit at 0). Never read as markup.
class CardText : public QWidget {
    Q_OBJECT

public:
    CardText(PlimorContext &context, QString text, PTextStyle style, QColor colour, int maxLines, qreal lineHeight = 0,
             QWidget *parent = nullptr);

    const QString &text() const { return _text; }
    QFont font() const;
    QColor colour() const { return _colour; }
    // The lines drawn at `width`, the last one elided when text was left over.
    QStringList lines(int width) const;
    int shownLines() const { return int(lines(width()).size()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Laid {
        int width;
        QFont font;
        QStringList lines;
    };

    qreal lineStep() const;
    QStringList layLines(int width, const QFont &shown) const;

    PlimorContext &_context;
    QString _text;
    PTextStyle _style;
    QColor _colour;
    int _maxLines;
    qreal _lineHeight;
    // A layout asks the height of a few widths many times over: the lines
    // of the last widths asked, the newest first.
    mutable QList<Laid> _laid;
};

// The people or servers two users share: up to four small avatars stepping
// over one another, then the whole count.
class MutualRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int shownAvatars = 4;
    static constexpr int avatarSize = 26;
    static constexpr int step = 18;

    MutualRow(PlimorContext &context, const JsonList &entries, bool guilds, QWidget *parent = nullptr);

    int avatarCount() const { return _avatarCount; }
    QWidget *avatarBox() const { return _box; }
    QString countText() const { return _count; }

private:
    int _avatarCount = 0;
    QWidget *_box = nullptr;
    QString _count;
};

// One tab of the full profile: a small chip whose label is bold while chosen.
class CardTabChip : public QWidget {
    Q_OBJECT

public:
    CardTabChip(PlimorContext &context, QString tab, QString label, bool selected, std::function<void()> onPressed,
                QWidget *parent = nullptr);

    const QString &tab() const { return _tab; }
    bool selected() const { return _selected; }
    void press();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QFont font() const;

    PlimorContext &_context;
    QString _tab;
    QString _label;
    bool _selected;
    std::function<void()> _onPressed;
};

// The card's top: the banner band, the avatar overlapping it and the custom
// status bubble beside the avatar.
class CardHeader : public QWidget {
    Q_OBJECT

public:
    static constexpr int height = 144;
    static constexpr int bandHeight = 96;

    struct Look {
        QColor accent;
        QColor ring;
        QColor bubble;
        // The card's corner radius: the band rounds its top corners to it.
        qreal radius = 8;
    };

    CardHeader(PlimorContext &context, User user, Look look, QString status, QString statusText,
               QWidget *parent = nullptr);

    // A new presence: the avatar is made again, the rest stays.
    void setStatus(const QString &status);
    CardAvatar *avatar() const { return _avatar; }
    QWidget *band() const { return _band; }
    // The custom status, or null when there is none.
    CardText *statusBubble() const { return _bubbleText; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    PlimorContext &_context;
    User _user;
    Look _look;
    QString _decoration;
    QWidget *_band = nullptr;
    CardAvatar *_avatar = nullptr;
    QWidget *_bubble = nullptr;
    CardText *_bubbleText = nullptr;
};

} // namespace plimor
