#pragma once

#include "services/noise_suppression.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace plimor {

class PlimorContext;

// The translation key of a mode's label ("noiseModeStandard"); its caption
// is the same key followed by "Hint".
QString noiseModeLabel(NoiseMode mode);
QString noiseModeLabel(const QString &mode);
// The colour of the paused warning on each theme.
QColor _noiseWarningColor(const PlimorContext &context);

// The mode list, the notices and the automatic gate switch; it follows the
// state's noise service and stays where it is while a choice applies.
class NoiseControls : public QWidget {
    Q_OBJECT

public:
    explicit NoiseControls(PlimorContext &context, QWidget *parent = nullptr);

private:
    void rebuild();

    PlimorContext &_context;
    QWidget *_body = nullptr;
};

// Opens the noise controls anchored to `context` (desktop) or as a bottom
// sheet (narrow); completes when they close.
QCoro::Task<> showNoiseMenu(QPointer<QWidget> context, PlimorContext *plimor);

// Whether suppression is on (or paused): nothing at all when it is off.
class NoiseIndicator : public QWidget {
    Q_OBJECT

public:
    NoiseIndicator(PlimorContext &context, bool compact, QWidget *parent = nullptr);

private:
    void rebuild();

    PlimorContext &_context;
    bool _compact;
    QWidget *_body = nullptr;
};

// A microphone button of the call screens with the suppression badge on
// its corner and a button that opens the noise menu beside it.
class NoiseMicControl : public QWidget {
    Q_OBJECT

public:
    NoiseMicControl(PlimorContext &context, QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeBadge();

    PlimorContext &_context;
    QWidget *_child;
    NoiseIndicator *_badge;
};

} // namespace plimor
