#pragma once

#include "core/async/clock.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QAbstractButton;
class QSvgRenderer;

namespace plimor {

class PlimorContext;

// The house vignette of the opening: the maker's mark, then the developer's,
// over a soft radial backdrop with drifting particles and a skip hint. It
// runs on the process clock, so tests play it in virtual time.
class VinhetaDaCasa : public QWidget {
    Q_OBJECT

public:
    struct Params {
        // Longest wait for the marks to be prepared; zero starts at once.
        Milliseconds preparo{700};
        // Waits for the first drawn frame, and a stalled frame advances the
        // vignette by 50 ms at most.
        bool suave = true;
        // Blank time between leaving the screen and reporting the end.
        Milliseconds saida{260};
        QColor fundo;
        QColor fundoExterno;
        QColor destaque;
        bool comParticulas = true;
        Milliseconds porCartao{1200};
        std::function<void()> aoPular;
        std::function<void()> aoTerminar;
        // The language of the texts; the system's choice when absent.
        std::optional<QString> lingua;
    };

    struct Particle {
        qreal x0 = 0;
        qreal y0 = 0;
        qreal speed = 0;
        qreal radius = 0;
        qreal phase = 0;
    };

    struct Texts {
        QString makerCaption;
        QString developerCaption;
        QString skip;
    };

    static constexpr Milliseconds frameInterval{16};
    static constexpr qint64 longestStepMs = 50;
    static constexpr Milliseconds settleAfterFirstFrame{300};
    static constexpr Milliseconds firstFrameLimit{1800};
    static constexpr Milliseconds watchdogGrace{1000};

    VinhetaDaCasa(PlimorContext &context, Params params, QWidget *parent = nullptr);
    ~VinhetaDaCasa() override;

    // Parses the four marks into the shared picture cache, one per turn of
    // the event loop; a mark that cannot be read is skipped. Stops early
    // once this view has left the screen; `done` runs when all are ready,
    // never after the view is gone.
    void preparar(std::function<void()> done = {});

    // The system's language when it is one the vignette speaks, else the
    // client's; "en" when neither names one.
    static QString lingua(const QLocale &system, const QLocale &client);
    static Texts texts(const QString &lingua);
    // The mark's box for an area and its horizontal safe-area insets.
    static QSizeF markSize(QSizeF area, qreal horizontalInsets = 0);
    // The same 19 particles for every start: drawn from a generator seeded
    // with 7.
    static const std::array<Particle, 19> &particles();
    // The resource path of a card's mark (0: the maker, 1: the developer).
    static QString markAsset(int card, bool darkBackground);
    static QString markLabel(int card);
    static bool isDark(const QColor &background);
    static QRgb inkFor(const QColor &background);

    Milliseconds total() const { return _params.porCartao * 2; }
    qreal progress() const { return _progress; }
    bool leaving() const { return _leaving; }
    bool concluded() const { return _concluded; }
    bool playing() const { return _ticker.isActive(); }
    bool watchdogRunning() const { return _watchdog.isActive(); }
    QString language() const { return _lingua; }
    QAbstractButton *skipHint() const { return _skip; }

    // One frame of the ticker, `elapsedMs` after the ticker started.
    void frame(qint64 elapsedMs);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // A turn of the event loop per mark, on a timer this view owns: a
    // suspended task would outlive a view closed before the next turn.
    void prepareMark(int index, std::function<void()> done);
    TimerHandle _preparing;
    void firstFrameDrawn();
    void settled();
    void surroundingsKnown();
    void start();
    void andar();
    void tick();
    void sair();
    void concluir();
    void skip();
    void placeSkipHint();
    void paintCard(QPainter &painter, int card, qreal a, QSizeF mark, qreal glowRadius, QRgb ink, bool reduced);

    PlimorContext &_context;
    Params _params;
    QString _lingua;
    Texts _texts;
    qreal _progress = 0;
    bool _leaving = false;
    bool _concluded = false;
    bool _prepared = false;
    bool _started = false;
    bool _painted = false;
    bool _firstFrameHandled = false;
    bool _surroundingsKnown = false;
    bool _waitingForFrame = false;
    qint64 _tickerStart = 0;
    qint64 _lastElapsed = 0;
    TimerHandle _watchdog;
    TimerHandle _ticker;
    TimerHandle _preparoLimit;
    TimerHandle _settle;
    TimerHandle _frameLimit;
    TimerHandle _exit;
    QAbstractButton *_skip;
    QWidget *_cardNode;
};

} // namespace plimor
