#pragma once

#include "core/json/json.h"

#include <QWidget>
#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;
class WrapLayout;

// The kinds of device a user is online on, as small glyphs. The presence
// record comes from `presence` (the state's presences map for the user); the
// view rebuilds on refresh(), which its owner calls on each presence signal.
class ActivePlatforms : public QWidget {
    Q_OBJECT

public:
    using PresenceSource = std::function<std::optional<JsonMap>()>;

    ActivePlatforms(PlimorContext &context, PresenceSource presence, QWidget *parent = nullptr);

    void refresh();
    QStringList shown() const { return _shown; }

private:
    PlimorContext &_context;
    PresenceSource _presence;
    WrapLayout *_run;
    QStringList _shown;
};

} // namespace plimor
