#pragma once

#include <QHash>
#include <QMetaType>

#include <optional>

namespace plimor {

enum class SourceKind { Camera, Screen };

// One publication in progress: its kind and that kind's cancel generation
// when it began.
struct SourcePublicationTicket {
    SourceKind kind = SourceKind::Camera;
    quint64 generation = 0;
    quint64 serial = 0;

    bool operator==(const SourcePublicationTicket &) const = default;
};

// Lets one camera or screen publication run at a time, and lets a later
// "off" or a leave undo one that is still in progress.
class SourcePublicationGate {
public:
    // VoiceStateError "Publication already in progress" while another one
    // runs, "Publication limit reached" when `count` is not below `limit`.
    SourcePublicationTicket begin(int count, int limit, SourceKind kind);
    // Still the active one, and its kind was not cancelled since.
    bool current(const SourcePublicationTicket &ticket) const;
    quint64 cancel(SourceKind kind);
    void finish(const SourcePublicationTicket &ticket);
    // The publication in progress, if any.
    const std::optional<SourcePublicationTicket> &active() const { return _active; }

private:
    std::optional<SourcePublicationTicket> _active;
    QHash<int, quint64> _generations;
    quint64 _serial = 0;
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::SourceKind)
