/*
 * Turns the state of the composer and its attachments into widgets above the composer row.
 * `refresh` runs on the `changed` signal of `ComposerAttachments`, updates the chips, the
 * preparing row, the photo banner and the upload line in that order, then shows or hides the whole
 * block by what they left visible. The parts keep no upload state of their own, so calling
 * `refresh` again is harmless. Presses go the other way, through guarded pointers, back to
 * `Composer` or `ComposerAttachments`, whose next `changed` brings the result here.
 */
#include "ui/chat/composer_attachment_rows.h"

#include "core/json/readers.h"
#include "ui/chat/composer.h"
#include "ui/chat/composer_attachments.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t attachmentRowsFileGlyph = 59672;
constexpr char32_t attachmentRowsRemoveGlyph = 59737;
constexpr int attachmentRowsThumbnail = 22;
constexpr int attachmentRowsLineHeight = 2;
constexpr int attachmentRowsGap = 8;
// With the 90 frames of a sweep, one pass of the segment lasts 90 × 16 = 1440 ms.
constexpr int attachmentRowsFrameMs = 16;
// One sweep of the sliding segment, in frames.
constexpr int attachmentRowsSweep = 90;

// The chip's picture, clipped to a circle.
class AttachmentChipThumbnail : public QWidget {
public:
    AttachmentChipThumbnail(PlimorContext &context, const QString &url, QWidget *parent = nullptr) : QWidget(parent)
    {
        // Comes first, because the image's geometry and the mask below are both taken from
        // `rect()`.
        setFixedSize(attachmentRowsThumbnail, attachmentRowsThumbnail);
        PlimorImage::Options options;
        options.url = url;
        options.width = attachmentRowsThumbnail;
        options.height = attachmentRowsThumbnail;
        options.thumbnail = true;
        auto *image = new PlimorImage(context, options, this);
        image->setObjectName(u"attachment-chip-thumbnail"_s);
        image->setGeometry(rect());
        // The image is a child widget, so a clip in this widget's own painting would not reach it;
        // a mask cuts the children too.
        setMask(QRegion(rect(), QRegion::Ellipse));
    }
};

// One pending attachment: its picture or a file glyph, its name as the
// service or the user wrote it, and the remove control.
class AttachmentChip : public QWidget {
public:
    // An empty `onRemove` makes a chip without the remove control. The chip has no parent yet: the
    // layout it is added to gives it one.
    AttachmentChip(PlimorContext &context, const JsonMap &record, std::function<void()> onRemove) : _context(context)
    {
        setObjectName(u"attachment-chip"_s);
        const QString url = string(record[u"thumbnail_url"]);
        QWidget *leading = nullptr;
        if (!url.isEmpty()) {
            leading = new AttachmentChipThumbnail(context, url);
        } else {
            // A `PIcon` is a control, so here it gives up focus and mouse events and stays a mere
            // picture with no action.
            auto *glyph = new PIcon(context, PGlyph::line(attachmentRowsFileGlyph), QString(), {}, false,
                                    context.colors().onSurfaceVariant, 16);
            glyph->setObjectName(u"attachment-chip-file"_s);
            glyph->setFocusPolicy(Qt::NoFocus);
            glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
            leading = glyph;
        }
        QLabel *name = plainLabel(context, string(record[u"filename"]), context.theme().text.bodySmall,
                                  context.colors().onSurface);
        name->setObjectName(u"attachment-chip-name"_s);
        // Wrapping is off so that a long name cannot make the chip taller; the width limit below
        // keeps it from filling the row.
        name->setWordWrap(false);
        name->setMaximumWidth(220);
        auto *row = new QHBoxLayout(this);
        // The right margin is 2 beside the remove control and 10 where the name is the last thing
        // in the chip. `onRemove` is tested here and below before it is moved into the button,
        // since a moved-from function may be empty.
        row->setContentsMargins(8, 4, onRemove ? 2 : 10, 4);
        row->setSpacing(6);
        row->addWidget(leading);
        row->addWidget(name);
        if (onRemove) {
            _remove = new PIcon(context, PGlyph::line(attachmentRowsRemoveGlyph), u"removeAttachment"_s,
                                std::move(onRemove), false, std::nullopt, 16);
            _remove->setObjectName(u"attachment-chip-remove"_s);
            row->addWidget(_remove);
        }
        setAccessibleName(string(record[u"filename"]));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.colors().surfaceContainerHighest);
        // Half the height rounds the ends into full half circles: a chip 30 high gets a radius of
        // 15.
        const qreal radius = height() / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }

private:
    PlimorContext &_context;
    PIcon *_remove = nullptr;
};

} // namespace

// The timer is only prepared here. `updateTimer` decides when it runs, so a line that is hidden or
// shows a known share costs no repaints.
ComposerUploadLine::ComposerUploadLine(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _timer(new QTimer(this))
{
    setObjectName(u"composer-upload-line"_s);
    setFixedHeight(attachmentRowsLineHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _timer->setInterval(attachmentRowsFrameMs);
    connect(_timer, &QTimer::timeout, this, [this] {
        // The phase runs from 0 to 89 and starts over, which keeps the arithmetic in `paintEvent`
        // within one sweep.
        _phase = (_phase + 1) % attachmentRowsSweep;
        update();
    });
}

// The mode may change with the value, from sliding to a known share or back, so the timer is
// settled again each time.
void ComposerUploadLine::setProgress(std::optional<double> progress)
{
    _progress = progress;
    updateTimer();
    update();
}

bool ComposerUploadLine::sliding() const
{
    return !_progress && !_context.animationsDisabled();
}

// The timer needs both conditions, and either can change alone: the progress through
// `setProgress`, the visibility through the show and hide events.
void ComposerUploadLine::updateTimer()
{
    if (sliding() && isVisible())
        _timer->start();
    else
        _timer->stop();
}

// `refreshLine` sets the progress before it shows the line, and at that moment `isVisible` may
// still be false. The timer then gets its start from here.
void ComposerUploadLine::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void ComposerUploadLine::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Stopped outright, whatever the progress is; the next show event settles it again.
    _timer->stop();
}

void ComposerUploadLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.colors().surfaceContainerHighest);
    const QColor fill = _context.colors().primary;
    if (sliding()) {
        const int segment = width() * 2 / 5;
        // The segment enters from beyond the left edge and leaves beyond the right one. At a width
        // of 400 it is 160 wide: phase 0 puts its start at -160, phase 45 at 560 × 45 / 90 - 160 =
        // 120, and phase 89 at 393.
        const int start = (width() + segment) * _phase / attachmentRowsSweep - segment;
        painter.fillRect(QRect(start, 0, segment, height()), fill);
        return;
    }
    // With animations off an unknown share shows as none done.
    const double share = std::clamp(_progress.value_or(0.0), 0.0, 1.0);
    // The share is clamped first, so a value outside 0 to 1 can't draw past the line. At a width
    // of 400 a share of 0.25 fills 100 pixels.
    painter.fillRect(QRect(0, 0, int(std::lround(width() * share)), height()), fill);
}

// Both references are kept for the widget's whole life, so the composer and its attachments must
// outlive it. Nothing is built until the first `refresh`.
ComposerAttachmentRows::ComposerAttachmentRows(PlimorContext &context, Composer &composer,
                                               ComposerAttachments &attachments, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _composer(composer),
      _attachments(attachments),
      _column(new QVBoxLayout(this))
{
    setObjectName(u"composer-attachments"_s);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    connect(&attachments, &ComposerAttachments::changed, this, &ComposerAttachmentRows::refresh);
}

void ComposerAttachmentRows::refresh()
{
    refreshChips();
    refreshOptimizing();
    refreshPhotoBanner();
    refreshLine();
    // `isHidden` tells only whether the part itself was hidden. `isVisible` would also be false
    // while this widget is hidden, and then the block could never show itself again.
    const bool any = (_chips && !_chips->isHidden()) || (_optimizing && !_optimizing->isHidden()) ||
                     (_photoBanner && !_photoBanner->isHidden()) || (_line && !_line->isHidden());
    setVisible(any);
}

void ComposerAttachmentRows::refreshChips()
{
    const JsonList &pending = _composer.pendingAttachments();
    // While a photo message waits, its chips can't be removed: `retryPhotoMessage` tells a
    // finished upload by the pending list having grown, and the message is meant to go out whole.
    const bool removable = !_attachments.pendingPhotoMessage();
    if (pending.isEmpty()) {
        if (_chips)
            _chips->hide();
        // Forgetting the shown list makes the next attachment rebuild the chips, even if it equals
        // the one shown before.
        _shownChips = JsonList();
        return;
    }
    if (!_chips) {
        _chips = new QWidget(this);
        _chips->setObjectName(u"composer-chips"_s);
        auto *wrap = new WrapLayout(6, 6, WrapLayout::Lines::packed, _chips);
        wrap->setContentsMargins(20, 6, 20, 0);
        // Index 0 keeps the chips on top even when another part was built before them.
        _column->insertWidget(0, _chips);
    }
    _chips->show();
    // `changed` also comes with each progress report of a video, so the chips are rebuilt only
    // when the records or their removability differ.
    if (_chipsRemovable == removable && _shownChips == pending)
        return;
    // A copy of its own, so the comparison above is with what was last shown and not with the
    // composer's live list.
    _shownChips = pending.copy();
    _chipsRemovable = removable;
    retireChildren(_chips);
    QPointer<Composer> composer(&_composer);
    for (qsizetype index = 0; index < pending.size(); ++index) {
        std::function<void()> onRemove;
        if (removable) {
            // The record is captured rather than its index, since indexes shift when an earlier
            // attachment goes.
            const Json record = pending.at(index);
            onRemove = [composer, record] {
                if (composer)
                    composer->removePendingAttachment(record);
            };
        }
        _chips->layout()->addWidget(new AttachmentChip(_context, object(pending.at(index)), std::move(onRemove)));
    }
}

void ComposerAttachmentRows::refreshOptimizing()
{
    // The name is set only while a file is being prepared. `upload` clears it before sending the
    // bytes, so this row goes while the line below stays.
    const std::optional<QString> &name = _attachments.uploadName();
    if (!name) {
        if (_optimizing)
            _optimizing->hide();
        return;
    }
    if (!_optimizing) {
        _optimizing = new QWidget(this);
        _optimizing->setObjectName(u"composer-optimizing"_s);
        _optimizingText =
            plainLabel(_context, QString(), _context.theme().text.bodySmall, _context.colors().onSurfaceVariant);
        _optimizingText->setObjectName(u"composer-optimizing-text"_s);
        _optimizingText->setWordWrap(false);
        QPointer<ComposerAttachments> attachments(&_attachments);
        _cancelUpload = new PButton(
            _context, u"cancel"_s,
            [attachments] {
                if (attachments)
                    attachments->cancelUpload();
            },
            std::nullopt, true);
        _cancelUpload->setObjectName(u"composer-cancel-upload"_s);
        layout::Row{layout::Expanded{_optimizingText}, _cancelUpload}
            .spacing(attachmentRowsGap)
            .padding(QMargins(20, 6, 20, 0))
            .attachTo(_optimizing);
        // Right under the chips if they exist, else on top; chips built later push it down by
        // taking index 0.
        _column->insertWidget(_chips ? _column->indexOf(_chips) + 1 : 0, _optimizing);
    }
    QString text = _context.t(u"optimizingMedia"_s) + u" "_s + *name;
    // Only the compression of a video reports progress, so other files show the name alone. A
    // share of 0.424 reads as 42%.
    if (const std::optional<double> &progress = _attachments.uploadProgress())
        text += u" "_s + QString::number(std::lround(*progress * 100)) + u"%"_s;
    _optimizingText->setText(text);
    _cancelUpload->setEnabled(_attachments.uploadCancel() != nullptr);
    _optimizing->show();
}

void ComposerAttachmentRows::refreshPhotoBanner()
{
    // No failure flag is kept: a photo message that is pending while no upload runs counts as one
    // that stopped. Its upload hides the banner again as soon as it begins.
    const bool shown = _attachments.pendingPhotoMessage() && !_attachments.uploading();
    if (!shown) {
        if (_photoBanner)
            _photoBanner->hide();
        return;
    }
    if (!_photoBanner) {
        _photoBanner = new QWidget(this);
        _photoBanner->setObjectName(u"composer-photo-retry"_s);
        QLabel *text = plainLabel(_context, _context.t(u"photoEditorUploadFailed"_s), _context.theme().text.bodySmall,
                                  _context.colors().error);
        text->setObjectName(u"composer-photo-retry-text"_s);
        QPointer<ComposerAttachments> attachments(&_attachments);
        _photoRetry = new PButton(_context, u"retry"_s, [attachments] {
            if (attachments)
                attachments->run([attachments]() -> QCoro::Task<> {
                    // Tested again inside the task, because the attachments may go between the
                    // press and the task's start.
                    if (attachments)
                        co_await attachments->retryPhotoMessage();
                });
        });
        _photoRetry->setObjectName(u"composer-photo-retry-button"_s);
        _photoCancel = new PButton(
            _context, u"cancel"_s,
            [attachments] {
                if (attachments)
                    attachments->dropPhotoMessage();
            },
            std::nullopt, true);
        _photoCancel->setObjectName(u"composer-photo-cancel"_s);
        layout::Row{layout::Expanded{text}, _photoRetry, _photoCancel}
            .spacing(attachmentRowsGap)
            .padding(QMargins(20, 6, 20, 0))
            .attachTo(_photoBanner);
        // Above the upload line if that was built first, else at the end, where a later line is
        // added below it.
        _column->insertWidget(_line ? _column->indexOf(_line) : _column->count(), _photoBanner);
    }
    _photoBanner->show();
}

void ComposerAttachmentRows::refreshLine()
{
    if (!_attachments.uploading()) {
        if (_line)
            _line->hide();
        return;
    }
    if (!_line) {
        _line = new ComposerUploadLine(_context, this);
        auto *holder = _column;
        holder->addSpacing(6);
        holder->addWidget(_line);
    }
    // With animations off the line shows the share known, else it slides
    // while the share is unknown or the file is on its way.
    const std::optional<double> progress = _attachments.uploadProgress();
    // A number is passed even when the share is unknown, so the line never has to slide with
    // animations off.
    if (_context.animationsDisabled())
        _line->setProgress(progress.value_or(0.0));
    else
        _line->setProgress(_attachments.uploadName() ? progress : std::nullopt);
    _line->show();
}

} // namespace plimor

#include "moc_composer_attachment_rows.cpp"
