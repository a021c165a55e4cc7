/*
 * Turns a JSON list of numbers into a row of vertical strokes and paints them as a strip split
 * into a played and an unplayed colour. The setters store a value and ask for a repaint only when
 * it differs from the one held. Painting works the bars out anew from the stored samples, the
 * progress and the widget's present size, so no geometry is kept between paints.
 */
#include "ui/chat/audio/waveform.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace plimor {

namespace {

constexpr qreal waveformEmptySample = 0.12;
constexpr qreal waveformMinimumBar = 3;
constexpr int waveformBarPitch = 4;
constexpr int waveformMaximumBars = 48;

} // namespace

QList<qreal> waveformSamples(const Json &waveform)
{
    QList<qreal> samples;
    const JsonList *list = waveform.asList();
    if (!list)
        return samples;
    for (const Json &value : *list) {
        if (!value.isNumber())
            continue;
        const double sample = value.toNumber();
        // NaN cannot come from JSON, but a clamp of one would keep it.
        samples.append(std::isnan(sample) ? 0.0 : std::clamp(sample, 0.0, 1.0));
    }
    return samples;
}

QList<WaveformBar> waveformBars(const QList<qreal> &samples, qreal progress, QSizeF size)
{
    // A strip 100 pixels wide gets 25 bars and one of 192 or more gets 48. The lower bound of 1
    // keeps the divisions by `count` valid at zero width.
    const int count = std::clamp(int(std::floor(size.width() / waveformBarPitch)), 1, waveformMaximumBars);
    QList<WaveformBar> bars;
    bars.reserve(count);
    const qsizetype available = samples.size();
    for (int i = 0; i < count; ++i) {
        // Picks a sample by position: with 100 samples and 48 bars, bar 1 reads sample 2 and bar
        // 47 sample 97. With fewer samples than bars, neighbours share one.
        const qreal sample = available > 0 ? samples[qsizetype(i) * available / count] : waveformEmptySample;
        const qreal height = std::max(sample * size.height(), waveformMinimumBar);
        const qreal x = (i + 0.5) * size.width() / count;
        WaveformBar bar;
        bar.line = QLineF(x, (size.height() - height) / 2, x, (size.height() + height) / 2);
        // At progress 0.5 of 48 bars, bars 0 to 23 are played; at 0 none is.
        bar.played = qreal(i) / count < progress;
        bars.append(bar);
    }
    return bars;
}

Waveform::Waveform(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(stripHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Waveform::setSamples(QList<qreal> samples)
{
    if (samples == _samples)
        return;
    _samples = std::move(samples);
    update();
}

void Waveform::setProgress(qreal progress)
{
    if (progress == _progress)
        return;
    _progress = progress;
    update();
}

void Waveform::setColours(QColor played, QColor unplayed)
{
    if (played == _played && unplayed == _unplayed)
        return;
    _played = played;
    _unplayed = unplayed;
    update();
}

void Waveform::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen played(_played, barWidth, Qt::SolidLine, Qt::RoundCap);
    QPen unplayed(_unplayed, barWidth, Qt::SolidLine, Qt::RoundCap);
    for (const WaveformBar &bar : waveformBars(_samples, _progress, QSizeF(size()))) {
        painter.setPen(bar.played ? played : unplayed);
        painter.drawLine(bar.line);
    }
}

} // namespace plimor

#include "moc_waveform.cpp"
