#include "ui/voice/call_video_frame.h"

#include "ui/kit/controls/p_icon.h"

#include <QEvent>

namespace plimor {

CallVideoFrame::CallVideoFrame(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options))
{
    _fill = !_options.contain;
}

void CallVideoFrame::setOptions(Options options)
{
    _options = std::move(options);
}

int CallVideoFrame::controlSide() const
{
    return 36;
}

bool CallVideoFrame::event(QEvent *event)
{
    return QWidget::event(event);
}

void CallVideoFrame::paintEvent(QPaintEvent *) {}

void CallVideoFrame::resizeEvent(QResizeEvent *) {}

void CallVideoFrame::rebuild() {}

void CallVideoFrame::place() {}

CallVideoCard::CallVideoCard(QWidget *child, QWidget *parent) : QWidget(parent), _child(child)
{
    if (_child)
        _child->setParent(this);
}

bool CallVideoCard::of(const QWidget *)
{
    return false;
}

void CallVideoCard::resizeEvent(QResizeEvent *) {}

} // namespace plimor

#include "moc_call_video_frame.cpp"
