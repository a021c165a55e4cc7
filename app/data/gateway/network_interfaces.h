#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace plimor {

// The machine's network addresses as the gateway sees them. A reconnecting
// gateway compares successive signatures: a different one (a Wi-Fi switch, a
// cable plugged in) is worth a new attempt at once.
class NetworkInterfaces : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Every interface address as one comparable text; null when the listing
    // failed.
    virtual std::optional<QString> signature() = 0;
    // Called when the gateway starts watching; `changed` may stay silent
    // before.
    virtual void startWatching() {}

Q_SIGNALS:
    // The system reported a change in connectivity; the addresses may differ.
    void changed();
};

// The interfaces of this machine, with QNetworkInformation reporting the
// changes it notices between two polls.
class SystemNetworkInterfaces final : public NetworkInterfaces {
    Q_OBJECT

public:
    explicit SystemNetworkInterfaces(QObject *parent = nullptr);

    std::optional<QString> signature() override;
    void startWatching() override;

private:
    bool _watching = false;
};

// "name=address" for every address that is neither loopback nor link-local,
// sorted and joined with ",": the same set of addresses in any listing order
// gives the same text.
QString interfaceSignature(const QList<std::pair<QString, QHostAddress>> &addresses);

} // namespace plimor
