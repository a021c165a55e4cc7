#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/models/channel.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace plimor {

class PlimorState;

// The direct and group conversations, the relationship list, recipients
// completed from the service's user records, and whether the open
// conversation takes messages.
class DirectMessagesState {
public:
    explicit DirectMessagesState(PlimorState &hub);
    ~DirectMessagesState();

    const QList<Channel> &dms() const { return _dms; }
    // Viewer ids set, conversations without any usable recipient dropped,
    // revision raised, recipients completed in the background.
    void setDms(const QList<Channel> &dms);
    // Replaces the list without the checks (event rules that edit it).
    void replaceDms(QList<Channel> dms) { _dms = std::move(dms); }
    qint64 dmsRevision() const { return _dmsRevision; }
    void bumpDmsRevision() { ++_dmsRevision; }

    const JsonList &relationships() const { return _relationships; }
    void setRelationships(JsonList relationships);
    // Replaces the list without starting a send-state refresh.
    void replaceRelationships(JsonList relationships) { _relationships = std::move(relationships); }
    qint64 relationshipsRevision() const { return _relationshipsRevision; }
    void bumpRelationshipsRevision() { ++_relationshipsRevision; }

    QCoro::Task<> hydrateDmRecipients();
    QCoro::Task<> refreshDmSendState();
    // Makes a running send-state refresh stale.
    void bumpDmSendStateGeneration() { ++_dmSendStateGeneration; }

    int runningLookups() const { return int(_recipientLookups.size()); }
    void clearSignedOut();

private:
    QCoro::Task<> hydrateOne(QString userId, QString recipientId);
    void rewriteRecipient(const QString &recipientId, const JsonMap &reply);
    QList<Channel> candidates() const;

    PlimorState &_hub;
    QList<Channel> _dms;
    qint64 _dmsRevision = 0;
    JsonList _relationships;
    qint64 _relationshipsRevision = 0;
    QHash<QString, Completion<Json>> _recipientLookups;
    qint64 _dmSendStateGeneration = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
