#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace plimor {

struct InstalledGame {
    QString id;
    QString name;
    // "manual" for games the user added by hand.
    QString source;
};

// Detection of the games installed on this machine.
class GameLibrary {
public:
    virtual ~GameLibrary() = default;

    virtual QCoro::Task<QList<InstalledGame>> scan() = 0;
    virtual void close() = 0;
};

} // namespace plimor
