#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace plimor {

// The refresh token's item in the desktop's Secret Service, through
// qtkeychain. There is deliberately no plain-file fallback: where no secret
// service answers, reads and writes fail and the user signs in again.
class SecretStore {
public:
    enum class Outcome { Found, Missing, Failed };
    struct ReadResult {
        Outcome outcome = Outcome::Failed;
        QByteArray data;
    };

    // `service` names the normal slot; the QA slot is `service` + ".qa".
    explicit SecretStore(QString service);

    const QString &serviceFor(bool qa) const { return qa ? _qaService : _service; }

    void read(bool qa, QObject *context, std::function<void(ReadResult)> done) const;
    // Stores `data`; done(false) when the store refused.
    void write(bool qa, const QByteArray &data, QObject *context, std::function<void(bool)> done) const;
    // Deleting an item that is not there succeeds.
    void remove(bool qa, QObject *context, std::function<void(bool)> done) const;

private:
    QString _service;
    QString _qaService;
};

} // namespace plimor
