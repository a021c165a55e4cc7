#pragma once

#include <QWidget>

namespace plimor {

class PlimorContext;

// TODO(noise suppression): the suppression mark and the button that opens
// the noise menu come with the noise controls; until then the microphone
// control stands alone.
class NoiseMicControl : public QWidget {
    Q_OBJECT

public:
    NoiseMicControl(PlimorContext &context, QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }

private:
    QWidget *_child;
};

} // namespace plimor
