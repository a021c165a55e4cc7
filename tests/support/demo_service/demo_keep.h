#pragma once

// What the demo keeps from one start to the next in a folder that only its
// owner can open: the password, the key that signs its language list, the
// port it listened on, the accounts made in it, the sessions it gave and
// what the accounts made (servers, channels, conversations, messages,
// members, friends and rails), so that a sign-in, a client that outlives the
// service and the user's own work carry on after a restart.

#include "support/fake_service/fake_records.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

namespace plimor::test {

class DemoKeep {
public:
    // The folder is made owner-only (0700) when missing or when others may
    // enter it; false, with `error` set, when it cannot be, or when it is
    // not a folder of this user's.
    bool open(const QString &folder, QString *error);

    // Empty when nothing was kept.
    QString password() const { return _password; }
    QByteArray signingKey() const { return _signingKey; }
    void setPassword(const QString &password) { _password = password; }
    void setSigningKey(const QByteArray &key) { _signingKey = key; }
    // The port of the last start; 0 when none was kept.
    quint16 port() const { return _port; }
    void setPort(quint16 port) { _port = port; }

    // Puts the kept accounts, sessions and made records into freshly seeded
    // records, noting first what the seed made, which is never kept: the
    // seed's own accounts and records stay as seeded.
    void restore(FakeRecords &records);
    // Writes what changed since the last write (the file is owner-only,
    // 0600), leaving out access tokens ended by `nowSeconds`; false when it
    // cannot be written.
    bool save(const FakeRecords &records, qint64 nowSeconds);

    static QString fileName() { return QStringLiteral("demo.json"); }

private:
    // What the seed made, by id, and the lists of people and rails as it
    // left them.
    struct Seeded {
        QSet<QString> guilds;
        QSet<QString> channels;
        QSet<QString> messages;
        QSet<QString> members;
        QHash<QString, QByteArray> relationships;
        QHash<QString, QByteArray> rails;
    };

    JsonMap madeRecord(const FakeRecords &records) const;
    void restoreMade(FakeRecords &records) const;

    QString _folder;
    quint16 _port = 0;
    Seeded _seeded;
    QString _password;
    QByteArray _signingKey;
    // The kept document as last written or read.
    QByteArray _written;
    JsonMap _kept;
};

} // namespace plimor::test
