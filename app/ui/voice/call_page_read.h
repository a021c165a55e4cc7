#pragma once

// What the call page reads of the state and the call engine in one pass:
// the call's people, its streams and tiles, and the facts its sections
// are built from.

#include "core/models/user.h"
#include "services/voice/voice_records.h"
#include "ui/voice/stream_gallery.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>

namespace plimor {

class PlimorContext;
class PlimorState;

// Another participant of the call record, as the page names and shows them.
struct CallOther {
    QString id;
    QString name;
    QString avatarUrl;
    User user;
};

// One tile of the gallery's people: who, and the video it carries when no
// stream item shows that person.
struct CallTileRead {
    QString id;
    QString name;
    QString avatarUrl;
    QString quality;
    bool speaking = false;
    // The voice level 0 … 1 and the person's own mute, as their card shows
    // them.
    double level = 0;
    bool muted = false;
    std::optional<User> user;
    enum class Media { none, stream, participant };
    Media media = Media::none;
    QString stream;
    std::optional<QString> trackId;
    bool screen = false;
    bool local = false;
    VoicePerson person;

    // Everything the tile draws but the speaking flag and the level.
    QString key() const;
};

// What one build of the page reads of the state and the call engine.
struct CallPageRead {
    std::optional<JsonMap> record;
    QList<CallOther> others;
    QString names;
    bool video = false;
    QString ownId;
    QString ownName;
    std::optional<User> own;
    // The call's conversation: the record's "channel_id", as the user's
    // conversations hold it when they do.
    QString channelId;
    bool relay = false;
    bool started = false;
    bool muted = false;
    bool cameraOn = false;
    bool sharing = false;
    bool videoAllowed = false;
    bool mediaError = false;
    std::optional<QDateTime> connectedAt;
    QString quality;
    QString pathLabel;
    QList<StreamItem> items;
    QList<CallTileRead> tiles;
    qint64 languageRevision = 0;

    bool hasCamera(const QString &personId) const
    {
        return std::any_of(items.begin(), items.end(),
                           [&](const StreamItem &item) { return item.personId == personId && !item.screen; });
    }
};

// The ring's record when `incoming`, else the running call's; only the
// record's own facts while it rings, nothing without a record.
CallPageRead readCall(PlimorContext &context, bool incoming);

// The wide volume rule: a bound screen-audio publication, then the screen,
// then the person's voice.
double callItemVolume(PlimorState &state, const StreamItem &item);
QCoro::Task<> setCallItemVolume(PlimorState &state, StreamItem item, double value);

// What the gallery's streams and people were built from, speaking aside.
QString callItemsKey(const QList<StreamItem> &items);
QString callTilesKey(const QList<CallTileRead> &tiles);

} // namespace plimor
