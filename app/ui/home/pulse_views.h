#pragma once

// What the pulse's cards share: the card frame, tiles, placeholders, the
// small rows, the helpers that fill and size their texts, the opening of a
// server from a pulse item, the greeting and the global card.

#include "core/json/json.h"
#include "core/models/home_pulse.h"
#include "ui/kit/controls/glyph.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QVBoxLayout;

namespace plimor {

class HomePulseSession;
class PlimorContext;
class PlimorState;

// Opens a server from a pulse item: a member's server is selected (its
// text channel `channelId` opened, its voice room joined only with
// `joinVoice`); any other shows the discovery preview with `preview`'s
// fields over its id.
QCoro::Task<> openPulseGuild(QPointer<QWidget> context, PlimorContext *plimor, QString guildId, QString channelId = {},
                             bool joinVoice = false, JsonMap preview = {});

// The snapshot's friends seen lately whom the client does not see online now.
QList<PulseSeen> recentlyOnline(PlimorState &state, const std::optional<HomePulse> &pulse);

namespace pulse {

using Values = QList<std::pair<QString, QString>>;

// The translated key with its placeholders filled in one pass: a value
// that itself holds "{n}" is left as it is.
QString fill(const PlimorContext &context, const QString &key, const Values &values);
// The same for a text that counts `count` ("{count, plural, ...}"): the
// form follows the number, while "{n}" may show it shortened ("1.2k").
QString fill(const PlimorContext &context, const QString &key, qint64 count, const Values &values);
// The same over a text already translated.
QString fillText(const QString &text, const Values &values);
// What enlarged text adds to a box of `base`: nothing at the normal size,
// `base` at double size, never more than three times it.
qreal extraForText(const PlimorContext &context, qreal base);
// The time of day in the locale's 24-hour form; empty for no time.
QString clock(const PlimorContext &context, const std::optional<QDateTime> &time);
// The time-ago text of a moment, or "" for none.
QString ago(const PlimorContext &context, const std::optional<QDateTime> &time, const QDateTime &now);
// The greeting's key for a local hour.
QString greetingKey(int hour);
// The wall clock the pulse reads: the state's.
QDateTime now(const PlimorContext &context);

// A tile: a rounded box of a fixed width, one tap target.
class Tile : public QWidget {
    Q_OBJECT

public:
    Tile(PlimorContext &context, int width, std::function<void()> tap, QString label, QWidget *body,
         QWidget *parent = nullptr);
    bool hovered() const { return _hovered; }
    void activate();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    PlimorContext &_context;
    std::function<void()> _tap;
    bool _hovered = false;
};

class Skeleton : public QWidget {
public:
    Skeleton(PlimorContext &context, int height, std::optional<int> width = {}, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

// A heat bar: the value, clamped to 0.06..1, over its track.
class Heat : public QWidget {
public:
    Heat(PlimorContext &context, qreal value, QWidget *parent = nullptr);
    qreal shown() const { return _value; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    qreal _value;
};

QWidget *skeletonBlock(PlimorContext &context, int rows);
QWidget *spot(PlimorContext &context, const QString &art, const QString &text, int size);
QWidget *subTitle(PlimorContext &context, const QString &text);
QWidget *personRow(PlimorContext &context, const PulsePerson &person, const QString &subtitle,
                   std::function<void()> tap, std::optional<QString> status = {});
QWidget *miniPerson(PlimorContext &context, const PulsePerson &person, const QString &caption);
QWidget *eventRow(PlimorContext &context, const PulseEvent &event);
QLabel *mutedText(PlimorContext &context, const QString &text, qreal size = 13);

} // namespace pulse

// The frame of every home card: a glyph and a heading, an optional action
// at the end of the header, and the body. The border lights up under the
// pointer.
class PulseCard : public QWidget {
    Q_OBJECT

public:
    PulseCard(PlimorContext &context, QString title, PGlyph icon, QWidget *child, QWidget *action = nullptr,
              QWidget *parent = nullptr);
    bool hovered() const { return _hovered; }
    QString title() const { return _title; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    PlimorContext &_context;
    QString _title;
    bool _hovered = false;
};

// The greeting by the time of day, the subtitle and the service's counters.
class PulseGreeting : public QWidget {
    Q_OBJECT

public:
    PulseGreeting(PlimorContext &context, const HomePulseSession &session, QWidget *parent = nullptr);
    QString greeting() const;
    // The counters shown, in order.
    QStringList chips() const;

private:
    QLabel *_greeting = nullptr;
    QStringList _chips;
};

// The card of the service's counters and the game events.
class PulseGlobalSection : public PulseCard {
    Q_OBJECT

public:
    PulseGlobalSection(PlimorContext &context, const HomePulseSession &session, QWidget *parent = nullptr);
};

} // namespace plimor
