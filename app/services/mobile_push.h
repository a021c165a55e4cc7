#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace plimor {

// Push registration of the account on this device.
class MobilePush {
public:
    virtual ~MobilePush() = default;

    virtual QCoro::Task<> detach(bool server) = 0;
    virtual QCoro::Task<> synchronize(QString userId) = 0;
};

} // namespace plimor
