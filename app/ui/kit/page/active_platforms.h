#pragma once

#include "core/json/json.h"

#include <QProperty>
#include <QWidget>
#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;
class WrapLayout;

// The kinds of device a user is online on, as small glyphs. The presence
// record comes from `presence` (the state's presences map for the user); the
// view follows the state's presence signal by itself, and refresh() asks
// again at once.
class ActivePlatforms : public QWidget {
    Q_OBJECT

public:
    using PresenceSource = std::function<std::optional<JsonMap>()>;

    ActivePlatforms(PlimorContext &context, PresenceSource presence, QWidget *parent = nullptr);

    void refresh();
    QStringList shown() const { return _shown; }

private:
    void followPresence();

    PlimorContext &_context;
    PresenceSource _presence;
    WrapLayout *_run;
    QStringList _shown;
    QPropertyNotifier _presenceWatch;
};

} // namespace plimor
