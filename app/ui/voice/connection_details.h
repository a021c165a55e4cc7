#pragma once

// A participant's connection on the call screens: the signal bars on tiles
// and cards, the live statistics panel they show, and the quality line at the
// top of the voice and call pages.

#include "core/async/clock.h"
#include "services/connection_stats.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace plimor {

class AppLifecycle;
class PlimorContext;
class PlimorState;
class PTip;
class TickerWatch;

// One statistics reading of the participant the panel is about, or none.
using ConnectionReader = std::function<QCoro::Task<std::optional<ConnectionReading>>()>;

// The reader of `participantId`'s connection in the call or voice room the
// user is in now. It answers nothing once the user, the call, the voice
// channel or the device that holds the media is another, so a panel made
// for one room never reports on a later one.
ConnectionReader connectionLoader(PlimorState &state, QString participantId);

// One line of the panel: a label key and its value as shown.
struct ConnectionRow {
    QString labelKey;
    QString value;
    friend bool operator==(const ConnectionRow &, const ConnectionRow &) = default;
};

// The panel's lines for a snapshot (every value "—" without one), numbers
// written the way `language` writes them.
QList<ConnectionRow> connectionRows(const std::optional<ConnectionSnapshot> &snapshot, const QString &language);
// A round trip above 400 ms, loss above 8 % or jitter above 50 ms.
bool connectionUnstable(const ConnectionSnapshot &snapshot);

// The live statistics of one participant's connection. It reads them every
// 3 seconds while it is on screen, uncovered and the application in the
// foreground, one reading at a time; a pause forgets the counters, so rates
// show again from the second reading after it.
class ConnectionDetails : public QWidget {
    Q_OBJECT

public:
    static constexpr Milliseconds refreshInterval{3000};

    // `lifecycle`: the application's unless a test gives one.
    ConnectionDetails(PlimorContext &context, ConnectionReader reader, QString name,
                      std::function<QString(const QString &)> translate, AppLifecycle *lifecycle = nullptr,
                      QWidget *parent = nullptr);
    ~ConnectionDetails() override;

    bool unavailable() const { return _unavailable; }
    bool loading() const { return _loading; }
    const std::optional<ConnectionSnapshot> &snapshot() const { return _snapshot; }

private:
    void syncVisibility();
    void refresh();
    QCoro::Task<> read();
    bool running() const;
    void rebuild();
    QWidget *row(const QString &labelKey, const QString &value);

    PlimorContext &_context;
    ConnectionReader _reader;
    QString _name;
    std::function<QString(const QString &)> _translate;
    AppLifecycle &_lifecycleSource;
    Clock &_clock;
    TickerWatch *_tickers = nullptr;
    ConnectionStatsSampler _sampler;
    TimerHandle _timer;
    bool _loading = false;
    bool _unavailable = false;
    bool _visible = false;
    Qt::ApplicationState _lifecycle;
    quint64 _generation = 0;
    std::optional<ConnectionSnapshot> _snapshot;
    QVBoxLayout *_column = nullptr;
    QWidget *_content = nullptr;
};

// Lit bars of the signal: 3 good or excellent, 2 medium, 1 bad, poor or
// lost, none for any other word.
int connectionSignalBars(const QString &quality);

// Three signal bars for a quality word, in a tap area; the tip shows a view
// (built when it shows) rather than a text.
class ConnectionSignal : public QWidget {
    Q_OBJECT

public:
    ConnectionSignal(PlimorContext &context, QString quality, QString label, std::function<void()> onTap, bool phone,
                     std::function<QWidget *()> tip, QWidget *parent = nullptr);

    int litBars() const { return connectionSignalBars(_quality); }
    QColor barColour() const;
    PTip *tip() const { return _tip; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    PlimorContext &_context;
    QString _quality;
    std::function<void()> _onTap;
    bool _phone;
    PTip *_tip = nullptr;
    TimerHandle _longPress;
    bool _longPressed = false;
};

// A participant's signal bars on a tile or card: the live panel as its tip,
// the same panel in a popover or sheet when tapped.
class CallConnectionBadge : public QWidget {
    Q_OBJECT

public:
    CallConnectionBadge(PlimorContext &context, QString userId, QString name, QString quality,
                        QWidget *parent = nullptr);

    const QString &userId() const { return _userId; }
    const QString &quality() const { return _quality; }
    ConnectionSignal *signal() const { return _signal; }

private:
    QString _userId;
    QString _quality;
    ConnectionSignal *_signal = nullptr;
};

// Opens the live panel of `participantId` (the signed-in user when empty)
// under `anchor` on wide windows, else in a sheet; nothing while signed out.
// Completes when it closes.
QCoro::Task<> showCallConnection(QPointer<QWidget> anchor, PlimorContext *plimor, QString participantId = {},
                                 QString name = {});

// The quality of the user's own connection at the top of a room: bars, a
// word, and on a tap the media path.
class ConnectionIndicator : public QWidget {
    Q_OBJECT

public:
    ConnectionIndicator(PlimorContext &context, QString quality, QString path, QWidget *parent = nullptr);

    // Keeps `expanded` when the page gives it new words.
    void setConnection(QString quality, QString path);
    bool expanded() const { return _expanded; }
    const QString &word() const { return _word; }
    int litBars() const;
    QColor colour() const;
    QString labelKey() const;
    QString pathKey() const;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    PlimorContext &_context;
    QString _word;
    QString _path;
    bool _expanded = false;
    QWidget *_bars = nullptr;
    QWidget *_label = nullptr;
    QWidget *_pathLine = nullptr;
};

} // namespace plimor
