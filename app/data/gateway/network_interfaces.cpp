#include "data/gateway/network_interfaces.h"

#include <QNetworkInformation>
#include <QNetworkInterface>

#include <algorithm>

namespace plimor {

SystemNetworkInterfaces::SystemNetworkInterfaces(QObject *parent) : NetworkInterfaces(parent) {}

// Loading the backend is a plugin and a bus connection, milliseconds that
// start-up need not wait for: it waits until the gateway has something to
// watch.
void SystemNetworkInterfaces::startWatching()
{
    if (_watching)
        return;
    _watching = true;
    // Without a backend the gateway still polls; the signal only shortens
    // the wait after a change.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return;
    QNetworkInformation *information = QNetworkInformation::instance();
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, this, &NetworkInterfaces::changed);
    QObject::connect(information, &QNetworkInformation::transportMediumChanged, this, &NetworkInterfaces::changed);
}

std::optional<QString> SystemNetworkInterfaces::signature()
{
    startWatching();
    QList<std::pair<QString, QHostAddress>> addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!interface.isValid())
            return std::nullopt;
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            addresses.append({interface.name(), entry.ip()});
    }
    return interfaceSignature(addresses);
}

QString interfaceSignature(const QList<std::pair<QString, QHostAddress>> &addresses)
{
    QStringList parts;
    for (const auto &[name, address] : addresses) {
        if (address.isNull() || address.isLoopback() || address.isLinkLocal())
            continue;
        parts.append(name + u'=' + address.toString());
    }
    std::sort(parts.begin(), parts.end());
    return parts.join(u',');
}

} // namespace plimor

#include "moc_network_interfaces.cpp"
