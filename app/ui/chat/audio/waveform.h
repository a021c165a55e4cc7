#pragma once

#include "core/json/json.h"

#include <QColor>
#include <QLineF>
#include <QList>
#include <QWidget>

namespace plimor {

// One bar of a waveform: a vertical stroke and whether it lies in the part
// already played.
struct WaveformBar {
    QLineF line;
    bool played = false;
};

// The numbers of an item's "waveform" list, each clamped to 0..1; anything
// else in the list is left out.
QList<qreal> waveformSamples(const Json &waveform);

// A bar every 4 pixels (1 to 48 bars), each the height of its sample (0.12
// with no samples), at least 3 pixels, centred on the strip's middle. Bars
// before `progress` (0..1) of the width are played.
QList<WaveformBar> waveformBars(const QList<qreal> &samples, qreal progress, QSizeF size);

// The painted strip of bars of a voice note or a library sound.
class Waveform : public QWidget {
    Q_OBJECT

public:
    static constexpr int stripHeight = 36;
    static constexpr qreal barWidth = 2;

    explicit Waveform(QWidget *parent = nullptr);

    void setSamples(QList<qreal> samples);
    void setProgress(qreal progress);
    void setColours(QColor played, QColor unplayed);

    const QList<qreal> &samples() const { return _samples; }
    qreal progress() const { return _progress; }

    QSize sizeHint() const override { return {192, stripHeight}; }
    QSize minimumSizeHint() const override { return {4, stripHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<qreal> _samples;
    qreal _progress = 0;
    QColor _played;
    QColor _unplayed;
};

} // namespace plimor
