#pragma once

#include "ui/kit/controls/p_icon.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;
class PMenuSlider;

// The microphone gain slider: 0 to 2 in 40 steps, one change at the end of
// a drag. It shows nothing unless the program can apply a gain.
class MicrophoneGainControl : public QWidget {
    Q_OBJECT

public:
    using Reader = std::function<double()>;
    using Change = std::function<QCoro::Task<>(double)>;
    // Whether the program can apply a gain; asked once.
    using Supported = std::function<QCoro::Task<bool>()>;

    MicrophoneGainControl(PlimorContext &context, QString label, Reader value, Change onChanged, Supported supported,
                          QWidget *parent = nullptr);

    static constexpr int steps = 40;
    static constexpr double maximum = 2;

    bool saving() const { return _saving; }

private:
    void rebuild();
    static QCoro::Task<> ask(QPointer<MicrophoneGainControl> self, Supported supported);
    static QCoro::Task<> save(QPointer<MicrophoneGainControl> self, double value);

    PlimorContext &_context;
    QString _label;
    Reader _value;
    Change _onChanged;
    bool _supported = false;
    std::optional<double> _dragged;
    bool _saving = false;
    QWidget *_body = nullptr;
};

// What happens to other programs' sound during calls.
class DuckingControls : public QWidget {
    Q_OBJECT

public:
    explicit DuckingControls(PlimorContext &context, QWidget *parent = nullptr);

private:
    void rebuild();

    PlimorContext &_context;
    QWidget *_body = nullptr;
};

// The in-call audio options: output volume, the ducking choice and the
// stream data saver.
class CallAudioOptions : public QWidget {
    Q_OBJECT

public:
    explicit CallAudioOptions(PlimorContext &context, QWidget *parent = nullptr);

    static constexpr int volumeSteps = 20;

private:
    void rebuild();

    PlimorContext &_context;
    QWidget *_body = nullptr;
    // The step the volume drag passed last, so each step sends one change.
    std::optional<int> _volumeStep;
};

// Opens the call audio options anchored to `context` (desktop) or as a
// bottom sheet (narrow); completes when they close.
QCoro::Task<> showCallAudioOptions(QPointer<QWidget> context, PlimorContext *plimor);

class CallAudioOptionsButton : public PIcon {
    Q_OBJECT

public:
    explicit CallAudioOptionsButton(PlimorContext &context, QWidget *parent = nullptr);
};

} // namespace plimor
