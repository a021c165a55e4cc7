#pragma once

// The pulse's three cards of what happens now: live streams and voice
// rooms, what is there for the user, and what is trending.

#include "core/models/home_pulse.h"
#include "ui/home/pulse_section.h"

#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace plimor {

class HomePulseSession;
class PlimorContext;
class PlimorState;

// The snapshot's voice rooms merged with the voice states the client knows
// for its own servers' rooms, most streams first, then most people.
QList<PulseVoice> liveVoiceRooms(PlimorState &state, const std::optional<HomePulse> &pulse);

class PulseLiveSection : public PulseSection {
    Q_OBJECT

public:
    PulseLiveSection(PlimorContext &context, std::shared_ptr<HomePulseSession> session, QWidget *parent = nullptr);
    // The card width and the strip's height at the current text size.
    int cardWidth() const;
    qreal stripHeight() const;

protected:
    QWidget *build() override;
};

class PulseForYouSection : public PulseSection {
    Q_OBJECT

public:
    PulseForYouSection(PlimorContext &context, std::shared_ptr<HomePulseSession> session, QWidget *parent = nullptr);

protected:
    QWidget *build() override;
};

class PulseTrendingSection : public PulseSection {
    Q_OBJECT

public:
    PulseTrendingSection(PlimorContext &context, std::shared_ptr<HomePulseSession> session, QWidget *parent = nullptr);
    // Every heat is a score over this: the largest of all, at least 1.
    static double referenceScore(const HomePulse &pulse);

protected:
    QWidget *build() override;
};

} // namespace plimor
