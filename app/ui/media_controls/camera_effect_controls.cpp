/*
 * Lets a person choose a camera effect and automatic framing, with a strip of picture tiles in the
 * compact form and text chips otherwise. A tap gives choose() a producer, a function whose task
 * yields the wanted options. select() awaits it, hands the result to the owner's onChanged and
 * keeps it, or returns to the previous options and shows an error. Meanwhile _busy is set and the
 * controls are built without tap actions. What is on screen comes from _fields, _options, _busy
 * and _errorText, so a change to them needs a rebuild() to be seen.
 */
#include "ui/media_controls/camera_effect_controls.h"

#include "core/argument_error.h"
#include "core/async/async.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/file_choice.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int tileWidth = 100;
constexpr int tileGap = 8;
constexpr int tilePicture = 48;
// The width paintEvent() leaves for the label: 100 less 6 on each side is 88. stripHeight()
// measures with it, so both must change together or the text wraps differently from what was
// measured.
constexpr int tileLabelWidth = 88;
// The picture, the label's margins and the gap between them.
constexpr int tileChrome = 60;
constexpr char32_t personGlyph = 59731;
constexpr char32_t customBackgroundGlyph = 59751;

// Shared by the tile and by stripHeight(), so that the text is measured in the font it is painted
// in.
const PTextStyle &labelStyle(const PlimorContext &context)
{
    return context.theme().text.labelSmall;
}

// A Gaussian blur of a small picture, done once per tile kind: the tiles
// show blur without a graphics effect inside a scrolling strip.
QImage blurred(const QImage &source, qreal sigma)
{
    if (sigma <= 0)
        return source;
    // Three sigmas to each side hold nearly all of the curve's weight. A sigma of 1 gives a radius
    // of 3 and 7 weights.
    const int radius = int(std::ceil(sigma * 3));
    QList<qreal> kernel;
    qreal sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel.append(std::exp(-(i * i) / (2 * sigma * sigma)));
        sum += kernel.last();
    }
    // Scaled to a sum of 1, so the blur does not make the picture lighter or darker.
    for (qreal &weight : kernel)
        weight /= sum;
    // Averaging needs premultiplied colours, or the hidden colour of transparent pixels would
    // bleed into the glyph's edges. The format also gives the 32-bit pixels that the casts to QRgb
    // below rely on.
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Blurs along one axis. A Gaussian can be split into a horizontal and a vertical pass, so a
    // radius of 3 costs 14 reads for a pixel instead of 49.
    const auto pass = [&](const QImage &in, bool horizontal) {
        QImage out(in.size(), in.format());
        out.setDevicePixelRatio(in.devicePixelRatio());
        for (int y = 0; y < in.height(); ++y) {
            auto *target = reinterpret_cast<QRgb *>(out.scanLine(y));
            for (int x = 0; x < in.width(); ++x) {
                qreal a = 0, r = 0, g = 0, b = 0;
                for (int k = -radius; k <= radius; ++k) {
                    // Past the border the nearest edge pixel is repeated: at x = 0 and k = -3 the
                    // read stays at column 0.
                    const int sx = horizontal ? std::clamp(x + k, 0, in.width() - 1) : x;
                    const int sy = horizontal ? y : std::clamp(y + k, 0, in.height() - 1);
                    const QRgb pixel = reinterpret_cast<const QRgb *>(in.constScanLine(sy))[sx];
                    const qreal weight = kernel[k + radius];
                    a += qAlpha(pixel) * weight;
                    r += qRed(pixel) * weight;
                    g += qGreen(pixel) * weight;
                    b += qBlue(pixel) * weight;
                }
                // The sums are still premultiplied, as the target format expects, so they are
                // packed without dividing by the alpha.
                target[x] = qRgba(qRound(r), qRound(g), qRound(b), qRound(a));
            }
        }
        return out;
    };
    return pass(pass(image, true), false);
}

// The person glyph, drawn once per colour, blur and pixel ratio.
QImage glyphPicture(const PGlyph &glyph, const QColor &colour, qreal sigma, qreal ratio)
{
    // Filled from paintEvent() on the GUI thread, so the table has no lock. The key must name
    // whatever changes the picture; the size is left out because it is fixed.
    static QHash<QString, QImage> drawn;
    const QString key = u"%1 %2 %3 %4"_s.arg(glyph.codePoint).arg(colour.name(QColor::HexArgb)).arg(sigma).arg(ratio);
    if (const auto found = drawn.constFind(key); found != drawn.cend())
        return *found;
    // Room around the 32 px glyph for the blur to spread into.
    const int side = 48;
    // Allocated in device pixels but painted in logical ones: at a ratio of 2 the image is 96
    // pixels wide while the painter still counts to 48.
    QImage image(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is blurred and stored.
        QPainter painter(&image);
        paintGlyph(painter, QRectF(0, 0, side, side), glyph, 32, colour);
    }
    // The blur works on device pixels, so sigma grows with the ratio to look the same size: 3 at a
    // ratio of 2 becomes 6.
    image = blurred(image, sigma * ratio);
    drawn.insert(key, image);
    return image;
}

// A built-in background, cropped to fill a tile's picture, read once.
QImage backgroundPicture(const QString &id, qreal ratio)
{
    static QHash<QString, QImage> read;
    const QString key = id + u" "_s + QString::number(ratio);
    if (const auto found = read.constFind(key); found != read.cend())
        return *found;
    QImageReader reader(u":/assets/community/server-%1.webp"_s.arg(id));
    // QImageReader can usually tell the size without decoding the picture. An invalid size means
    // it cannot be told, and the image then stays null.
    const QSize full = reader.size();
    const QSize box = QSize(tileWidth, tilePicture) * ratio;
    QImage image;
    if (full.isValid()) {
        // Decoded straight at the tile's size: the full picture is not
        // needed for a thumbnail.
        reader.setScaledSize(full.scaled(box, Qt::KeepAspectRatioByExpanding));
        // The scaled picture covers the box and the crop takes its middle. A 1600 x 900 picture at
        // a ratio of 1 is read at 100 x 56, and the crop starts 4 rows down to leave 48.
        image = reader.read();
        if (!image.isNull())
            image =
                image.copy(QRect(QPoint((image.width() - box.width()) / 2, (image.height() - box.height()) / 2), box));
        image.setDevicePixelRatio(ratio);
    }
    // A failed read is stored as well, as a null image, so later paints do not try the file again.
    // The tile then shows only its plain fill.
    read.insert(key, image);
    return image;
}

// One tile of the strip: a picture over a centred label, in a card that is
// edged in the primary colour while chosen.
class CameraEffectTile : public PControl {
public:
    // With an assetId the tile shows that background; without one it shows the glyph, blurred when
    // a blur is given. The chosen state is fixed for the tile's life, as a new choice brings new
    // tiles.
    CameraEffectTile(PlimorContext &context, QString labelKey, bool selected, Action onTap,
                     std::optional<QString> assetId, std::optional<qreal> blur, PGlyph glyph, int height)
        : PControl(context, std::move(onTap), nullptr),
          _labelKey(std::move(labelKey)),
          _selected(selected),
          _assetId(std::move(assetId)),
          _blur(blur),
          _glyph(glyph)
    {
        setObjectName(u"camera-tile-"_s + _labelKey);
        setCheckable(true);
        setChecked(selected);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(tileWidth, height);
        // The picture carries the tile's key, as tests and the gallery name it.
        auto *picture = new QWidget(this);
        picture->setObjectName(u"camera-thumbnail-"_s + _labelKey);
        // Sends mouse events over the picture straight to the tile, so hovering and pressing work
        // there as on the rest of it.
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        // pictureRect() depends on width(), so the fixed size has to be set before this.
        picture->setGeometry(pictureRect().toRect());
        // The base constructor cannot reach this class's override, so the name and the font get
        // their first values here.
        appearanceChanged();
    }

    bool selected() const { return _selected; }

protected:
    // A click would otherwise flip the check mark by itself. The mark follows the options, and
    // these change only through select().
    void nextCheckState() override {}

    // Only the name and the font are stored in the widget. Colours and the label text are read
    // during painting, so a repaint is enough for them.
    void appearanceChanged() override
    {
        setAccessibleName(context().t(_labelKey));
        setFont(context().font(labelStyle(context())));
        update();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const PlimorSurfaces &surfaces = context().surfaces();
        const ColorScheme &colours = context().colors();
        const qreal border = _selected ? 2 : 1;
        // Moved in by half the pen's width, since a pen draws on both sides of its path. The 2 px
        // edge of a chosen tile therefore stays inside the widget.
        const QRectF card = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
        QPainterPath body;
        body.addRoundedRect(card, 12, 12);
        painter.fillPath(body, _selected ? surfaces.accentContainer : surfaces.card);
        if (isEnabled() && underMouse())
            painter.fillPath(body, stateLayer(colours.onSurface, true, isDown()));

        const QRectF picture = pictureRect();
        QPainterPath pictureShape;
        pictureShape.addRoundedRect(picture, 8, 8);
        // The clip rounds the picture's corners. It has to be undone before the label, which lies
        // outside the picture.
        painter.save();
        painter.setClipPath(pictureShape);
        // Seen behind the glyph, and alone when a background could not be read.
        painter.fillRect(picture, surfaces.low);
        const qreal ratio = devicePixelRatioF();
        if (_assetId) {
            const QImage image = backgroundPicture(*_assetId, ratio);
            if (!image.isNull())
                painter.drawImage(picture, image);
        } else {
            const QColor ink = isEnabled() ? colours.onSurfaceVariant : withOpacity(colours.onSurfaceVariant, 0.38);
            const QImage image = glyphPicture(_glyph, ink, _blur.value_or(0), ratio);
            // Back to logical pixels, so the glyph's image is drawn at its own size and centred
            // instead of being stretched over the picture.
            const QSizeF size = QSizeF(image.size()) / ratio;
            painter.drawImage(QRectF(picture.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
        }
        painter.restore();

        QColor text = colours.onSurface;
        if (!isEnabled())
            text = withOpacity(text, 0.38);
        painter.setPen(text);
        painter.setFont(font());
        // The picture ends at 4 + 48 = 52, so the label gets the tile's height less 60. That is
        // tileChrome, which leaves just the text height measured by stripHeight().
        const QRectF label(6, picture.bottom() + 4, width() - 12, height() - picture.bottom() - 8);
        painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, context().t(_labelKey));

        painter.setPen(QPen(_selected ? colours.primary : colours.outline, border));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(body);
        paintFocusRing(painter, this, card, 12, context());
    }

    // The hover layer is painted from underMouse(), so entering and leaving each need a repaint.
    void enterEvent(QEnterEvent *event) override
    {
        PControl::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        PControl::leaveEvent(event);
        update();
    }

private:
    QRectF pictureRect() const { return QRectF(4, 4, width() - 8, tilePicture); }

    QString _labelKey;
    bool _selected;
    std::optional<QString> _assetId;
    std::optional<qreal> _blur;
    PGlyph _glyph;
};

// Options are made anew for each effect, so the framing choice has to be carried over or picking
// an effect would lose it.
CameraEffectOptions noEffectWith(bool autoFrame)
{
    CameraEffectOptions options;
    options.autoFrame = autoFrame;
    return options;
}

CameraEffectOptions blurWith(bool strong, bool autoFrame)
{
    CameraEffectOptions options;
    options.effect = CameraEffect::Blur;
    options.strongBlur = strong;
    options.autoFrame = autoFrame;
    return options;
}

// Wraps options that are already known in a task, so they fit the same Producer type as those that
// have to be loaded.
QCoro::Task<CameraEffectOptions> ready(CameraEffectOptions options)
{
    co_return options;
}

} // namespace

CameraEffectControls::CameraEffectControls(PlimorContext &context, Fields fields, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _fields(std::move(fields)),
      _options(_fields.options)
{
    setObjectName(u"camera-effect-controls"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(8);
    // Label texts and the height of the strip depend on the language, so both are worked out
    // again.
    context.watchLanguage(this, [this] { rebuild(); });
    rebuild();
}

// Gives the strip's labels without building any tile, so stripHeight() can size for all of them.
// The conditions must match those in thumbnails(): a label missing here could be cut off there.
QStringList CameraEffectControls::stripLabelKeys(const Fields &fields)
{
    QStringList keys{u"cameraEffectNone"_s, u"cameraEffectBlurLight"_s, u"cameraEffectBlurStrong"_s};
    for (const QString &id : houseBackgroundIds())
        keys.append(u"cameraBackground_"_s + id);
    if (fields.planAllowed && fields.capabilities.animation && fields.capabilities.segmentation)
        keys.append(u"cameraBackgroundCustom"_s);
    return keys;
}

// One height for the whole strip, taken from the tallest label after wrapping. A tallest label of
// 27.2 gives 28 + 60 = 88.
int CameraEffectControls::stripHeight(const PlimorContext &context, const QStringList &labelKeys)
{
    const QFontMetricsF metrics(context.font(labelStyle(context)));
    qreal tallest = 0;
    for (const QString &key : labelKeys) {
        // The height is practically unlimited, so only the width decides where the text wraps.
        const QRectF bounds = metrics.boundingRect(QRectF(0, 0, tileLabelWidth, 1e6),
                                                   Qt::AlignHCenter | Qt::TextWordWrap, context.t(key));
        tallest = std::max(tallest, bounds.height());
    }
    return int(std::ceil(tallest)) + tileChrome;
}

// Needs its state set beforehand, as it reads _busy, _options and _errorText once while building.
// The compact strip goes above the framing switch and the chips go below it.
void CameraEffectControls::rebuild()
{
    if (_body)
        retireWidget(_body);
    _body = new QWidget(this);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const CameraCapabilities &capabilities = _fields.capabilities;
    if (_fields.compact && capabilities.segmentation)
        column->addWidget(thumbnails());
    if (capabilities.face) {
        auto *framing = new ToggleRow(_context, u"cameraAutoFrame"_s, _options.autoFrame, !_busy, [this](bool on) {
            // Copied at the moment of the tap, so the effect in force stays and only the framing
            // changes.
            CameraEffectOptions next = _options;
            next.autoFrame = on;
            choose([next] { return ready(next); });
        });
        framing->setObjectName(u"camera-auto-frame"_s);
        column->addWidget(framing);
    }
    if (!_fields.compact && capabilities.segmentation)
        column->addWidget(chips());
    if (_busy) {
        auto *progress = new QProgressBar;
        progress->setObjectName(u"camera-effects-progress"_s);
        // An empty range makes Qt show a moving bar without a percentage, as the length of the
        // work is not known.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(4);
        column->addWidget(progress);
    }
    if (_errorText) {
        auto *error = new QLabel(*_errorText);
        error->setObjectName(u"camera-effects-error"_s);
        // Keeps QLabel from taking anything in the message for markup.
        error->setTextFormat(Qt::PlainText);
        error->setWordWrap(true);
        error->setFont(_context.font(_context.theme().text.bodySmall));
        QPalette palette = error->palette();
        palette.setColor(QPalette::WindowText, _context.colors().error);
        error->setPalette(palette);
        column->addWidget(error);
    }
    _column->addWidget(_body);
}

QWidget *CameraEffectControls::chips()
{
    auto *row = new QWidget;
    row->setObjectName(u"camera-effect-chips"_s);
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, row);
    // A copy is enough for the producers, because a change of _options is followed by a rebuild
    // that makes new ones.
    const bool autoFrame = _options.autoFrame;
    const auto chip = [&](const QString &key, bool chosen, Producer producer) {
        PControl::Action action;
        // A chip without an action stays visible but starts nothing while a choice is running.
        if (!_busy)
            action = [this, producer = std::move(producer)] { choose(producer); };
        auto *made = new ChoiceChip(_context, key, chosen, std::move(action));
        made->setObjectName(u"camera-chip-"_s + key);
        wrap->addWidget(made);
    };
    chip(u"cameraEffectNone"_s, _options.effect == CameraEffect::None,
         [autoFrame] { return ready(noEffectWith(autoFrame)); });
    // Only light blur here: the strip offers both strengths.
    chip(u"cameraEffectBlur"_s, _options.effect == CameraEffect::Blur,
         [autoFrame] { return ready(blurWith(false, autoFrame)); });
    for (const QString &id : houseBackgroundIds())
        chip(u"cameraBackground_"_s + id, false,
             [id, autoFrame] { return CameraEffects::houseBackground(id, autoFrame); });
    // Segmentation is not asked for here because rebuild() calls chips() only when it is there.
    if (_fields.planAllowed && _fields.capabilities.animation)
        chip(u"cameraBackgroundCustom"_s, false, [self = QPointer(this)]() -> QCoro::Task<CameraEffectOptions> {
            // The throw is caught in select(), which ends the choice as failed.
            if (!self)
                throw ArgumentError(u"picker"_s, u"Camera effect picker closed"_s);
            return self->pickCustom();
        });
    return row;
}

QWidget *CameraEffectControls::thumbnails()
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"camera-effect-thumbnails"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip keeps its own width, so it can be wider than the view and scroll sideways.
    scroll->setWidgetResizable(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto *strip = new QWidget;
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(tileGap);
    const int height = stripHeight(_context, stripLabelKeys(_fields));
    const bool autoFrame = _options.autoFrame;
    const bool segmentation = _fields.capabilities.segmentation;
    const auto add = [&](QWidget *tile) { row->addWidget(tile); };
    add(thumbnail(u"cameraEffectNone"_s, _options.effect == CameraEffect::None,
                  [this, autoFrame] { choose([autoFrame] { return ready(noEffectWith(autoFrame)); }); }));
    add(thumbnail(
        u"cameraEffectBlurLight"_s, _options.effect == CameraEffect::Blur && !_options.strongBlur,
        [this, autoFrame] { choose([autoFrame] { return ready(blurWith(false, autoFrame)); }); }, std::nullopt,
        segmentation));
    add(thumbnail(
        u"cameraEffectBlurStrong"_s, _options.effect == CameraEffect::Blur && _options.strongBlur,
        [this, autoFrame] { choose([autoFrame] { return ready(blurWith(true, autoFrame)); }); }, std::nullopt,
        segmentation));
    // The id goes along as the asset, so these tiles show the background itself. The chosen one is
    // found by comparing the id with the options.
    for (const QString &id : houseBackgroundIds())
        add(thumbnail(
            u"cameraBackground_"_s + id, _options.effect == CameraEffect::Background && _options.backgroundId == id,
            [this, id, autoFrame] {
                choose([id, autoFrame] { return CameraEffects::houseBackground(id, autoFrame); });
            },
            id, segmentation));
    if (_fields.planAllowed && _fields.capabilities.animation && segmentation)
        add(thumbnail(u"cameraBackgroundCustom"_s, _options.custom, [this] {
            choose([self = QPointer(this)]() -> QCoro::Task<CameraEffectOptions> {
                if (!self)
                    throw ArgumentError(u"picker"_s, u"Camera effect picker closed"_s);
                return self->pickCustom();
            });
        }));
    for (int i = 0; i < row->count(); ++i)
        if (auto *tile = row->itemAt(i)->widget())
            tile->setFixedHeight(height);
    // The scroll area leaves the strip at the size it has, so the strip must first take the size
    // its layout asks for.
    strip->adjustSize();
    scroll->setWidget(strip);
    // Room for the scroll bar is included even while it is hidden, so it does not cover the labels
    // when it appears.
    scroll->setFixedHeight(height + scroll->horizontalScrollBar()->sizeHint().height());
    return scroll;
}

QWidget *CameraEffectControls::thumbnail(const QString &labelKey, bool selected, std::function<void()> onTap,
                                         std::optional<QString> assetId, bool enabled)
{
    // These values shape only the glyph on the tile. The choice that reaches the owner is carried
    // by strongBlur.
    std::optional<qreal> blur;
    if (labelKey == u"cameraEffectBlurLight")
        blur = 1;
    if (labelKey == u"cameraEffectBlurStrong")
        blur = 3;
    const PGlyph glyph = PGlyph::line(labelKey == u"cameraBackgroundCustom" ? customBackgroundGlyph : personGlyph);
    PControl::Action action;
    // Tiles stay in the strip while busy or not enabled, but get no action.
    if (enabled && !_busy)
        action = std::move(onTap);
    return new CameraEffectTile(_context, labelKey, selected, std::move(action), std::move(assetId), blur, glyph,
                                stripHeight(_context, stripLabelKeys(_fields)));
}

// Lets the tap handler return at once while the choice runs on.
void CameraEffectControls::choose(Producer producer)
{
    runInBackground(select(std::move(producer)), u"camera effect"_s);
}

// Runs one choice from start to end. The controls may be destroyed during either await, so after
// them members are touched only when self is still set, while the callbacks and the result live in
// local variables.
QCoro::Task<> CameraEffectControls::select(Producer producer)
{
    // A choice made while another runs is dropped, not queued.
    if (_busy)
        co_return;
    QPointer<CameraEffectControls> self(this);
    // Kept apart from the picker: the owner hears the end even when the
    // picker went meanwhile.
    const Busy onBusy = _fields.onBusy;
    const Changed onChanged = _fields.onChanged;
    if (onBusy)
        onBusy(true);
    _busy = true;
    _errorText.reset();
    rebuild();
    // Needed for the way back, since the compact strip takes over the new options before the owner
    // has applied them.
    const CameraEffectOptions previous = _options;
    bool failed = false;
    std::optional<CameraEffectOptions> next;
    try {
        next = co_await producer();
    } catch (...) {
        failed = true;
    }
    if (!failed && self && _fields.compact) {
        // The strip shows the new tile while it is applied.
        _options = *next;
        rebuild();
    }
    // The owner gets the result even when the controls are gone, since onChanged is a local copy.
    if (!failed) {
        try {
            if (onChanged)
                co_await onChanged(*next);
        } catch (...) {
            failed = true;
        }
        if (self) {
            // After a failure this also takes back the tile that the compact strip showed early.
            _options = failed ? previous : *next;
        }
    }
    if (failed && self)
        _errorText = _context.t(u"cameraEffectFailed"_s);
    // Reached after success, failure and loss of the controls alike, since both awaits catch what
    // they throw. Each onBusy(true) thus gets its end; an early return above this line would break
    // that.
    if (onBusy)
        onBusy(false);
    if (!self)
        co_return;
    // Cleared before the rebuild, which gives the controls their tap actions back only when it
    // finds _busy false.
    _busy = false;
    rebuild();
}

QCoro::Task<CameraEffectOptions> CameraEffectControls::pickCustom()
{
    QPointer<CameraEffectControls> self(this);
    // Copied before the file dialog is awaited: the controls may be destroyed while it is open,
    // and members could not be read afterwards.
    const CameraEffectOptions current = _options;
    const bool planAllowed = _fields.planAllowed;
    FileChoice choice;
    choice.objectName = pickerName;
    choice.title = _context.t(u"cameraBackgroundCustom"_s);
    choice.nameFilter = _context.t(u"imageFiles"_s) + u" (*.png *.jpg *.jpeg *.webp *.gif)"_s;
    const QStringList chosen = co_await chooseFilesToOpen(self.data(), choice);
    // A cancelled dialog yields the options already in force. select() treats them like any other
    // result, so onChanged is called again with the same values.
    if (chosen.isEmpty())
        co_return current;
    // A file that is too large or cannot be read throws here, and the exception travels up to
    // select(), which shows the error text.
    QByteArray bytes = co_await readPickedBackground(chosen.first());
    co_return co_await CameraEffects::decodeBackground(std::move(bytes), current.autoFrame, planAllowed, std::nullopt,
                                                       true);
}

// Reads on a worker thread, so a slow disk does not hold up the window. The worker reports
// problems in the Read value, and they become an ArgumentError only after the await.
QCoro::Task<QByteArray> readPickedBackground(QString path, qint64 limit)
{
    struct Read {
        QByteArray bytes;
        bool tooLarge = false;
        QString error;
    };
    // Path and limit are captured by value, so the worker does not depend on the coroutine's
    // frame.
    QFuture<Read> work = QtConcurrent::run([path, limit] {
        Read result;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            result.error = file.errorString();
            return result;
        }
        // The size is asked of the opened file, and the read stops one byte
        // past the limit whatever it said: a file may grow after it is asked.
        if (file.size() > limit) {
            result.tooLarge = true;
            return result;
        }
        // One byte more than allowed tells a full file from one that is too long. With a limit of
        // 10, 11 bytes back means too large, while a file of exactly 10 passes.
        result.bytes = file.read(limit + 1);
        if (result.bytes.size() > limit) {
            result.bytes.clear();
            result.tooLarge = true;
        }
        return result;
    });
    Read read = co_await work;
    if (read.tooLarge)
        throw ArgumentError(u"file"_s, u"Background too large"_s);
    if (!read.error.isEmpty())
        throw ArgumentError(u"file"_s, read.error);
    co_return std::move(read.bytes);
}

} // namespace plimor

#include "moc_camera_effect_controls.cpp"
