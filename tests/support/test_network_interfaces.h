#pragma once

// Network interfaces whose addresses a test sets; `change` also reports the
// change the way the system does.

#include "data/gateway/network_interfaces.h"

namespace plimor::test {

class TestNetworkInterfaces final : public NetworkInterfaces {
public:
    explicit TestNetworkInterfaces(QString signature = QStringLiteral("eth0=192.168.1.20"))
        : _signature(std::move(signature))
    {}

    std::optional<QString> signature() override
    {
        ++_lookups;
        return _signature;
    }

    // The addresses from now on; null makes the listing fail.
    void setSignature(std::optional<QString> signature) { _signature = std::move(signature); }
    void change(std::optional<QString> signature)
    {
        setSignature(std::move(signature));
        Q_EMIT changed();
    }
    int lookups() const { return _lookups; }

private:
    std::optional<QString> _signature;
    int _lookups = 0;
};

} // namespace plimor::test
