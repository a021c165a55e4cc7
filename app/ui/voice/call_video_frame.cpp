/*
 * Shows one video widget over a solid background, with small toggles in the corner for fit and
 * mirroring. Option changes and toggle presses alike end in rebuild, which asks the builder for
 * the video, makes the controls anew and lets place set the geometry. CallVideoCard is a wrapper
 * that changes how frames beneath it behave: they drop their controls and let the mouse through.
 * Qt tells a widget about a change of its own parent but not of one further up, so the card
 * watches its child and has the frames inside check again.
 */
#include "ui/voice/call_video_frame.h"

#include "ui/kit/controls/p_icon.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// A toggle over the picture: a dark square holding a white icon, readable
// on any video.
class FrameToggle : public QWidget {
public:
    FrameToggle(PlimorContext &context, const QString &tooltip, char32_t glyph, std::function<void()> action,
                QWidget *parent)
        : QWidget(parent),
          _icon(new PIcon(context, PGlyph::line(glyph), tooltip, std::move(action), false, QColor(Qt::white), 18, this))
    {}

    PIcon *icon() const { return _icon; }

    void setSide(int side)
    {
        setFixedSize(side, side);
        // The whole square takes the press; the glyph sits in its middle.
        _icon->setGeometry(rect());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // An opacity of 0.54 comes to 137.7 of 255 and is rounded to 138.
        painter.setBrush(QColor(0, 0, 0, qRound(0.54 * 255)));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    PIcon *_icon;
};

constexpr int toggleInset = 4;

} // namespace

// ---- CallVideoFrame --------------------------------------------------------------

CallVideoFrame::CallVideoFrame(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options)),
      _fill(!_options.contain)
{
    setObjectName(u"call-video-frame"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The parent is already set by the base constructor, so the first build knows whether the
    // frame lies in a card.
    _insideCard = CallVideoCard::of(this);
    rebuild();
}

void CallVideoFrame::setOptions(Options options)
{
    // The fit goes back to its default only when `contain` itself changes. If the user switched a
    // camera to fit and new options arrive with the same `contain`, that choice stays.
    if (options.contain != _options.contain)
        _fill = !options.contain;
    _options = std::move(options);
    // The mirror button is not offered in these cases, so a picture left mirrored could not be
    // turned back by the user.
    if (!_options.mirrorable || _options.contain)
        _mirrored = false;
    rebuild();
}

int CallVideoFrame::controlSide() const
{
    return desktopPopovers(this) ? 36 : 48;
}

void CallVideoFrame::reviewCard()
{
    const bool inside = CallVideoCard::of(this);
    // Moving between two places that are both outside a card, or both inside one, must not rebuild
    // the video.
    if (inside == _insideCard)
        return;
    _insideCard = inside;
    rebuild();
}

bool CallVideoFrame::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        reviewCard();
    else if (event->type() == QEvent::Show)
        place();
    return QWidget::event(event);
}

void CallVideoFrame::rebuild()
{
    QWidget *previous = _video;
    // The builder may return the previous widget to keep it, or another one, or null. In the last
    // two cases the old widget is deleted here, so a builder must not delete it itself.
    QWidget *video = _options.builder ? _options.builder(fit(), previous) : nullptr;
    if (previous && previous != video)
        delete previous;
    _video = video;
    if (_video) {
        _video->setParent(this);
        // Only views that draw their own picture can turn it; the others
        // ignore the property.
        _video->setProperty("flipped", _mirrored);
        _video->setAttribute(Qt::WA_TransparentForMouseEvents, _insideCard);
        // Qt hides a widget when it gets a new parent, and a child added to a visible parent does
        // not appear by itself.
        _video->show();
    }

    // Label, glyph and the presence of the mirror button depend on the current state, so the
    // controls are made anew. Both button pointers lead into the deleted widget and are cleared
    // with it.
    delete _controls;
    _controls = nullptr;
    _fitButton = nullptr;
    _mirrorButton = nullptr;
    if (!_insideCard) {
        _controls = new QWidget(this);
        _controls->setObjectName(u"call-video-controls"_s);
        QPointer<CallVideoFrame> self(this);
        // The toggle names what a press will do, not what is shown now: a filled picture offers
        // fit.
        auto *fitToggle = new FrameToggle(
            _context, _fill ? _options.fitLabel : _options.fillLabel, _fill ? fitGlyph : fillGlyph,
            [self] {
                if (!self)
                    return;
                self->_fill = !self->_fill;
                self->rebuild();
            },
            _controls);
        _fitButton = fitToggle->icon();
        _fitButton->setObjectName(u"call-video-fit"_s);
        if (_options.mirrorable && !_options.contain) {
            auto *mirrorToggle = new FrameToggle(
                _context, _options.mirrorLabel, mirrorGlyph,
                [self] {
                    if (!self)
                        return;
                    self->_mirrored = !self->_mirrored;
                    self->rebuild();
                },
                _controls);
            _mirrorButton = mirrorToggle->icon();
            _mirrorButton->setObjectName(u"call-video-mirror"_s);
        }
        _controls->show();
    }
    place();
    update();
}

void CallVideoFrame::place()
{
    if (_video)
        _video->setGeometry(rect());
    if (!_controls)
        return;
    const int side = controlSide();
    int x = 0;
    // Direct children only, because each toggle holds an icon that is a widget too. The cast
    // relies on `_controls` having nothing but FrameToggle children.
    for (QWidget *toggle : _controls->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        static_cast<FrameToggle *>(toggle)->setSide(side);
        toggle->move(x, 0);
        x += side + toggleInset;
    }
    // The last gap is taken off again: two toggles of 36 bring x to 80, and the width becomes 76.
    // Raising keeps the controls above a video that was just added.
    _controls->setGeometry(toggleInset, toggleInset, std::max(0, x - toggleInset), side);
    _controls->raise();
}

void CallVideoFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(background));
}

void CallVideoFrame::resizeEvent(QResizeEvent *)
{
    place();
}

// ---- CallVideoCard ----------------------------------------------------------------

CallVideoCard::CallVideoCard(QWidget *child, QWidget *parent) : QWidget(parent), _child(child)
{
    setObjectName(u"call-video-card"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (!_child)
        return;
    _child->setParent(this);
    _child->installEventFilter(this);
    // Frames already inside the child were built without a card above them and still show their
    // controls.
    reviewFramesIn(_child);
}

CallVideoCard::~CallVideoCard()
{
    // A child handed on elsewhere before the card goes no longer lies in it.
    if (_child && _child->parentWidget() != this)
        reviewFramesIn(_child);
}

bool CallVideoCard::of(const QWidget *widget)
{
    // The search starts at the parent, so a card does not count as lying within itself.
    for (const QWidget *above = widget ? widget->parentWidget() : nullptr; above; above = above->parentWidget())
        if (qobject_cast<const CallVideoCard *>(above))
            return true;
    return false;
}

void CallVideoCard::reviewFramesIn(QWidget *root)
{
    // findChildren leaves out the root, which may be a frame itself.
    if (auto *frame = qobject_cast<CallVideoFrame *>(root))
        frame->reviewCard();
    for (CallVideoFrame *frame : root->findChildren<CallVideoFrame *>())
        frame->reviewCard();
}

bool CallVideoCard::eventFilter(QObject *watched, QEvent *event)
{
    // The event arrives after the parent has changed, so the frames see their new place. Returning
    // false lets the child handle it as well.
    if (watched == _child && event->type() == QEvent::ParentChange)
        reviewFramesIn(_child);
    return false;
}

void CallVideoCard::resizeEvent(QResizeEvent *)
{
    // A child that has moved elsewhere is sized by its new parent.
    if (_child && _child->parentWidget() == this)
        _child->setGeometry(rect());
}

} // namespace plimor

#include "moc_call_video_frame.cpp"
