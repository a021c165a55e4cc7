#pragma once

#include "ui/kit/controls/action_runner.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMetaType>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace plimor {

class PlimorContext;
class StreamGallery;
class VisibleClock;
struct CallPageRead;

// The screen of one private call: the routed page of the call that runs
// (`incoming` false), or, laid over the window while a call rings, who
// calls with the answer and decline buttons (`incoming` true). A window
// narrower than 900 hands the running call to the phone screen; the ring
// keeps the wide form. Sections are built anew only when what they show
// changes; speaking reaches the gallery in place and a clock tick touches
// only the elapsed time.
class CallPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int wideFrom = 900;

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
    // Null outside the wide running call.
    StreamGallery *gallery() const { return _gallery; }
    // Which form shows: nothing, the ring, the wide call or the phone's.
    enum class Form { none, ring, wide, narrow };
    Form form() const { return _form; }

    // Runs `action` through `perform` unless one already runs; the controls
    // that wait on `busy` are disabled meanwhile.
    QCoro::Task<> run(ActionFactory action);
    // Runs the mute toggle unless one already runs; its failure reaches the
    // caller.
    QCoro::Task<> microphone(ActionFactory toggle);

    // Minutes and seconds, each at least two digits; minutes never wrap
    // into hours (3725 s read "62:05").
    static QString elapsedText(qint64 seconds);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void tick();
    void setBusy(bool busy);
    void setMicrophoneBusy(bool busy);
    void followWindow();
    bool wide() const;
    // Puts `next` in place of `*section` (retiring the old one).
    void replace(QWidget *&section, QWidget *next, int stretch = 0);

    void buildRing(const CallPageRead &read);
    void buildCall(const CallPageRead &read);
    void buildNarrow(const CallPageRead &read);
    QWidget *headSection(const CallPageRead &read);
    QWidget *headerRow(const CallPageRead &read);
    QWidget *controlRow(const CallPageRead &read);
    QWidget *ringButtons(const CallPageRead &read);
    QWidget *control(char32_t icon, bool fill, const QString &label, std::function<void()> action, bool active = false,
                     bool danger = false, bool enabled = true, bool interrupt = false);
    void shareScreen();

    PlimorContext &_context;
    bool _incoming;
    bool _busy = false;
    bool _microphoneBusy = false;
    // The engine refused to switch the loudspeaker: the tile goes.
    bool _speakerRefused = false;
    QString _narrowKey;
    Form _form = Form::none;
    VisibleClock *_clock = nullptr;
    QPointer<QObject> _layout;
    QPointer<QWidget> _followed;
    std::optional<QDateTime> _connectedAt;

    QWidget *_head = nullptr;
    QWidget *_picture = nullptr;
    QWidget *_buttons = nullptr;
    QWidget *_header = nullptr;
    StreamGallery *_gallery = nullptr;
    QWidget *_error = nullptr;
    QWidget *_noise = nullptr;
    QWidget *_controls = nullptr;
    QWidget *_narrow = nullptr;
    QLabel *_elapsed = nullptr;
    // What each section was built from.
    QString _formKey;
    QString _headKey;
    QString _pictureKey;
    QString _buttonsKey;
    QString _headerKey;
    QString _galleryKey;
    QString _controlsKey;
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

Q_DECLARE_METATYPE(plimor::CallPage::Form)
