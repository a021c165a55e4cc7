#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;
class PlimorImage;

// The shared card art of the phone cards, as an "asset:" URL; empty while
// the program carries none of its known files.
QString mobileCardArtUrl();

// A picture cover-fitted into a rounded box with anti-aliased corners, with
// an optional wash over it. While the picture loads, and when it cannot be
// shown, `fallback` paints the box instead.
class RoundedPicture : public QWidget {
    Q_OBJECT

public:
    using Painter = std::function<void(QPainter &painter, const QRectF &box)>;

    RoundedPicture(PlimorContext &context, QString url, qreal radius, Painter fallback, Painter wash = {},
                   QWidget *parent = nullptr);

    bool showsPicture() const;
    PlimorImage *image() const;
    // Only the top corners rounded, for a picture that heads a box whose
    // sides run on below it.
    void setSquareBottom(bool square);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    qreal _radius;
    bool _squareBottom = false;
    Painter _fallback;
    Painter _wash;
    QPointer<PlimorImage> _image;
};

// The card art, or a drawn aurora in the theme's colours while it is missing.
RoundedPicture *mobileCardArt(PlimorContext &context, qreal radius, RoundedPicture::Painter wash = {},
                              QWidget *parent = nullptr);

// A plain phone card: the card surface with its child inset by 16.
class MobileCardSurface : public QWidget {
    Q_OBJECT

public:
    MobileCardSurface(PlimorContext &context, QWidget *child, qreal radius = 12, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    qreal _radius;
};

// The art box of a store card: full width, 140 high, with its child centred.
class MobileCardArt : public QWidget {
    Q_OBJECT

public:
    MobileCardArt(PlimorContext &context, QWidget *child, qreal height = 140, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

// A banner of the card art under a dark gradient, with `content` over it.
class MobileArtHero : public QWidget {
    Q_OBJECT

public:
    MobileArtHero(PlimorContext &context, qreal height, QWidget *content, QWidget *parent = nullptr);

    RoundedPicture *art() const { return _art; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    RoundedPicture *_art;
    QWidget *_content;
};

// A guild's icon, or its initial on a tile when it has none.
class MobileServerIcon : public QWidget {
    Q_OBJECT

public:
    MobileServerIcon(PlimorContext &context, QString name, QString iconUrl, qreal size = 48, QWidget *parent = nullptr);

    // The first whole character of `name` (an emoji or accented letter is
    // not split), or "P" for an empty name.
    static QString initial(const QString &name);
    bool showsPicture() const { return _picture; }

private:
    bool _picture = false;
};

// The placeholder of a store page while it loads: one accessible node
// ("loading") drawing a banner, a title bar and either three tiles (grid) or
// one block.
class MobileStoreSkeleton : public QWidget {
    Q_OBJECT

public:
    MobileStoreSkeleton(PlimorContext &context, bool grid, QWidget *parent = nullptr);

    // The blocks drawn at `width`, top to bottom.
    QList<QRectF> blocks(qreal width) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    bool _grid;
};

} // namespace plimor
