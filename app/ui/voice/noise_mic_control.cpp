/*
 * Puts one given widget in a layout without margins, which makes it a child of the wrapper and
 * lets it fill the space.
 */
#include "ui/voice/noise_mic_control.h"

#include <QHBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

NoiseMicControl::NoiseMicControl(PlimorContext &context, QWidget *child, QWidget *parent)
    : QWidget(parent),
      _child(child)
{
    Q_UNUSED(context);
    setObjectName(u"noise-mic-control"_s);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

} // namespace plimor
