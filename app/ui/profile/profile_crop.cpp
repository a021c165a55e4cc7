/*
 * Lets the user place a picture in its crop and turns both into a finished ProfileMedia. The
 * sliders and setCrop() write _crop, which the preview reads by reference at each paint, so a
 * change needs only an update() to show. save() passes the bytes and that crop to
 * ProfileMedia::prepare(), then either hands the result to the done callback or keeps the
 * refusal's key for refresh() to show. cropProfileMedia() puts the body in a dialog, where the
 * callback stores the media in shared state and closes the route, so the waiting coroutine can
 * return it.
 */
#include "ui/profile/profile_crop.h"

#include "core/async/async.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int cropBodyWidth = 420;
constexpr int cropPreviewDecodeWidth = 1200;
constexpr int cropSliderSteps = 1000;
constexpr char32_t cropBrokenGlyph = 59687;

// The picture as the crop will take it: covering the box, placed at the
// crop's position and zoomed around the same point.
class CropPreview : public QWidget {
public:
    CropPreview(PlimorContext &context, const QByteArray &bytes, bool banner, const ProfileMediaCrop &crop)
        : _context(context),
          _shape(banner ? 3.0 : 1.0),
          _crop(crop)
    {
        setObjectName(u"profile-crop-preview"_s);
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        // Decoded at the banner's width at most: the preview never needs
        // the full picture.
        const QSize size = reader.size();
        // A 3000 by 2000 picture is read at 1200 by 800. The lower bound of 1 keeps a very flat
        // picture, such as 10000 by 4, from being asked for at height 0.
        if (size.isValid() && size.width() > cropPreviewDecodeWidth)
            reader.setScaledSize(
                QSize(cropPreviewDecodeWidth,
                      std::max(1, int(std::lround(double(size.height()) * cropPreviewDecodeWidth / size.width())))));
        _picture = reader.read();
        // Bytes that can't be decoded leave a null picture. The glyph then takes its place, and
        // resizeEvent() centres it because no layout holds it.
        if (_picture.isNull()) {
            auto *broken = new GlyphView(PGlyph::line(cropBrokenGlyph), 40, context.colors().error, this);
            broken->setObjectName(u"profile-crop-broken"_s);
            _broken = broken;
        }
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The height follows from the body's fixed width: 420 for the avatar's square box, 140 for
        // the banner's 3:1 box.
        setFixedHeight(int(std::lround(cropBodyWidth / _shape)));
    }

    bool shows() const { return !_picture.isNull(); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        if (_broken)
            _broken->setGeometry((width() - 40) / 2, (height() - 40) / 2, 40, 40);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        // Filled before the null check, so a broken picture still gets its rounded panel and
        // transparent pixels show this colour.
        painter.fillPath(clip, _context.colors().surfaceContainerHighest);
        if (_picture.isNull())
            return;
        painter.setClipPath(clip);
        const double zoom = std::clamp(_crop.zoom, 1.0, 4.0);
        // The larger ratio wins, so no part of the box stays bare. A 1200 by 675 picture in a 420
        // by 140 box gives max(0.35, 0.207) = 0.35 at zoom 1 and is drawn 420 by 236.25.
        const double cover = std::max(double(width()) / _picture.width(), double(height()) / _picture.height()) * zoom;
        const QSizeF drawn(_picture.width() * cover, _picture.height() * cover);
        // The box minus the drawn size is zero or negative, so this shifts the picture by a share
        // of its overhang. In the same example y = 0.5 puts the top at (140 - 236.25) * 0.5, about
        // -48.
        const QPointF at((width() - drawn.width()) * std::clamp(_crop.x, 0.0, 1.0),
                         (height() - drawn.height()) * std::clamp(_crop.y, 0.0, 1.0));
        painter.drawImage(QRectF(at, drawn), _picture);
    }

private:
    PlimorContext &_context;
    double _shape;
    // Bound to ProfileCrop's own _crop; a copy would freeze the preview at the opening crop.
    const ProfileMediaCrop &_crop;
    QImage _picture;
    QWidget *_broken = nullptr;
};

// A position of 0.25 reads as 25%, a zoom of 2.5 as 250%.
QString percent(double value)
{
    return QString::number(std::lround(value * 100)) + u'%';
}

} // namespace

ProfileCrop::ProfileCrop(PlimorContext &context, QByteArray bytes, bool banner, bool orvane,
                         std::function<void(ProfileMedia)> done, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _bytes(std::move(bytes)),
      _banner(banner),
      _orvane(orvane),
      _done(std::move(done))
{
    setObjectName(u"profile-crop"_s);
    setFixedWidth(cropBodyWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    _preview = new CropPreview(context, _bytes, banner, _crop);
    column->addWidget(_preview);
    // The member pointer names the field of _crop a slider edits, so one loop serves all three.
    // setCrop() indexes _sliders in the order of this list: zoom, x, y.
    struct SliderSpec {
        QString key;
        double from;
        double to;
        double ProfileMediaCrop::*value;
    };
    for (const SliderSpec &spec : {SliderSpec{u"cropZoom"_s, 1, 4, &ProfileMediaCrop::zoom},
                                   SliderSpec{u"cropHorizontal"_s, 0, 1, &ProfileMediaCrop::x},
                                   SliderSpec{u"cropVertical"_s, 0, 1, &ProfileMediaCrop::y}}) {
        column->addWidget(
            plainLabel(context, context.t(spec.key), context.theme().text.labelLarge, context.colors().onSurface));
        auto *slider = new QSlider(Qt::Horizontal);
        slider->setObjectName(u"profile-crop-"_s + spec.key);
        slider->setRange(0, cropSliderSteps);
        // Set before the handler is connected, so the rounded starting position isn't written back
        // into _crop.
        slider->setValue(int(std::lround((_crop.*spec.value - spec.from) / (spec.to - spec.from) * cropSliderSteps)));
        slider->setAccessibleName(context.t(spec.key));
        slider->setAccessibleDescription(percent(_crop.*spec.value));
        // The handler takes spec by value because the list it comes from is gone after the loop.
        // Position 500 of the zoom slider gives 1 + 3 * 500 / 1000 = 2.5.
        connect(slider, &QSlider::valueChanged, this, [this, slider, spec](int position) {
            _crop.*spec.value = spec.from + (spec.to - spec.from) * position / cropSliderSteps;
            slider->setAccessibleDescription(percent(_crop.*spec.value));
            _preview->update();
        });
        _sliders << slider;
        column->addWidget(slider);
    }
    QLabel *limits = plainLabel(context, context.t(u"profileImageLimits"_s), context.theme().text.bodySmall,
                                context.colors().onSurfaceVariant);
    limits->setWordWrap(true);
    column->addWidget(limits);
    _errorLine = plainLabel(context, QString(), context.theme().text.bodyMedium, context.colors().error);
    _errorLine->setObjectName(u"profile-crop-error"_s);
    _errorLine->setWordWrap(true);
    column->addWidget(_errorLine);
    _progress = new QProgressBar;
    _progress->setObjectName(u"profile-crop-progress"_s);
    // Equal ends make Qt show a moving bar without a percentage; prepare() reports no steps in
    // between.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    column->addWidget(_progress);
    refresh();
}

void ProfileCrop::setCrop(ProfileMediaCrop crop)
{
    // Zoom's range of 1 to 4 is brought to 0 to 1 like the other two, so a zoom of 2.5 lands on
    // step 500.
    const double values[] = {(crop.zoom - 1) / 3, crop.x, crop.y};
    // Each slider that moves runs its handler, which writes the stepped value to _crop: 0.3333
    // becomes step 333 and so 0.333. For that reason _crop is assigned after this loop.
    for (int index = 0; index < 3; ++index)
        _sliders[index]->setValue(int(std::lround(std::clamp(values[index], 0.0, 1.0) * cropSliderSteps)));
    // The sliders' steps round; the values asked for are kept as they are.
    _crop =
        ProfileMediaCrop{std::clamp(crop.x, 0.0, 1.0), std::clamp(crop.y, 0.0, 1.0), std::clamp(crop.zoom, 1.0, 4.0)};
    const double exact[] = {_crop.zoom, _crop.x, _crop.y};
    for (int index = 0; index < 3; ++index)
        _sliders[index]->setAccessibleDescription(percent(exact[index]));
    _preview->update();
}

QWidget *ProfileCrop::saveButton() const
{
    return _save;
}

QWidget *ProfileCrop::cancelButton() const
{
    return _cancel;
}

void ProfileCrop::setButtons(PButton *cancel, PButton *save)
{
    _cancel = cancel;
    _save = save;
    refresh();
}

// Brings the controls in line with _busy and _error, so callers change those first. The
// constructor runs it before setButtons() has been called, hence the null checks on the buttons.
void ProfileCrop::refresh()
{
    for (QSlider *slider : _sliders)
        slider->setEnabled(!_busy);
    _errorLine->setVisible(_error.has_value());
    _errorLine->setText(_error ? _context.t(*_error) : QString());
    _progress->setVisible(_busy);
    if (_cancel)
        _cancel->setEnabled(!_busy);
    if (_save)
        _save->setEnabled(!_busy);
}

QCoro::Task<> ProfileCrop::save()
{
    // A second call during a preparation ends here, so two never run at once on the same body.
    if (_busy)
        co_return;
    _busy = true;
    _error.reset();
    refresh();
    // A slot of busyChanged, or anything that runs during the await, may destroy this widget while
    // the coroutine lives on. self is therefore checked after each such point before a member is
    // touched.
    QPointer<ProfileCrop> self(this);
    Q_EMIT busyChanged(true);
    if (!self)
        co_return;
    std::optional<ProfileMedia> prepared;
    QString refusal;
    try {
        prepared = co_await ProfileMedia::prepare(_bytes, _banner, _orvane, _crop);
    } catch (const ProfileMediaError &error) {
        // Both handlers only note a key, so a failed preparation ends as a message in the dialog
        // and not as an exception out of save().
        refusal = error.key();
    } catch (...) {
        refusal = u"profileImageInvalid"_s;
    }
    if (!self)
        co_return;
    // Cleared before the signal, so a slot that asks busy() gets the new state.
    _busy = false;
    if (prepared) {
        Q_EMIT busyChanged(false);
        // The callback may close the dialog around this widget, so no member is read after it.
        if (self)
            _done(*prepared);
        co_return;
    }
    _error = refusal;
    refresh();
    Q_EMIT busyChanged(false);
}

QCoro::Task<std::optional<ProfileMedia>> cropProfileMedia(QPointer<QWidget> context, PlimorContext *plimor,
                                                          QByteArray bytes, bool banner, bool orvane)
{
    // Owned jointly by the builder, the done callback and this coroutine, so the media doesn't
    // depend on the dialog's widgets still existing.
    auto result = std::make_shared<std::optional<ProfileMedia>>();
    const DialogBuilder build = [plimor, bytes, banner, orvane, result](DialogRoute &route) -> QWidget * {
        QPointer<DialogRoute> target(&route);
        auto *body = new ProfileCrop(*plimor, bytes, banner, orvane, [target, result](ProfileMedia media) {
            *result = std::move(media);
            if (target)
                target->close(true);
        });
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(body);
        // The scroll area fills itself in the platform's window colour: the
        // dialog's own surface shows through instead.
        scroll->viewport()->setAutoFillBackground(false);
        // setWidget() turns this property on for the widget it takes, so it has to be cleared
        // afterwards.
        body->setAutoFillBackground(false);
        scroll->setFixedWidth(cropBodyWidth + 12);
        // A body shorter than 520 asks for just its own height; a taller one can be shrunk to 520
        // and scrolled.
        scroll->setMinimumHeight(std::min(body->sizeHint().height(), 520));
        auto *cancel = new PButton(
            *plimor, u"cancel"_s,
            [target] {
                if (target)
                    target->close();
            },
            std::nullopt, true);
        cancel->setObjectName(u"profile-crop-cancel"_s);
        QPointer<ProfileCrop> crop(body);
        auto *save = new PButton(*plimor, u"save"_s, [crop] {
            if (crop)
                runInBackground(crop->save(), u"profile crop"_s);
        });
        save->setObjectName(u"profile-crop-save"_s);
        body->setButtons(cancel, save);
        return alertDialog(*plimor, plimor->t(banner ? u"uploadBanner"_s : u"uploadAvatar"_s), scroll, {cancel, save});
    };
    const QVariant closed = co_await plimorDialog(context, plimor, build);
    // An invalid value means the dialog ended without a saved picture.
    if (!closed.isValid())
        co_return std::nullopt;
    co_return *result;
}

} // namespace plimor

#include "moc_profile_crop.cpp"
