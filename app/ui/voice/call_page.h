#pragma once

#include "ui/kit/controls/action_runner.h"

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace plimor {

class PlimorContext;
class VisibleClock;

// The screen of one private call: the routed page of the call that runs
// (`incoming` false), or, laid over the window while a call rings, who
// calls with the answer and decline buttons (`incoming` true). A window
// narrower than 900 hands the running call to the phone screen; the ring
// keeps the wide form.
class CallPage : public QWidget {
    Q_OBJECT

public:
    explicit CallPage(PlimorContext &context, bool incoming, QWidget *parent = nullptr);
    ~CallPage() override;

    bool incoming() const { return _incoming; }
    // An action started through `run` is under way: the answer buttons and
    // the camera and share controls wait for it.
    bool busy() const { return _busy; }
    // A mute toggle is under way.
    bool microphoneBusy() const { return _microphoneBusy; }
    VisibleClock *clock() const { return _clock; }
    // "mm:ss" since the call connected; null without the running call.
    QLabel *elapsedLabel() const { return _elapsed; }

    // Runs `action` through `perform` unless one already runs; the controls
    // that wait on `busy` are disabled meanwhile.
    QCoro::Task<> run(ActionFactory action);
    // Runs the mute toggle unless one already runs; its failure reaches the
    // caller.
    QCoro::Task<> microphone(ActionFactory toggle);

    // Minutes and seconds, each at least two digits; minutes never wrap
    // into hours (3725 s read "62:05").
    static QString elapsedText(qint64 seconds);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void tick();
    void setBusy(bool busy);
    void setMicrophoneBusy(bool busy);

    PlimorContext &_context;
    bool _incoming;
    bool _busy = false;
    bool _microphoneBusy = false;
    VisibleClock *_clock = nullptr;
    QWidget *_body = nullptr;
    QLabel *_elapsed = nullptr;
    QString _shownKey;
};

// The small window that stays above the others while the user pops a room
// or a call out: a title row that moves the window, the preview and the
// call buttons.
class CompactCallPage : public QWidget {
    Q_OBJECT

public:
    explicit CompactCallPage(PlimorContext &context, QWidget *parent = nullptr);

    QWidget *header() const { return _header; }
    // The room's preview outside a call, the call's inside one.
    QWidget *preview() const { return _preview; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();

    PlimorContext &_context;
    QWidget *_header = nullptr;
    QWidget *_preview = nullptr;
    std::optional<QPointF> _pressedAt;
};

} // namespace plimor
