#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QSlider;

namespace plimor {

class Avatar;
class CallSpeakingAura;
class PlimorContext;

// One participant as the phone call screen shows them. The views it holds
// are built by the page for each card.
struct MobileCallPerson {
    QString id;
    QString name;
    QString avatarUrl;
    bool speaking = false;
    bool muted = false;
    bool deafened = false;
    // Voice level 0 … 1; drives the speaking glow.
    double level = 0;
    // The pill after the name (the paid-plan mark).
    std::function<QWidget *()> badge;
    // The person's signal bars.
    std::function<QWidget *()> connection;
    std::optional<QColor> accent;
    // A tap on the avatar or the name.
    std::function<void()> onTap;
    std::function<QWidget *()> video;

    // Every field but the video: cameras show as the gallery's own tiles,
    // never inside a card.
    MobileCallPerson withoutVideo() const;
};

// A person's card on the phone call stage: their tint, the avatar in a ring
// that lights while they speak, their signal bars and a name plate with
// their mute and deafen marks. A long press anywhere runs `onLongPress`.
class MobileParticipantCard : public QWidget {
    Q_OBJECT

public:
    MobileParticipantCard(PlimorContext &context, MobileCallPerson person, std::function<void()> onLongPress,
                          QWidget *parent = nullptr);

    // A card of a known height below 150 px draws its small form.
    static bool compactAt(std::optional<qreal> height);
    // The avatar's side: on an unbounded height by the screen's width,
    // else 0.42 of the height within 24 … 64.
    static qreal avatarSize(std::optional<qreal> height, qreal screenWidth);

    const MobileCallPerson &person() const { return _person; }
    // Speech and its level change many times a second: the ring and the
    // glow follow them in place.
    void setVoice(bool speaking, double level);
    CallSpeakingAura *aura() const { return _aura; }
    QColor fill() const { return _fill; }
    bool compact() const { return compactAt(qreal(height())); }
    Avatar *avatar() const;
    QWidget *plate() const { return _plate; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void placeParts();

    PlimorContext &_context;
    MobileCallPerson _person;
    std::function<void()> _onLongPress;
    QColor _fill;
    QColor _border;
    QWidget *_surface = nullptr;
    CallSpeakingAura *_aura = nullptr;
    QWidget *_ring = nullptr;
    QPointer<Avatar> _avatar;
    QWidget *_pulse = nullptr;
    QWidget *_badge = nullptr;
    QWidget *_plate = nullptr;
    qreal _avatarSide = 0;
    bool _compactBuilt = false;
};

// A person's volume, 0 … 2, with its percentage; every move reports at
// once, during a drag too. The value is taken from `start` only when built.
class PersonVolume : public QWidget {
    Q_OBJECT

public:
    PersonVolume(PlimorContext &context, QString userId, double start,
                 std::function<void(const QString &userId, double volume)> onChanged, QWidget *parent = nullptr);

    // "137%" for 1.37.
    static QString volumeText(double volume);

    double volume() const { return _volume; }
    QSlider *slider() const { return _slider; }
    QString text() const;

private:
    void set(double volume);

    QString _userId;
    double _volume;
    std::function<void(const QString &, double)> _onChanged;
    QSlider *_slider = nullptr;
    QLabel *_label = nullptr;
};

} // namespace plimor
