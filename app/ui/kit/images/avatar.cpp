#include "ui/kit/images/avatar.h"

#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/place_events.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace plimor {

namespace {

QString firstGrapheme(const QString &word)
{
    // The finder starts at position 0, so the next boundary is the end of the first grapheme. An
    // empty word has no such boundary and comes back as it is.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? word.left(end) : word;
}

// Initials centred in their box, in the fixed ink.
class InitialsView : public QWidget {
public:
    InitialsView(QString initials, QFont font, QWidget *parent = nullptr)
        : QWidget(parent),
          _initials(std::move(initials)),
          _font(std::move(font))
    {
        // Clicks and hover must reach the widget under the initials.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(_font);
        painter.setPen(QColor::fromRgba(avatarInk));
        painter.drawText(rect(), Qt::AlignCenter, _initials);
    }

private:
    QString _initials;
    QFont _font;
};

// The filled circle under the initials, or under a picture while it loads
// or when it fails; a picture shown paints its own round copy over the fill.
// Nothing here renders a subtree again when a moving frame over the avatar
// repaints it, as a clipping effect would.
class AvatarDisc : public QWidget {
public:
    AvatarDisc(QColor fill, QWidget *parent) : QWidget(parent), _fill(fill) {}

    void showPicture(PlimorImage *picture)
    {
        _picture = picture;
        connect(picture, &PlimorImage::updated, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (_picture && !_picture->image().isNull() && !_picture->overlay())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_fill);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor _fill;
    QPointer<PlimorImage> _picture;
};

// The ring sits on the disc's edge, so it meets the ground outside and the
// disc inside; a disc may share the ring's colour, so a band of the ground
// lies between them.
class AvatarRing : public QWidget {
public:
    AvatarRing(QColor colour, QColor ground, QWidget *parent) : QWidget(parent), _colour(colour), _ground(ground)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        // Both pens are 2 wide and centred on their ellipse. The coloured line, inset by 1, covers
        // the outermost 2 pixels; the ground line, inset by 3, covers the next 2, from 2 to 4
        // inside the edge.
        painter.setPen(QPen(_ground, 2));
        painter.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
        painter.setPen(QPen(_colour, 2));
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    QColor _colour;
    QColor _ground;
};

// Follows its anchor: moves, resizes, shows and hides with it, and goes
// with it. It lives in the first ancestor that is not a fixed wrapper of the
// anchor, so that a wrapper's edges do not cut it either.
constexpr char floatLevelProperty[] = "plimorFloatLevel";

class FloatingLayer : public QObject {
public:
    FloatingLayer(QWidget *anchor, QWidget *layer, QRectF box, QRectF room)
        : QObject(anchor),
          _anchor(anchor),
          _layer(layer),
          _box(box),
          _room(room)
    {
        place();
    }

    ~FloatingLayer() override
    {
        // The layer may live in an ancestor, which outlives the anchor.
        if (_layer && _layer->parentWidget() != _anchor)
            delete _layer;
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (changesPlace(event))
            place();
        return false;
    }

private:
    QWidget *host() const
    {
        QWidget *host = _anchor->parentWidget();
        while (host && host->property(floatsThroughProperty).toBool() && host->parentWidget())
            host = host->parentWidget();
        if (!host)
            return _anchor;
        // A layer that reaches past its anchor (a frame an eighth of the
        // avatar wide) goes up to the first ancestor that holds it whole, so
        // that no edge cuts it: only into views that place their children
        // with a layout (one that places them itself, a list's body, would
        // take the layer for one of its own), never into a scroll area's
        // viewport. Where none holds it, it stays in the first.
        QWidget *above = host;
        while (!fits(above)) {
            QWidget *next = above->isWindow() ? nullptr : above->parentWidget();
            if (!next || !next->layout() || next->objectName() == QLatin1String("qt_scrollarea_viewport"))
                return host;
            above = next;
        }
        return above;
    }

    bool fits(const QWidget *host) const
    {
        return host->rect().contains(_room.translated(_anchor->mapTo(host, QPoint())).toAlignedRect());
    }

    // Works everything out afresh from the present parents, so it can run at construction and
    // again after any watched event.
    void place()
    {
        if (!_layer)
            return;
        QWidget *target = host();
        // A wrapper that has no parent yet is watched too: once placed, the
        // layer moves out into its new parent.
        const bool wrapperOnTop = target->property(floatsThroughProperty).toBool();
        // Watches the anchor and the wrappers above it. An ordinary host is left out: the layer is
        // its child and moves with it, so only changes below it matter.
        for (QWidget *w = _anchor; w; w = w->parentWidget()) {
            if (w == target && !wrapperOnTop && w != _anchor)
                break;
            // Entries of deleted widgets turn null, so a new widget at an old address is still
            // taken as unwatched.
            if (!_watched.contains(w)) {
                w->installEventFilter(this);
                _watched << w;
            }
            if (w == target)
                break;
        }
        if (_layer->parentWidget() != target)
            _layer->setParent(target);
        // `mapTo` needs an ancestor of the anchor, which `host` gives here; the offsets of
        // wrappers in between are included.
        const QPointF origin = target == _anchor ? QPointF() : QPointF(_anchor->mapTo(target, QPoint()));
        _layer->setGeometry(_box.translated(origin).toAlignedRect());
        // `setParent` hides a widget, so this has to follow it. Visibility is asked relative to
        // the host: an anchor in a host that is not shown yet still counts as visible, and the
        // layer appears together with the host.
        _layer->setVisible(target == _anchor || _anchor->isVisibleTo(target));
        _layer->raise();
        // Raising this layer must not bury a higher one of a neighbour.
        const int level = _layer->property(floatLevelProperty).toInt();
        // Collected before any is raised, since raising reorders the host's list of children.
        QList<QWidget *> above;
        for (QObject *child : target->children()) {
            auto *widget = qobject_cast<QWidget *>(child);
            if (widget && widget != _layer && widget->property(floatLevelProperty).toInt() > level)
                above.append(widget);
        }
        // Raised from the lowest level up, so the highest ends on top: after a layer of level 0
        // moves, one of level 1 is put back over it. The stable sort keeps the present order among
        // equals.
        std::stable_sort(above.begin(), above.end(), [](const QWidget *a, const QWidget *b) {
            return a->property(floatLevelProperty).toInt() < b->property(floatLevelProperty).toInt();
        });
        for (QWidget *widget : above)
            widget->raise();
    }

    QWidget *_anchor;
    QPointer<QWidget> _layer;
    QRectF _box;
    QRectF _room;
    QList<QPointer<QWidget>> _watched;
};

} // namespace

// "north sea port" gives "NS" and a single word gives one initial. A blank name has no words and
// gives an empty string.
QString avatarInitials(const QString &name)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = name.trimmed().split(blanks, Qt::SkipEmptyParts);
    QString initials;
    for (qsizetype i = 0; i < std::min<qsizetype>(2, words.size()); ++i)
        initials += firstGrapheme(words[i]);
    return initials.toUpper();
}

QColor avatarHueColour(int hue)
{
    static constexpr QRgb palette[] = {0xFFEFFF91, 0xFF8CE9E0, 0xFF91E3AC, 0xFFFFADA5};
    // The mask keeps the index between 0 and 3 for negative hues too: 5 gives entry 1 and -1 gives
    // entry 3.
    return QColor::fromRgba(palette[hue & 3]);
}

qreal presenceSymbolSize(qreal size)
{
    // A size of 40 gives 12.8; 20 would give 6.4 and is lifted to 12; 100 would give 32 and is
    // held at 26.
    return std::clamp(0.32 * size, 12.0, 26.0);
}

void floatBeyond(QWidget *anchor, QWidget *layer, QRectF box, int level, std::optional<QRectF> room)
{
    layer->setProperty(floatLevelProperty, level);
    new FloatingLayer(anchor, layer, box, room.value_or(box));
}

void paintPresence(QPainter &painter, QRectF box, const QString &status, QColor colour, std::optional<QColor> cutout)
{
    const QPointF c = box.center();
    const qreal r = std::min(box.width(), box.height()) / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (cutout) {
        painter.setBrush(*cutout);
        painter.drawEllipse(c, r, r);
    }
    // The mark is smaller on a cutout, so that a rim of the cutout stays visible. In a box of 20,
    // `r` is 10 and the mark's radius 7.2, which leaves a rim of 2.8; without a cutout the radius
    // is 8.4.
    const qreal a = (cutout ? 0.72 : 0.84) * r;
    QPainterPath mark;
    mark.addEllipse(c, a, a);
    // A status other than these three, "offline" among them, is drawn as the hollow ring below.
    if (status == u"online" || status == u"idle" || status == u"dnd") {
        if (status == u"idle") {
            // A circle of nearly the mark's size, moved right and up, is cut away and leaves a
            // crescent. Cutting the path, rather than painting over it, lets the cutout or the
            // picture show through the gap.
            QPainterPath bite;
            bite.addEllipse(c + QPointF(0.55 * a, -0.5 * a), 0.9 * a, 0.9 * a);
            mark = mark.subtracted(bite);
        } else if (status == u"dnd") {
            QPainterPath slot;
            slot.addRoundedRect(QRectF(c.x() - 0.16 * a, c.y() - 0.6 * a, 0.32 * a, 1.2 * a), 0.12 * a, 0.12 * a);
            mark = mark.subtracted(slot);
        }
        painter.setBrush(colour);
        painter.drawPath(mark);
    } else {
        painter.setBrush(Qt::NoBrush);
        // The stroke reaches 0.175 of `a` to each side of its radius, from about 0.6 to 0.96 of
        // `a`, so the ring stays within the outline of the filled marks.
        painter.setPen(QPen(colour, 0.35 * a));
        painter.drawEllipse(c, 0.78 * a, 0.78 * a);
    }
    painter.restore();
}

PresenceSymbol::PresenceSymbol(PlimorContext &context, QString status, qreal size, std::optional<QColor> cutout,
                               QWidget *parent)
    : QWidget(parent),
      _context(context),
      _status(std::move(status)),
      _size(size),
      _cutout(cutout)
{
    // A mark on its avatar's edge, over it by design.
    markOverlay(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label(context, _status));
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        setAccessibleName(label(_context, _status));
        update();
    });
}

QString PresenceSymbol::label(const PlimorContext &context, const QString &status)
{
    // The "offline" status has a text key of its own; other statuses are their own key.
    return context.t(status == u"offline" ? QStringLiteral("offlineStatus") : status);
}

QColor PresenceSymbol::markColour() const
{
    return presenceColor(_context, _status);
}

QSize PresenceSymbol::sizeHint() const
{
    return QSizeF(_size, _size).toSize();
}

void PresenceSymbol::paintEvent(QPaintEvent *)
{
    // The mark sits on the ring of a moving frame, which repaints it with
    // each frame: its cut-out shapes are drawn once.
    QPainter painter(this);
    const QColor colour = markColour();
    const size_t key = qHashMulti(0, _status, colour.rgba(), _cutout ? _cutout->rgba() : 0u, _cutout.has_value());
    _painted.paint(painter, size(), key,
                   [&](QPainter &mark) { paintPresence(mark, QRectF(rect()), _status, colour, _cutout); });
}

Avatar::Avatar(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options)),
      _initials(avatarInitials(_options.name))
{
    const qreal size = _options.size;
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(_options.name);

    auto *disc = new AvatarDisc(background(), this);
    disc->setGeometry(QRectF(0, 0, size, size).toAlignedRect());
    if (!_options.imageUrl.isEmpty()) {
        const QString initials = _initials;
        PlimorImage::PlaceholderBuilder initialsView = [initials](PlimorContext &c) -> QWidget * {
            return new InitialsView(initials, c.font(c.theme().text.bodyMedium));
        };
        _image = new PlimorImage(
            context,
            {.url = _options.imageUrl,
             .width = size,
             .height = size,
             .fit = BoxFit::cover,
             .errorBuilder = [initialsView](PlimorContext &c, const QString &) { return initialsView(c); },
             .placeholder = initialsView,
             .thumbnail = true,
             .animateOnHover = true,
             .round = true,
             .ground = background()},
            disc);
        _image->setGeometry(disc->rect());
        disc->showPicture(_image);
    } else {
        PTextStyle style = context.theme().text.headlineSmall;
        style.size = 0.33 * size;
        style.weight = 600;
        style.families.prepend(QStringLiteral("Sora"));
        auto *initials = new InitialsView(_initials, style.font(PTextScaler()), disc);
        initials->setGeometry(disc->rect());
    }
    if (_options.ring) {
        auto *ring = new AvatarRing(context.colors().primary, context.theme().scaffoldBackground, this);
        ring->setGeometry(disc->geometry());
    }
    if (_options.presence) {
        const qreal mark = presenceSymbolSize(size);
        const qreal box = size + 2;
        _presence = new PresenceSymbol(context, *_options.presence, mark, context.theme().scaffoldBackground);
        floatBeyond(this, _presence, QRectF(box + 1 - mark, box + 1 - mark, mark, mark), 1);
    }
}

QSize Avatar::sizeHint() const
{
    return QSizeF(_options.size + 2, _options.size + 2).toSize();
}

// Out of line: the guarded pointer needs the picture's whole type, which
// the header leaves out so that avatars stay cheap to include.
PlimorImage *Avatar::image() const
{
    return _image;
}

} // namespace plimor

#include "moc_avatar.cpp"
