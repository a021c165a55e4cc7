/*
 * Shows a camera preview as a scrolling desktop panel or a phone sheet, and lets the user confirm
 * only once the camera is ready. The constructor builds the body, then starts a coroutine that
 * awaits the owner's preparation and records whether it succeeded or threw. That result is the
 * stage, and a rebuild replaces the whole body to match it: progress bar, failure text or live
 * video. The confirm and flip buttons share one gate, which combines the stage with the owner's
 * optional busy flag. The outcome leaves through the close callback, with true for confirm and
 * false for cancel.
 */
#include "ui/media_controls/camera_preview_panel.h"

#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_check_box.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The page's fixed width. With its 24 pixel margins on both sides, 560 leaves 512 for the preview,
// which is where the 48 in the box's size hint comes from.
constexpr int desktopWidth = 560;
// The font has no camera-turn glyph: the clockwise arrow stands for the turn.
constexpr char32_t switchCameraGlyph = 59773;
// The preview's box on the dark ground every video view has.
constexpr unsigned videoGround = 0xFF111318;

// A box of a fixed aspect ratio, at most `maxHeight` tall, whose one child
// fills it; the hint's caption and the flip button lie over the child.
class AspectBox : public QWidget {
public:
    // The ratio is width over height and is divided by, so it must not be zero. A maxHeight of 0
    // means no limit.
    AspectBox(qreal ratio, int maxHeight, qreal radius) : _ratio(ratio), _maxHeight(maxHeight), _radius(radius)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Room for the flip button at least.
        setMinimumHeight(64);
    }

    // Changing the parent hides a widget, so show() has to follow it. Lowering the content keeps
    // it beneath overlays whatever order they were added in.
    void setContent(QWidget *content)
    {
        _content = content;
        content->setParent(this);
        content->lower();
        content->show();
        layoutContent();
    }
    void addOverlay(QWidget *overlay, Qt::Alignment alignment)
    {
        overlay->setParent(this);
        // Captions and buttons lie over the picture by design.
        markOverlay(overlay);
        _overlays.append({overlay, alignment});
        layoutContent();
    }

    // The size policy set in the constructor carries no height-for-width flag, so this override is
    // what makes a layout ask for the height below.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // At a ratio of 16:9, a width of 512 gives 288. With a limit of 250 the result is 250, and
        // the box is then wider than its ratio.
        const int height = qRound(width / _ratio);
        return _maxHeight > 0 ? std::min(height, _maxHeight) : height;
    }
    QSize sizeHint() const override { return QSize(desktopWidth - 48, heightForWidth(desktopWidth - 48)); }

protected:
    void resizeEvent(QResizeEvent *) override { layoutContent(); }
    void paintEvent(QPaintEvent *) override
    {
        // This ground shows wherever the child paints nothing, as around the progress bar or the
        // failure text.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), _radius, _radius);
        painter.fillPath(shape, QColor::fromRgba(videoGround));
    }

private:
    // Runs on each resize and after each addition, so the children need no layout of their own.
    // Overlays are raised in the order they were added, so a later one lies above an earlier one.
    void layoutContent()
    {
        if (_content)
            _content->setGeometry(rect());
        for (const auto &[overlay, alignment] : std::as_const(_overlays)) {
            // The list holds guarded pointers, so an overlay deleted elsewhere reads as null and
            // is passed over.
            if (!overlay)
                continue;
            if (alignment & Qt::AlignBottom) {
                // A bottom overlay spans the full width, and wrapped text needs more height as the
                // box narrows, so the height is asked for at the current width and the caption
                // grows upwards.
                const int height =
                    overlay->hasHeightForWidth() ? overlay->heightForWidth(width()) : overlay->sizeHint().height();
                overlay->setGeometry(0, this->height() - height, width(), height);
            } else {
                // Kept inside the box however small it is laid out.
                const QSize size = overlay->sizeHint().expandedTo(overlay->minimumSize()).boundedTo(this->size());
                // Every alignment without the bottom flag ends up here, in the top right corner
                // with a gap of 8. A 48 pixel button in a box 328 wide and 185 tall goes to x 272,
                // y 8. The clamps give up the gap before the button leaves the box: at a height of
                // 52, y becomes 4.
                overlay->setGeometry(std::max(0, width() - size.width() - 8),
                                     std::min(8, std::max(0, this->height() - size.height())), size.width(),
                                     size.height());
            }
            overlay->raise();
        }
    }

    qreal _ratio;
    int _maxHeight;
    qreal _radius;
    QPointer<QWidget> _content;
    QList<std::pair<QPointer<QWidget>, Qt::Alignment>> _overlays;
};

// The hint along the bottom of the picture, on a scrim dark enough for
// light text over any picture.
class HintCaption : public QLabel {
public:
    explicit HintCaption(const QString &text) : QLabel(text)
    {
        setObjectName(u"camera-preview-hint"_s);
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
        setContentsMargins(12, 8, 12, 8);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, QColor(0xF5, 0xF6, 0xFA));
        setPalette(palette);
    }

protected:
    // The inner block ends the scrim's painter before QLabel opens its own, since a widget can
    // have only one active painter at a time. The scrim goes first so that the text lies on top of
    // it.
    void paintEvent(QPaintEvent *event) override
    {
        {
            QPainter painter(this);
            painter.fillRect(rect(), QColor(0, 0, 0, 166));
        }
        QLabel::paintEvent(event);
    }
};

// Shows the text literally, even if it contains markup. The label has no parent yet; the layout or
// box it is added to takes it over.
QLabel *plainText(const QString &text, const QFont &font, const QColor &colour)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

// Repeating the current value emits nothing. The value is stored before the signal because the
// panel's slot ignores the argument and reads the state back through value().
void CameraPreviewBusy::set(bool value)
{
    if (_value == value)
        return;
    _value = value;
    Q_EMIT changed(value);
}

CameraPreviewPanel::CameraPreviewPanel(PlimorContext &context, Fields fields, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _fields(std::move(fields))
{
    setObjectName(_fields.phone ? u"mobile-camera-preview"_s : u"camera-preview"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    // The busy object is optional. Passing the panel as the connection's context ends the
    // connection when the panel is destroyed.
    if (_fields.busy)
        connect(_fields.busy, &CameraPreviewBusy::changed, this, [this] { syncButtons(); });
    rebuild();
    runInBackground(awaitPreparation(), u"camera preview"_s);
}

// Without a prepare callback nothing is awaited and the stage goes straight to ready. An exception
// is caught here and turned into the failed stage, so it doesn't reach the background runner.
QCoro::Task<> CameraPreviewPanel::awaitPreparation()
{
    QPointer<CameraPreviewPanel> self(this);
    Stage reached = Stage::ready;
    try {
        if (_fields.prepare)
            co_await _fields.prepare();
    } catch (...) {
        // The failure is the preview's: it shows here and confirming stays off.
        reached = Stage::failed;
    }
    // The panel may be destroyed while preparation is pending, after success or failure alike. The
    // guard lives in the coroutine's frame, so it can be tested before any member is touched.
    if (!self)
        co_return;
    _stage = reached;
    rebuild();
}

// A missing busy object counts as not busy. The confirm handlers ask this again on a press,
// besides the enabled state that syncButtons sets.
bool CameraPreviewPanel::canConfirm() const
{
    return _stage == Stage::ready && !(_fields.busy && _fields.busy->value());
}

void CameraPreviewPanel::syncButtons()
{
    for (const QPointer<QWidget> &button : std::as_const(_confirmers))
        if (button)
            button->setEnabled(canConfirm());
    if (_flipButton)
        _flipButton->setEnabled(canConfirm());
}

// The old confirm buttons belong to the retired body, so the list is emptied before the builders
// append new ones. Syncing comes last, so that new buttons start in the right state even if the
// owner is already busy.
void CameraPreviewPanel::rebuild()
{
    if (_body)
        retireWidget(_body);
    _confirmers.clear();
    _body = _fields.phone ? mobileSheet() : desktopPanel();
    _column->addWidget(_body);
    syncButtons();
}

QWidget *CameraPreviewPanel::previewBox(bool caption)
{
    // On a phone the picture gets at most 38% of the window's height, so a window 800 tall allows
    // 304. It is measured when the box is built, and a later window resize doesn't change it.
    const int maxHeight = _fields.phone && window() ? qRound(window()->height() * 0.38) : 0;
    auto *box = new AspectBox(aspectRatio(), maxHeight, _fields.phone ? 16 : 12);
    box->setObjectName(u"camera-preview-video"_s);
    QWidget *content = nullptr;
    if (_stage == Stage::preparing) {
        auto *holder = new QWidget;
        auto *centre = new QVBoxLayout(holder);
        auto *progress = new QProgressBar;
        progress->setObjectName(u"camera-preview-progress"_s);
        // An empty range turns the bar into a moving indicator without a percentage, as
        // preparation reports no progress.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(120, 4);
        centre->addWidget(progress, 0, Qt::AlignCenter);
        content = holder;
    } else if (_stage == Stage::failed) {
        auto *failure =
            plainText(_fields.failure, _context.font(_context.theme().text.bodyMedium), QColor(0xF5, 0xF6, 0xFA));
        failure->setObjectName(u"camera-preview-failure"_s);
        failure->setAlignment(Qt::AlignCenter);
        content = failure;
    } else {
        content = _fields.video ? _fields.video() : new QWidget;
    }
    box->setContent(content);
    // The desktop layout passes false because it already shows the hint as text above the box.
    if (_stage == Stage::ready && caption)
        box->addOverlay(new HintCaption(_fields.hint), Qt::AlignBottom);
    if (_stage == Stage::ready && _fields.phone) {
        auto *flip = new PIcon(_context, PGlyph::line(switchCameraGlyph), u"switchCamera"_s, [this] {
            if (_fields.flip)
                _fields.flip();
        });
        flip->setObjectName(u"camera-preview-flip"_s);
        flip->setFixedSize(48, 48);
        // Remembered so that syncButtons can disable flipping under the same gate as confirming.
        _flipButton = flip;
        box->addOverlay(flip, Qt::AlignTop | Qt::AlignRight);
    }
    return box;
}

QWidget *CameraPreviewPanel::desktopPanel()
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"camera-preview-scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *page = new QWidget;
    page->setFixedWidth(desktopWidth);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    const ColorScheme &colours = _context.colors();
    auto *title = plainText(_fields.title, _context.font(_context.theme().text.titleLarge), colours.onSurface);
    title->setObjectName(u"camera-preview-title"_s);
    column->addWidget(title);
    column->addWidget(
        plainText(_fields.hint, _context.font(_context.theme().text.bodyMedium), colours.onSurfaceVariant));
    column->addWidget(previewBox(false));
    // The controls are asked for only when ready, and the callback may return null to add none.
    if (_stage == Stage::ready && _fields.controls)
        if (QWidget *controls = _fields.controls())
            column->addWidget(controls);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    // Kept out of the confirmers list, so cancelling stays possible while the camera is being
    // prepared, has failed or is busy.
    auto *cancel = new PButton(
        _context, _fields.cancel,
        [this] {
            if (_fields.close)
                _fields.close(false);
        },
        {}, true);
    cancel->setObjectName(u"camera-preview-cancel"_s);
    auto *confirm = new PButton(_context, _fields.confirm, [this] {
        if (canConfirm() && _fields.close)
            _fields.close(true);
    });
    confirm->setObjectName(u"camera-preview-confirm"_s);
    _confirmers.append(confirm);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);
    scroll->setWidget(page);
    scroll->setMinimumWidth(desktopWidth);
    // Short pages get their full height without scrolling; a page 900 tall asks for 640 and
    // scrolls the rest.
    scroll->setMinimumHeight(std::min(page->sizeHint().height(), 640));
    return scroll;
}

QWidget *CameraPreviewPanel::mobilePreview()
{
    return previewBox(true);
}

QWidget *CameraPreviewPanel::mobileSheet()
{
    auto *sheet = new QWidget;
    auto *outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"camera-preview-scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    // The sheet that holds the panel draws the grab bar and closes on it.
    column->setContentsMargins(16, 8, 16, 12);
    column->setSpacing(12);
    const ColorScheme &colours = _context.colors();
    auto *title = plainText(_fields.title, _context.font(_context.theme().text.titleMedium), colours.onSurface);
    title->setObjectName(u"camera-preview-title"_s);
    column->addWidget(title);
    column->addWidget(mobilePreview());
    if (_stage == Stage::ready && _fields.controls)
        if (QWidget *controls = _fields.controls())
            column->addWidget(controls);
    auto *skip = new PCheckBox(_context, _context.t(u"callCameraSkipPreview"_s));
    skip->setObjectName(u"camera-skip-preview"_s);
    // Set before the signal is connected, so restoring the tick after a rebuild doesn't report a
    // change to the owner.
    skip->setChecked(_skip);
    connect(skip, &QCheckBox::toggled, this, [this](bool checked) {
        _skip = checked;
        if (_fields.onSkipChanged)
            _fields.onSkipChanged(checked);
    });
    column->addWidget(skip);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    // The button sits in a footer outside the scroll area, so it stays in view however long the
    // controls are.
    auto *confirm = new PButton(_context, _fields.confirm, [this] {
        if (canConfirm() && _fields.close)
            _fields.close(true);
    });
    confirm->setObjectName(u"camera-preview-confirm"_s);
    confirm->setMinimumHeight(48);
    _confirmers.append(confirm);
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 8, 16, 16);
    footer->addWidget(confirm);
    outer->addLayout(footer);
    return sheet;
}

} // namespace plimor

#include "moc_camera_preview_panel.cpp"
