#pragma once

#include "ui/kit/images/painted_once.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;
class PlimorImage;

// Up to two upper-case initials: the first user-perceived character of each
// of the first two words, so an emoji or a letter with its marks stays whole.
QString avatarInitials(const QString &name);

// The placeholder colour for a hue; only its two lowest bits count.
QColor avatarHueColour(int hue);

// The ink of initials on every hue colour, in both themes.
inline constexpr QRgb avatarInk = 0xFF10152B;

// The side of the presence mark placed on an avatar of `size`.
qreal presenceSymbolSize(qreal size);

// Keeps `layer` over `anchor` at `box` (in the anchor's coordinates), drawn
// in the anchor's parent so that it may reach past the anchor's edges
// without the anchor taking more room in its layout. Without a parent the
// layer stays inside the anchor. Among the layers of one parent, a higher
// `level` stays on top whichever moved last (a presence mark over a frame).
// A layer goes on up to the first ancestor that holds `room` (in the
// anchor's coordinates; the layer's own box unless given) whole: a mark
// drawn over a frame names the frame's box, so that both share a parent.
void floatBeyond(QWidget *anchor, QWidget *layer, QRectF box, int level = 0, std::optional<QRectF> room = {});
// Marks a wrapper that only holds an avatar at its own size: layers floated
// from inside it are placed in its parent instead.
inline constexpr char floatsThroughProperty[] = "plimorFloatsThrough";

// The presence mark: a shape per status in its colour, on an optional
// cutout disc that separates it from the picture under it.
class PresenceSymbol : public QWidget {
    Q_OBJECT

public:
    PresenceSymbol(PlimorContext &context, QString status, qreal size, std::optional<QColor> cutout = {},
                   QWidget *parent = nullptr);

    const QString &status() const { return _status; }
    QColor markColour() const;
    // The status as a person reads it, in the interface language.
    static QString label(const PlimorContext &context, const QString &status);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    QString _status;
    qreal _size;
    std::optional<QColor> _cutout;
    PaintedOnce _painted;
};

// Paints a presence mark filling `box`.
void paintPresence(QPainter &painter, QRectF box, const QString &status, QColor colour, std::optional<QColor> cutout);

// A round picture, or initials on a hue colour, with an optional presence
// mark over its lower right edge.
class Avatar : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString name;
        QString imageUrl;
        qreal size = 40;
        std::optional<QString> presence;
        int hue = 0;
        bool ring = false;
    };

    Avatar(PlimorContext &context, Options options, QWidget *parent = nullptr);

    const Options &options() const { return _options; }
    QString initials() const { return _initials; }
    QColor background() const { return avatarHueColour(_options.hue); }
    // The picture view, when there is a picture.
    PlimorImage *image() const;
    PresenceSymbol *presence() const { return _presence; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    PlimorContext &_context;
    Options _options;
    QString _initials;
    QPointer<PlimorImage> _image;
    QPointer<PresenceSymbol> _presence;
};

} // namespace plimor
