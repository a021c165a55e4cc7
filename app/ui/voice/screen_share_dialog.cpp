/*
 * Lets the user pick a screen or window and start sharing it into the running call or, without
 * one, the voice room. screenShareDialog checks the account's state, then opens one view in a
 * dialog or a phone sheet. The desktop form turns the list kept by DesktopPreviews into tiles: a
 * change arrives in sourcesChanged, refreshGrid reconciles the tiles, and a press on one goes
 * through select, which enables the start button. From there start and runStart copy the choices
 * and hand them to startChosenShare. Selection, quality, sound and title live in the view and not
 * in its form, so they outlast a rebuild by build.
 */
#include "ui/voice/screen_share_dialog.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "core/platform_error.h"
#include "services/adaptive_voice.h"
#include "services/desktop_previews.h"
#include "services/p2p_call.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/images/image_decode.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/phone/call_sheet.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QCoro/QCoroFuture>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t shareSourceGlyph = 59702;
constexpr char32_t sharePlanBadgeGlyph = 59737;
// Width of the content alone. sizeHint adds both side paddings and 8 more: 620 + 2 * 24 + 8 = 676.
constexpr int shareContentWidth = 620;
constexpr int shareDialogPadding = 24;
constexpr int shareDialogHeight = 640;
constexpr qreal shareSheetHeightFactor = 0.82;
constexpr QRgb sharePlanPillStart = 0xFFEFFF91;
constexpr QRgb sharePlanPillEnd = 0xFF8CE9E0;

// Doubles as the fallback wherever the voice limits name no `max_screen`, so an unknown limit is
// treated as the lowest cap.
const QString shareStandardQuality = u"720p30"_s;
// Compared as a plain string with the `max_screen` cap. The same value decides the plan badge, the
// plan offer and whether a tap on the phone's row opens the plan page.
const QString shareHighQuality = u"1080p60"_s;

// Tells the entries that stand for the system's own chooser from real screens and windows.
// sourceLabel translates their names and leaves them out of the screen numbering.
bool portalShareSource(const DesktopPreview &source)
{
    return source.id().startsWith(u"portal:");
}

// One row of the phone layout's quality list.
struct SharePreset {
    // The quality as it is handed to the share; it also ends the object names of the row and its
    // radio mark.
    QString value;
    // Title and detail are translation keys, resolved when the row is built, so the shared list
    // holds no text of one language.
    QString title;
    QString detail;
    char32_t glyph;
};

const QList<SharePreset> &sharePresets()
{
    // Built once and kept for the life of the program, so the returned reference stays valid. The
    // order here is the order of the rows on screen.
    static const QList<SharePreset> presets{
        {u"720p30"_s, u"streamStandard"_s, u"streamStandardDetail"_s, 59768},
        {u"480p30"_s, u"streamPerformance"_s, u"streamPerformanceDetail"_s, 59765},
        {u"1080p60"_s, u"streamHigh"_s, u"streamHighDetail"_s, 59767},
    };
    return presets;
}

// The phone layout's plan offer: the badge, the offer's text with the plan's
// name, and the pill that opens the plan page.
class SharePlanPill : public PControl {
public:
    SharePlanPill(PlimorContext &context, Action onPressed) : PControl(context, std::move(onPressed), nullptr)
    {
        setObjectName(u"share-get-orvane"_s);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Called by hand so that the font and the accessible name are set before the first
        // sizeHint, which measures with font(). Within the constructor the call reaches this
        // class's own version.
        appearanceChanged();
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        // Leaves 14 pixels on the left and right of the text and 7 above and below. The text is
        // rounded up first so that it is not clipped: 80.3 by 15.2 becomes 81 + 28 = 109 by 16 +
        // 14 = 30.
        return QSize(qCeil(metrics.horizontalAdvance(context().t(u"getOrvane"_s))) + 28, qCeil(metrics.height()) + 14);
    }

protected:
    void appearanceChanged() override
    {
        setAccessibleName(context().t(u"getOrvane"_s));
        setFont(context().font(context().theme().text.labelLarge.withSize(12).withWeight(700)));
        // The new font or language changes the measured text, so the layout has to ask for the
        // size again.
        updateGeometry();
        update();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        QLinearGradient gradient(box.topLeft(), box.topRight());
        gradient.setColorAt(0, QColor::fromRgba(sharePlanPillStart));
        gradient.setColorAt(1, QColor::fromRgba(sharePlanPillEnd));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        // A radius of half the height makes the ends full half circles: 15 for a pill 30 high.
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setFont(font());
        painter.setPen(Qt::black);
        painter.drawText(rect(), Qt::AlignCenter, context().t(u"getOrvane"_s));
    }
};

class SharePlanOffer : public QWidget {
public:
    SharePlanOffer(PlimorContext &context, std::function<void()> open) : _context(context)
    {
        setObjectName(u"share-plan-offer"_s);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(12);
        row->addWidget(new GlyphView(PGlyph::fill(sharePlanBadgeGlyph), 24, context.colors().secondary));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        const PTextStyle style = context.theme().text.bodyMedium.withSize(13);
        texts->addWidget(plainLabel(context, context.t(u"streamHdWith"_s), style, context.colors().onSurface));
        texts->addWidget(plainLabel(context, u"Orvane"_s, style.withWeight(700), context.colors().secondary));
        // The stretch gives the texts all the spare width, which keeps the pill at the right edge.
        row->addLayout(texts, 1);
        row->addWidget(new SharePlanPill(context, std::move(open)), 0, Qt::AlignVCenter);
        // The effect works on what the widget paints, so the shadow follows the rounded card drawn
        // in paintEvent and not the square widget. setGraphicsEffect takes ownership of it.
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(withOpacity(context.colors().secondary, 0.12));
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 4);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PlimorSurfaces::of(_context).card);
        painter.drawRoundedRect(QRectF(rect()), 16, 16);
    }

private:
    PlimorContext &_context;
};

// The phone sheet's footer: a full-width button that is never enabled,
// since a phone-style window cannot start a desktop share.
class ShareDesktopOnlyButton : public QWidget {
public:
    explicit ShareDesktopOnlyButton(PlimorContext &context) : _context(context)
    {
        setObjectName(u"share-desktop-only"_s);
        setFixedHeight(52);
        // Being disabled keeps the button out of reach of mouse and keyboard; the text it paints
        // gives the reason.
        setEnabled(false);
        setAccessibleName(context.t(u"streamDesktopAvailable"_s));
        setFont(context.font(context.theme().text.labelLarge.withSize(15).withWeight(700)));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PlimorSurfaces::of(_context).highest);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
        painter.setPen(withOpacity(_context.colors().onSurface, 0.38));
        painter.setFont(font());
        // The text keeps 12 pixels from each side and may wrap, since a translation can be longer
        // than one line of a narrow phone window.
        painter.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextWordWrap,
                         _context.t(u"streamDesktopAvailable"_s));
    }

private:
    PlimorContext &_context;
};

// The phone layout's trailing mark of a quality row: the plan badge where
// the row needs the plan, then the radio mark.
QWidget *sharePresetMark(PlimorContext &context, const SharePreset &preset, bool chosen)
{
    // Made without a parent; the row that receives it as its trailing widget takes it over.
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The badge depends on the preset alone and not on the account, so it also shows for a user
    // whose cap already allows this quality.
    if (preset.value == shareHighQuality) {
        auto *badge = new GlyphView(PGlyph::fill(sharePlanBadgeGlyph), 16, context.colors().secondary);
        badge->setObjectName(u"share-plan-badge"_s);
        row->addWidget(badge);
    }
    auto *radio = new MobileRadio(context, chosen, context.t(preset.title));
    radio->setObjectName(u"share-quality-mark-"_s + preset.value);
    row->addWidget(radio);
    return holder;
}

// Starts the chosen source: a share that already runs stops first, so that
// the dialog never ends a share when the user asked to start one. `started`
// turns true only once the start went through.
QCoro::Task<> startChosenShare(PlimorState *state, QString source, bool audio, bool broadcast, QString quality,
                               std::optional<QString> title, std::shared_ptr<bool> started)
{
    // Both branches use calls that toggle: without arguments they end the running share, with a
    // source they start one. Each therefore checks whether a share runs before the first step. In
    // a call the title and the broadcast flag have no use and are left out.
    if (!state->calls().activeCall()) {
        if (state->voice().screenSharing())
            co_await state->voice().share();
        co_await state->voice().share(source, audio, broadcast, quality, title);
    } else {
        if (state->services().callEngine->sharing())
            co_await state->calls().toggleCallScreen();
        co_await state->calls().toggleCallScreen(source, audio, quality);
    }
    *started = true;
}

} // namespace

// The standard quality is offered whatever the cap, and the cap adds at most one more. A cap of
// 1080p60 gives 720p30 and 1080p60, without 1080p30 in between; 1080p30 gives 720p30 and 1080p30;
// any other value leaves 720p30 alone.
QList<std::pair<QString, QString>> desktopShareQualities(const JsonMap &voiceLimits)
{
    QList<std::pair<QString, QString>> offered{{shareStandardQuality, u"720p · 30 FPS"_s}};
    const QString cap = string(voiceLimits[u"max_screen"], shareStandardQuality);
    if (cap == shareHighQuality)
        offered.append({shareHighQuality, u"1080p · 60 FPS"_s});
    else if (cap == u"1080p30")
        offered.append({u"1080p30"_s, u"1080p · 30 FPS"_s});
    return offered;
}

// ---- ShareSourceTile

ShareSourceTile::ShareSourceTile(PlimorContext &context, Action onPressed, QWidget *parent)
    : PControl(context, std::move(onPressed), parent)
{
    setCursor(Qt::PointingHandCursor);
    // With a fixed policy the layout gives the tile exactly its sizeHint, so whatever changes that
    // hint must call updateGeometry, as setResolution does.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Read as chosen or not by assistive technology; the press selects.
    setCheckable(true);
}

void ShareSourceTile::setLabel(const QString &label)
{
    if (label == _label)
        return;
    _label = label;
    setAccessibleName(label);
    // A long window title is cut on the tile; the tip shows it whole.
    plainToolTip(this, label);
    update();
}

// Takes the encoded picture and shows it once decoded in the background; until then the former
// picture stays. Empty bytes bring back the glyph at once.
void ShareSourceTile::setThumbnail(const QByteArray &bytes)
{
    // refreshGrid passes the thumbnail on every refresh. Without this check an unchanged one would
    // be decoded again each time.
    if (bytes == _bytes)
        return;
    _bytes = bytes;
    // Raised for a cleared picture too, so that a decode still running cannot bring the old one
    // back. With A as 1 and B as 2, an A that finishes after B finds 1 != 2 and is dropped.
    const quint64 generation = ++_generation;
    if (bytes.isEmpty()) {
        _picture = QImage();
        update();
        Q_EMIT pictureChanged();
        return;
    }
    // Counts the decodes under way. More than one can run when thumbnails arrive faster than they
    // are decoded; decode lowers it again.
    ++_decoding;
    runInBackground(decode(QPointer<ShareSourceTile>(this), generation, bytes), u"share thumbnail"_s);
}

// Static, with the tile behind a QPointer, because refreshGrid may remove the tile while the
// worker runs. The bytes are taken by value, so they live in the coroutine's frame and not in the
// tile.
QCoro::Task<> ShareSourceTile::decode(QPointer<ShareSourceTile> tile, quint64 generation, QByteArray bytes)
{
    // Decoded at the tile's fixed width: thumbnails arrive every second for
    // every source, and the full picture would cost the memory of a frame.
    static const std::shared_ptr<const SizedImageSource> sized =
        decodeSizedImage(u"share-source"_s, BoxFit::contain, decodeWidth, std::nullopt);
    // A reference of its own for the closure, so the worker thread does not read the function's
    // static.
    const std::shared_ptr<const SizedImageSource> source = sized;
    // Named first: g++ 12 copies a closure built inside a co_await bitwise
    // and destroys it twice.
    QFuture<DecodedPicture> work =
        QtConcurrent::run([source, bytes]() -> DecodedPicture { return source->decode(bytes); });
    DecodedPicture decoded = co_await std::move(work);
    if (!tile)
        co_return;
    // Lowered before the generation is compared: an outdated decode has finished as well, and
    // leaving early would keep the count up for good.
    --tile->_decoding;
    // A later thumbnail is on its way or shown already.
    if (tile->_generation != generation)
        co_return;
    // A picture that cannot be decoded becomes a null image, for which paintEvent draws the glyph.
    tile->_picture = decoded.ok() ? decoded.image : QImage();
    tile->update();
    // Stays last, since a receiver might delete the tile.
    Q_EMIT tile->pictureChanged();
}

// The detail line exists only with a resolution, so a change can alter the tile's height and needs
// a new layout as well as a repaint.
void ShareSourceTile::setResolution(std::optional<QSize> resolution)
{
    if (resolution == _resolution)
        return;
    _resolution = resolution;
    updateGeometry();
    update();
}

// The size in pixels, such as "1920 × 1080", or an empty string while the resolution is unknown.
QString ShareSourceTile::detail() const
{
    if (!_resolution)
        return {};
    return QString::number(_resolution->width()) + u" × "_s + QString::number(_resolution->height());
}

void ShareSourceTile::setSelected(bool selected)
{
    if (selected == _selected)
        return;
    _selected = selected;
    // Keeps the control's checked state in step with the frame that paintEvent draws from
    // _selected.
    setChecked(selected);
    update();
}

QFont ShareSourceTile::labelFont() const
{
    return context().font(context().theme().text.bodyMedium.withSize(12).withWeight(500));
}

QFont ShareSourceTile::detailFont() const
{
    return context().font(context().theme().text.bodySmall.withSize(10));
}

QSize ShareSourceTile::sizeHint() const
{
    const int label = qCeil(QFontMetricsF(labelFont()).height());
    const int detail = _resolution ? qCeil(QFontMetricsF(detailFont()).height()) + 2 : 0;
    return QSize(tileWidth, 8 + pictureHeight + 6 + label + detail + 8);
}

void ShareSourceTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const ColorScheme &colours = context().colors();
    const qreal border = _selected ? 2 : 1;
    // A pen is centred on its path, so the box is drawn in by half its width: 1 pixel for the
    // selected frame, 0.5 for the plain one. Otherwise the outer half would be cut off at the
    // widget's edge.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.setPen(_selected ? QPen(colours.primary, 2) : QPen(withOpacity(colours.outline, 0.4), 1));
    painter.setBrush(underMouse() ? context().theme().hoverColor : Qt::transparent);
    painter.drawRoundedRect(box, 10, 10);
    // The focus ring needs the keyboard property as well as focus, so a tile that got focus
    // without it shows no ring.
    if (hasFocus() && property("plimorKeyboardFocus").toBool()) {
        painter.setPen(QPen(context().theme().focusColor, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), 8, 8);
    }

    const QRectF pictureBox((width() - pictureWidth) / 2.0, 8, pictureWidth, pictureHeight);
    if (_picture.isNull()) {
        paintGlyph(painter, pictureBox, PGlyph::line(shareSourceGlyph), 40, colours.onSurfaceVariant);
    } else {
        // The whole picture is shown, neither stretched nor cropped. In a box of 160 by 100, for
        // example, 1920 by 1080 becomes 160 by 90 and is centred with 5 pixels free above and
        // below.
        const QSizeF fitted = QSizeF(_picture.size()).scaled(pictureBox.size(), Qt::KeepAspectRatio);
        const QRectF target(pictureBox.center().x() - fitted.width() / 2, pictureBox.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        // Clips to the fitted picture and not to its box, so that the picture's own corners are
        // round even where it does not fill the box.
        QPainterPath clip;
        clip.addRoundedRect(target, 6, 6);
        // The restore after drawing lifts the clip again; left in place it would hide the label
        // below the picture.
        painter.save();
        painter.setClipPath(clip);
        painter.drawImage(target, _picture);
        painter.restore();
    }

    qreal y = pictureBox.bottom() + 6;
    // Starts 8 pixels in and ends 8 pixels before the right edge. The label is elided to this
    // width.
    const QRectF textBox(8, y, width() - 16, QFontMetricsF(labelFont()).height());
    painter.setFont(labelFont());
    painter.setPen(colours.onSurface);
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(labelFont()).elidedText(_label, Qt::ElideRight, textBox.width()));
    if (_resolution) {
        y = textBox.bottom() + 2;
        painter.setFont(detailFont());
        painter.setPen(colours.onSurfaceVariant);
        painter.drawText(QRectF(8, y, width() - 16, QFontMetricsF(detailFont()).height()),
                         Qt::AlignLeft | Qt::AlignVCenter, detail());
    }
}

// ---- ScreenShareDialogView

ScreenShareDialogView::ScreenShareDialogView(PlimorContext &context, bool broadcast, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _broadcast(broadcast)
{
    setObjectName(u"screen-share-dialog"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);

    // There may be no state behind the context. The view is still built then: the lister reports
    // the screen as unavailable, and start does nothing.
    PlimorState *state = context.app();
    std::shared_ptr<AdaptiveVoice> voice = state ? state->services().voice : nullptr;
    StateServices::DesktopCapture capture;
    if (state && state->services().desktopCapture)
        capture = state->services().desktopCapture();
    if (!capture.capturer) {
        // Without the platform's capturer the list is what the voice front
        // lists, never updated in place.
        class ListedOnly final : public DesktopCapturer {
        public:
            QCoro::Task<> updateSources() override { co_return; }
        };
        capture.capturer = std::make_unique<ListedOnly>();
    }
    // Moved into the member before the previews are made, since they are built on *_capturer. The
    // thumbnail loader left in `capture` is passed on below.
    _capturer = std::move(capture.capturer);
    const DesktopPreviews::SourcesLoader lister = [voice]() -> QCoro::Task<QList<DesktopSourceInfo>> {
        if (!voice)
            throw PlatformError(u"screen_unavailable"_s);
        // A closure's captures belong to the closure and not to the coroutine it starts. This copy
        // lies in the coroutine's frame and keeps the voice front alive across the wait, even if
        // the closure is gone by then.
        const std::shared_ptr<AdaptiveVoice> front = voice;
        const QList<DesktopSource> listed = co_await front->sources();
        QList<DesktopSourceInfo> sources;
        sources.reserve(listed.size());
        for (const DesktopSource &source : listed)
            sources.append(DesktopSourceInfo{source.id, source.name, source.type, source.thumbnail});
        co_return sources;
    };
    _previews = std::make_unique<DesktopPreviews>(*_capturer, lister, DesktopPreviews::nativeIcon, capture.thumbnail,
                                                  state ? *state->services().clock : Clock::instance());
    // The callback holds a bare `this`, so the destructor must remove it.
    _listener = _previews->addListener([this] { sourcesChanged(); });

    // The form comes before the previews start, so that the first report finds a grid to fill.
    // Until something has loaded the grid shows the progress bar.
    build();
    // The form is rebuilt here only when the context changes between phone and desktop; other
    // changes of appearance leave it standing.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        if (_context.mobile() != _mobileForm)
            build();
    });
    // The previews keep their own failure for the grid to show.
    runInBackground(
        [](QCoro::Task<> first) -> QCoro::Task<> {
            try {
                // The task is a parameter of this coroutine, so it lives in the coroutine's frame
                // until it has finished and does not hang on the constructor's locals.
                co_await std::move(first);
            } catch (...) {}
        }(_previews->start()),
        u"share sources"_s);
}

ScreenShareDialogView::~ScreenShareDialogView()
{
    // The listener goes before the previews are disposed of, so that nothing they report while
    // stopping reaches a view being destroyed.
    _previews->removeListener(_listener);
    _previews->dispose();
}

// Read afresh on each call, so a cap that changes while the dialog is open counts from the next
// build or tap.
QString ScreenShareDialogView::maxScreen() const
{
    PlimorState *state = _context.app();
    return state ? string(state->voice().voiceLimits()[u"max_screen"], shareStandardQuality) : shareStandardQuality;
}

// Portal entries show a translated name, windows their own title, and screens a number. `index`
// refers to the full list and not to the part on show, because the number counts screens across
// all of it.
QString ScreenShareDialogView::sourceLabel(const QList<DesktopPreview> &listed, qsizetype index) const
{
    const DesktopPreview &source = listed.at(index);
    // The portal's entries carry the key of their name: the system's own
    // dialog is the choice.
    if (portalShareSource(source))
        return _context.t(source.name());
    if (source.type() != u"screen")
        return source.name();
    // The loop includes `index` itself, so the first screen gets 1. For a portal entry, a screen,
    // a window and a second screen, index 3 counts two screens and gives number 2.
    qsizetype position = 0;
    for (qsizetype i = 0; i <= index; ++i)
        if (listed.at(i).type() == u"screen" && !portalShareSource(listed.at(i)))
            ++position;
    return _context.t(u"screen"_s) + u" "_s + QString::number(position);
}

// Replaces the whole form with one for the current layout. It runs at the start, on a switch
// between phone and desktop, and when a quality is chosen on the phone.
void ScreenShareDialogView::build()
{
    _mobileForm = _context.mobile();
    if (_form) {
        // Typed text survives the switch of form.
        if (_titleField)
            _title = _titleField->text();
        // Out of the tree at once: the old form may be the sender of the
        // press that rebuilt it.
        _form->hide();
        _form->setParent(nullptr);
        _form->deleteLater();
    }
    // These tiles belong to the old form. Were they kept, refreshGrid would find them by key and
    // put them into the new grid, only to lose them when the old form is deleted.
    _tiles.clear();
    _form = _mobileForm ? mobileFormWidget() : desktopForm();
    _column->addWidget(_form);
    // Both refreshes need the new form's widgets, so they follow its creation. On the phone layout
    // those pointers are null and the two calls do nothing.
    refreshGrid();
    refreshStart();
    updateGeometry();
    update();
}

// Besides returning the form, this sets the pointers through which the rest of the view reaches
// it: title field, chips, grid holder and start button. The grid holder stays empty here and is
// filled by refreshGrid.
QWidget *ScreenShareDialogView::desktopForm()
{
    auto *form = new QWidget;
    form->setObjectName(u"share-desktop"_s);
    auto *column = new QVBoxLayout(form);
    // The right margin is 8 smaller than the left one. The list and the row of buttons add those 8
    // themselves, which leaves room for the scroll bar beside the list.
    column->setContentsMargins(shareDialogPadding, 20, shareDialogPadding - 8, 16);
    column->setSpacing(16);

    const PTextStyle &titleStyle = _context.theme().dialogTitle;
    QLabel *heading =
        plainLabel(_context, _context.t(_broadcast ? u"goLive"_s : u"shareScreen"_s), titleStyle, titleStyle.color);
    heading->setObjectName(u"share-title"_s);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"share-scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    themeScrollBars(scroll, _context);
    auto *content = new QWidget;
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 8, 0);
    body->setSpacing(14);

    if (_broadcast) {
        PFieldOptions options;
        // Keeps the title current with each edit, so a field made by a later build starts from
        // what was typed.
        options.onChanged = [this](const QString &text) { _title = text; };
        _titleField = new PField(_context, u"streamTitle"_s, _title, options);
        _titleField->setObjectName(u"share-stream-title"_s);
        body->addWidget(_titleField);
    }

    auto *kinds = new QHBoxLayout;
    kinds->setSpacing(8);
    auto *screens = new ChoiceChip(_context, u"screen"_s, _showingScreens, [this] { showKind(true); });
    screens->setObjectName(u"share-kind-screen"_s);
    auto *windows = new ChoiceChip(_context, u"window"_s, !_showingScreens, [this] { showKind(false); });
    windows->setObjectName(u"share-kind-window"_s);
    // Kept so that showKind can move the mark from one chip to the other without building the form
    // again.
    _screensChip = screens;
    _windowsChip = windows;
    kinds->addWidget(screens);
    kinds->addWidget(windows);
    kinds->addStretch();
    body->addLayout(kinds);

    // Starts without a "phase" property. That reads as an empty string, differs from every phase,
    // and so makes the first refreshGrid fill the holder.
    _gridHolder = new QWidget;
    _gridHolder->setObjectName(u"share-sources"_s);
    auto *holderColumn = new QVBoxLayout(_gridHolder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    body->addWidget(_gridHolder);

    // Screens are shared without their sound on this desktop: the switch
    // shows the choice without taking one.
    auto *audio = new ToggleRow(_context, u"systemAudio"_s, _audio, false, {}, u"shareAudioUnsupported"_s);
    audio->setObjectName(u"share-system-audio"_s);
    body->addWidget(audio);

    ChoiceRow::Options qualities;
    for (const auto &[value, label] :
         desktopShareQualities(_context.app() ? _context.app()->voice().voiceLimits() : JsonMap()))
        qualities.append({value, label});
    auto *quality =
        new ChoiceRow(_context, u"quality"_s, _quality, qualities, [this](const QString &value) { setQuality(value); });
    quality->setObjectName(u"share-quality"_s);
    body->addWidget(quality);
    body->addStretch();
    // The rows wrap, so the scroll area sizes the list by its height at the
    // viewport's width. Their minimum heights, taken at their narrowest
    // widths, would add a scroll bar over space that stays empty; a set
    // minimum takes their place.
    content->setMinimumHeight(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 8, 0);
    actions->setSpacing(8);
    actions->addStretch();
    auto *cancel = new PButton(
        _context, u"cancel"_s, [this] { close(); }, std::nullopt, true);
    cancel->setObjectName(u"share-cancel"_s);
    actions->addWidget(cancel);
    // refreshStart sets whether it can be pressed, right after the form is built and after each
    // change of selection.
    _startButton = new PButton(_context, _broadcast ? u"goLive"_s : u"shareScreen"_s, [this] { start(); });
    _startButton->setObjectName(u"share-start"_s);
    actions->addWidget(_startButton);
    column->addLayout(actions);
    return form;
}

QWidget *ScreenShareDialogView::mobileFormWidget()
{
    // The phone form has none of these widgets. Null pointers make refreshGrid, refreshStart and
    // showKind pass over them instead of touching parts of a desktop form that is about to be
    // deleted.
    _titleField = nullptr;
    _gridHolder = nullptr;
    _startButton = nullptr;
    _screensChip = nullptr;
    _windowsChip = nullptr;
    auto *form = new QWidget;
    form->setObjectName(u"share-mobile"_s);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(16);

    QList<QWidget *> rows;
    for (const SharePreset &preset : sharePresets()) {
        MobileGroupRow::Options options;
        options.titleSize = 16;
        options.subtitle = _context.t(preset.detail);
        auto *icon = new GlyphView(PGlyph::fill(preset.glyph), 24, _context.colors().onSurface);
        options.leading = icon;
        // The radio mark gets its state once, when it is made. A new choice therefore needs a new
        // form, which chooseMobileQuality builds.
        options.trailing = sharePresetMark(_context, preset, preset.value == _quality);
        const QString value = preset.value;
        options.onTap = [this, value] { chooseMobileQuality(value); };
        auto *row = new MobileGroupRow(_context, _context.t(preset.title), options);
        row->setObjectName(u"share-preset-"_s + preset.value);
        rows.append(row);
    }
    column->addWidget(new MobileGroup(_context, rows, _context.t(u"streamMode"_s)));

    PlimorState *state = _context.app();
    const std::optional<User> user = state ? state->session().user() : std::nullopt;
    // The offer appears when the cap is below the high quality and the user does not have the
    // plan; no user counts as not having it. A cap of 1080p60 hides it even for a user without the
    // plan.
    if (maxScreen() != shareHighQuality && (!user || !user->orvane()))
        column->addWidget(new SharePlanOffer(_context, [this] { openPlanPage(); }));

    // Unlike the desktop form's switch, this one is enabled and stores the choice through
    // setAudio.
    auto *audio = new ToggleRow(_context, u"streamAppAudio"_s, _audio, true, [this](bool on) { setAudio(on); });
    audio->setObjectName(u"share-app-audio"_s);
    column->addWidget(new MobileGroup(_context, {audio}, _context.t(u"streamAudio"_s)));

    QLabel *hint = plainLabel(_context, _context.t(u"mobileScreenHint"_s),
                              _context.theme().text.bodyMedium.withSize(13), _context.colors().onSurfaceVariant);
    hint->setObjectName(u"share-mobile-hint"_s);
    column->addWidget(hint);
    column->addStretch(1);
    column->addWidget(new ShareDesktopOnlyButton(_context));
    return form;
}

// Called on each report from the previews. It drops a selection whose source has gone, such as a
// closed window, so that the start button is not left enabled for it.
void ScreenShareDialogView::sourcesChanged()
{
    if (_selectedId) {
        const QList<DesktopPreview> listed = _previews->sources();
        // A source counts as the same only if both id and kind match.
        const bool present = std::any_of(listed.begin(), listed.end(), [this](const DesktopPreview &source) {
            return source.id() == *_selectedId && source.type() == *_selectedKind;
        });
        if (!present) {
            _selectedId.reset();
            _selectedKind.reset();
            _audio = false;
            refreshStart();
        }
    }
    // Refreshed whether or not the selection changed, since names, thumbnails, sizes and the order
    // of the sources may have.
    refreshGrid();
}

// Brings the grid in line with the previews in two steps. It first settles which phase to show,
// and replaces the holder's content when that phase is new. If sources are listed, it then matches
// the tiles against them by key. The guard asks for a new layout on every way out past the first
// check.
void ScreenShareDialogView::refreshGrid()
{
    if (!_gridHolder)
        return;
    // The dialog's height follows what the list shows.
    const auto regrow = qScopeGuard([this] { updateGeometry(); });
    auto *holderColumn = static_cast<QVBoxLayout *>(_gridHolder->layout());
    const QList<DesktopPreview> listed = _previews->sources();
    const QString kind = _showingScreens ? u"screen"_s : u"window"_s;
    // Holds positions in the full list instead of copies, because sourceLabel needs them to number
    // the screens.
    QList<qsizetype> shown;
    for (qsizetype i = 0; i < listed.size(); ++i)
        if (listed.at(i).type() == kind)
            shown.append(i);

    // An error counts only while nothing has loaded yet. If a later update fails, the sources
    // listed before stay on show.
    QString phase;
    if (_previews->error() && !_previews->loaded())
        phase = u"failed"_s;
    else if (!_previews->loaded())
        phase = u"loading"_s;
    else if (shown.isEmpty())
        phase = u"empty"_s;
    else
        phase = u"listed"_s;

    // The phase is stored on the holder itself, so a new form starts without one and needs no
    // separate reset.
    const bool samePhase = _gridHolder->property("phase").toString() == phase;
    if (!samePhase) {
        // The tiles are children of the grid body, which is removed below, so the list must let go
        // of them first.
        _tiles.clear();
        _gridBody = nullptr;
        // takeAt passes the layout item to the caller, but the item does not own its widget. Each
        // is therefore disposed of separately.
        while (QLayoutItem *item = holderColumn->takeAt(0)) {
            if (QWidget *widget = item->widget()) {
                widget->hide();
                widget->setParent(nullptr);
                widget->deleteLater();
            }
            delete item;
        }
        _gridHolder->setProperty("phase", phase);
        if (phase == u"failed") {
            auto *text =
                new TextView(_context, _context.t(u"error"_s), _context.theme().text.bodyMedium, Qt::AlignHCenter);
            text->setObjectName(u"share-error"_s);
            holderColumn->addWidget(text);
        } else if (phase == u"loading") {
            auto *progress = new QProgressBar;
            progress->setObjectName(u"share-loading"_s);
            // A range of 0 to 0 makes the bar a busy indicator, as the wait has no known length.
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            progress->setMaximumHeight(4);
            progress->setAccessibleName(_context.t(u"loading"_s));
            holderColumn->addWidget(progress);
        } else if (phase == u"empty") {
            auto *empty = new EmptyState(_context, u"noDevices"_s, u"emptyBody"_s, nullptr, true);
            empty->setObjectName(u"share-empty"_s);
            holderColumn->addWidget(empty);
        } else {
            _gridBody = new QWidget;
            _gridBody->setObjectName(u"share-grid"_s);
            new WrapLayout(12, 12, WrapLayout::Lines::packed, _gridBody);
            holderColumn->addWidget(_gridBody);
        }
    } else if (phase == u"empty") {
        return;
    }
    if (phase != u"listed" || !_gridBody)
        return;

    // The tiles stay across refreshes, so that a thumbnail on its way
    // replaces the one on screen instead of a blank.
    auto *wrap = static_cast<WrapLayout *>(_gridBody->layout());
    // Empties only the layout; the tiles stay children of the grid body. They are added again
    // below in the list's current order, which also moves tiles whose source changed place.
    while (QLayoutItem *item = wrap->takeAt(0))
        delete item;
    // Collects the tiles that belong to the new list. With A, B and C on show and A, C and D
    // listed, A and C are reused, D is made, and B is removed further down.
    QList<std::pair<QString, QPointer<ShareSourceTile>>> kept;
    for (const qsizetype index : shown) {
        const DesktopPreview &source = listed.at(index);
        const QString key = DesktopPreview::keyOf(source.source);
        QPointer<ShareSourceTile> tile;
        for (const auto &[known, existing] : std::as_const(_tiles))
            if (known == key)
                tile = existing;
        if (!tile) {
            // Copied for the closure, since `source` refers into a list that is gone by the time
            // the tile is pressed.
            const QString id = source.id();
            const QString type = source.type();
            tile = new ShareSourceTile(
                _context, [this, id, type] { select(id, type); }, _gridBody);
            tile->setObjectName(u"share-source-"_s + key);
        }
        // Each of these setters returns early on an unchanged value, so a refresh repaints or
        // decodes only where something differs.
        tile->setLabel(sourceLabel(listed, index));
        tile->setThumbnail(source.thumbnail());
        tile->setResolution(source.resolution());
        tile->setSelected(_selectedId && *_selectedId == source.id());
        wrap->addWidget(tile);
        tile->show();
        kept.append({key, tile});
    }
    for (const auto &[key, tile] : std::as_const(_tiles)) {
        // A name of its own: clang 14 cannot capture a structured binding.
        const QString &tileKey = key;
        const bool stays =
            std::any_of(kept.begin(), kept.end(), [&tileKey](const auto &entry) { return entry.first == tileKey; });
        // The tile pointer is checked as well, because a QPointer turns null if the widget was
        // deleted elsewhere.
        if (!stays && tile) {
            tile->hide();
            tile->setParent(nullptr);
            // Deleted later and not at once, since a refresh can run inside a tile's own press, by
            // way of select.
            tile->deleteLater();
        }
    }
    _tiles = kept;
    _gridBody->updateGeometry();
}

// The button follows the selection alone. Whatever sets or clears _selectedId must call this
// afterwards; on the phone layout there is no button to set.
void ScreenShareDialogView::refreshStart()
{
    if (_startButton)
        _startButton->setEnabled(_selectedId.has_value());
}

void ScreenShareDialogView::showKind(bool screens)
{
    // A press on the chip that is already chosen must not clear the selection.
    if (screens == _showingScreens)
        return;
    _showingScreens = screens;
    // The selected source is not among those about to be shown. Keeping it would let the user
    // start a share of something no longer in view.
    _selectedId.reset();
    _selectedKind.reset();
    _audio = false;
    for (const auto &[chip, showsScreens] : {std::pair{_screensChip, true}, std::pair{_windowsChip, false}})
        if (chip)
            static_cast<ChoiceChip *>(chip.data())->setChosen(showsScreens == screens);
    // Both kinds may be in the same phase, "listed" for example. Clearing the property makes the
    // next refreshGrid see a change and build the content anew, so it has to come before that
    // call.
    if (_gridHolder)
        _gridHolder->setProperty("phase", QVariant());
    refreshGrid();
    refreshStart();
}

void ScreenShareDialogView::select(const QString &id, const QString &kind)
{
    _selectedId = id;
    _selectedKind = kind;
    _audio = false;
    // Moves the selected frame to the pressed tile; the button then follows in refreshStart.
    refreshGrid();
    refreshStart();
}

void ScreenShareDialogView::setQuality(const QString &quality)
{
    // Just stored, without a rebuild: runStart reads it when the share is started.
    _quality = quality;
}

void ScreenShareDialogView::setAudio(bool on)
{
    _audio = on;
}

// Stores the choice, or opens the plan page if the cap does not reach it. With a cap of 720p30, a
// tap on 1080p60 leaves _quality alone and opens the page, while a tap on 480p30 is stored and
// rebuilds the form.
void ScreenShareDialogView::chooseMobileQuality(const QString &value)
{
    if (value == shareHighQuality && maxScreen() != shareHighQuality) {
        openPlanPage();
        return;
    }
    if (value == _quality)
        return;
    _quality = value;
    build();
}

void ScreenShareDialogView::openPlanPage()
{
    // Taken before the close, which may end the view's life. After it nothing here touches a
    // member.
    PlimorState *state = _context.app();
    close();
    if (state)
        state->navigation().open(u"orvane"_s);
}

void ScreenShareDialogView::close()
{
    closeCallPresentation(this);
}

void ScreenShareDialogView::start()
{
    // A press while a start runs would reach the state's toggle and stop
    // the share the first press started.
    if (_starting || !_selectedId || !_context.app())
        return;
    // Set before the coroutine is launched, since its first part already runs within the call
    // below. runStart clears it once the attempt is over.
    _starting = true;
    runInBackground(runStart(QPointer<ScreenShareDialogView>(this), &_context), u"screen share start"_s);
}

// Static, with the view behind a QPointer, because the dialog can be closed while the share is
// starting. All that the start needs is copied out of the view before the first wait.
QCoro::Task<> ScreenShareDialogView::runStart(QPointer<ScreenShareDialogView> view, PlimorContext *plimor)
{
    PlimorState *state = plimor->app();
    // start has checked that there is a selection, and nothing can clear it in between: the
    // coroutine runs up to its first wait without returning to the event loop.
    const QString source = *view->_selectedId;
    const bool audio = view->_audio;
    const bool broadcast = view->_broadcast;
    const QString quality = view->_quality;
    // A plain share leaves the stored stream title as it is.
    if (view->_titleField)
        view->_title = view->_titleField->text();
    const std::optional<QString> title = broadcast ? std::optional<QString>(view->_title) : std::nullopt;
    // Noted before the wait, so that the toast below goes by where the share was started and not
    // by a call that began or ended meanwhile.
    const bool call = state->calls().activeCall().has_value();
    // Shared between this coroutine and the action. It stays false if the start throws or does not
    // get to its end.
    auto started = std::make_shared<bool>(false);
    const ActionFactory action = [state, source, audio, broadcast, quality, title, started] {
        return startChosenShare(state, source, audio, broadcast, quality, title, started);
    };
    const QPointer<QWidget> asker(view.data());
    co_await perform(asker, plimor, action);
    if (!view)
        co_return;
    // Cleared after a failure too, or the start button would do nothing from then on.
    view->_starting = false;
    // After a failed start the dialog stays open with its choices, and the user can try again.
    if (!*started)
        co_return;
    // The toast goes to the window and not to the view, which closes right after. It concerns
    // shares in a voice room only.
    if (!call && state->voice().screenAudioUnavailable())
        showPToast(view->window(), *plimor, plimor->t(u"shareAudioUnavailable"_s));
    view->close();
}

QSize ScreenShareDialogView::sizeHint() const
{
    if (_mobileForm)
        return QWidget::sizeHint();
    // As tall as what it shows, up to a fixed height within the window: past
    // it the list scrolls inside instead of the dialog growing further. A
    // fixed height left a blank band under a short list, a failure or the
    // wait for the sources.
    int cap = shareDialogHeight;
    // Leaves the padding above and below within the window, but goes no lower than 240. A window
    // 600 high gives min(640, 552) = 552; one 250 high gives max(240, 202) = 240.
    if (const QWidget *top = window(); top != this)
        cap = std::min(cap, std::max(240, top->height() - 2 * shareDialogPadding));
    const int width = shareContentWidth + 2 * shareDialogPadding + 8;
    return QSize(width, std::min(cap, neededHeight(width)));
}

// Adds up the form's height item by item instead of asking its layout, because a scroll area's own
// hint is bounded and does not tell how tall its content is. Without a form it answers with the
// fixed dialog height.
int ScreenShareDialogView::neededHeight(int width) const
{
    const QLayout *column = _form ? _form->layout() : nullptr;
    if (!column)
        return shareDialogHeight;
    const QMargins margins = column->contentsMargins();
    // The width left for the items: 676 less margins of 24 and 16 gives 636. It is kept at 1 or
    // more for very small widths.
    const int inner = std::max(1, width - margins.left() - margins.right());
    int height = margins.top() + margins.bottom();
    int shown = 0;
    for (int i = 0; i < column->count(); ++i) {
        QLayoutItem *item = column->itemAt(i);
        // Empty items get no spacing in the layout, so they must not count towards the gaps
        // either.
        if (item->isEmpty())
            continue;
        ++shown;
        if (auto *scroll = qobject_cast<QScrollArea *>(item->widget()); scroll && scroll->widget()) {
            const QWidget *content = scroll->widget();
            // The wrapped rows need more height the narrower they are, so the height is asked for
            // this width where the content supports it; otherwise its plain hint serves.
            const int byWidth = content->hasHeightForWidth() ? content->heightForWidth(inner) : -1;
            height += byWidth >= 0 ? byWidth : content->sizeHint().height();
            continue;
        }
        height += item->hasHeightForWidth() ? item->heightForWidth(inner) : item->sizeHint().height();
    }
    // There is one gap fewer than there are items: heading, list and buttons give 2 * 16 = 32.
    // With no item at all the count is held at zero.
    return height + std::max(0, shown - 1) * column->spacing();
}

// On the desktop sizeHint already works out the height for its fixed width, so a height that
// depends on the width is reported for the phone layout alone.
bool ScreenShareDialogView::hasHeightForWidth() const
{
    return _mobileForm && QWidget::hasHeightForWidth();
}

void ScreenShareDialogView::paintEvent(QPaintEvent *)
{
    // On the phone layout the sheet draws the ground.
    if (_mobileForm)
        return;
    QPainter painter(this);
    paintDialogCard(painter, this, _context);
}

// ---- opening

QCoro::Task<> screenShareDialog(QPointer<QWidget> context, PlimorContext *plimor, bool broadcast)
{
    // The widget that asked may be gone by the time this runs, and without a state there is
    // nothing to share into. Both cases end quietly.
    if (!context || !plimor || !plimor->app())
        co_return;
    PlimorState *state = plimor->app();
    // A listener on a stage gets no dialog and no message.
    if (state->voice().stageAudience())
        co_return;
    // An account without leave for video gets a notice in place of the dialog, with a button to
    // the page named "family".
    if (!state->voice().videoAllowed()) {
        const CallDialogBuilder alert = [state](PlimorContext &made, std::function<void()> close) {
            CallDialog dialog;
            dialog.content = plainLabel(made, made.t(u"guardian_live_required"_s), made.theme().text.bodyMedium,
                                        made.colors().onSurface);
            dialog.content->setObjectName(u"share-guardian-required"_s);
            auto *family = new PButton(made, u"family"_s, [state, close] {
                // Closes the notice first, so that it does not stay on top of the page opened
                // next.
                close();
                state->navigation().open(u"family"_s);
            });
            family->setObjectName(u"share-open-family"_s);
            dialog.actions = {family};
            return dialog;
        };
        co_await adaptiveCallDialog(context, plimor, alert);
        co_return;
    }
    if (plimor->mobile()) {
        CallSheet sheet;
        sheet.title = plimor->t(u"streamSettings"_s);
        sheet.heightFactor = shareSheetHeightFactor;
        // The view is built with the context the sheet hands over, not with the one the dialog was
        // asked from.
        sheet.body = [broadcast](PlimorContext &made, QScrollArea *) -> QWidget * {
            return new ScreenShareDialogView(made, broadcast);
        };
        co_await showCallSheet(context, plimor, std::move(sheet));
        co_return;
    }
    const DialogBuilder page = [plimor, broadcast](DialogRoute &) -> QWidget * {
        return new ScreenShareDialogView(*plimor, broadcast);
    };
    co_await plimorDialog(context, plimor, page);
}

} // namespace plimor

#include "moc_screen_share_dialog.cpp"
