#pragma once

#include "core/json/json.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "core/models/user.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace plimor {

class PlimorContext;

// The events the overview lists: in stored order, those that ended less than
// an hour before `now` (an event without dates counts as running), at most
// three. The end is "ends_at", else "starts_at", else now.
JsonList currentGuildEvents(const Guild &guild, const QDateTime &now);

// The channels the overview lists: sidebar order, no categories, voice or
// stage channels, only those `user` may open (none without a user), at most
// six.
QList<Channel> overviewChannels(const Guild &guild, const std::optional<User> &user);

// The landing page of the open server: banner, icon, name, member count,
// description, the next events and the first channels the user can read.
// It keeps nothing of its own: each rebuild reads the open server afresh.
class GuildOverviewPage : public QWidget {
    Q_OBJECT

public:
    explicit GuildOverviewPage(PlimorContext &context, QWidget *parent = nullptr);

private:
    void rebuild();
    QWidget *content(const Guild &guild);

    PlimorContext &_context;
    QVBoxLayout *_column;
    QPointer<QWidget> _shown;
};

} // namespace plimor
