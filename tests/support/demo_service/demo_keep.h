#pragma once

// What the demo keeps from one start to the next in a folder that only its
// owner can open: the password, the key that signs its language list, the
// accounts made in it and the sessions it gave, so that a sign-in outlives
// a restart of the service.

#include "support/fake_service/fake_records.h"

#include <QByteArray>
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

    // Puts the kept accounts and sessions into freshly seeded records; the
    // seed's own accounts stay as seeded.
    void restore(FakeRecords &records) const;
    // Writes what changed since the last write (the file is owner-only,
    // 0600), leaving out access tokens ended by `nowSeconds`; false when it
    // cannot be written.
    bool save(const FakeRecords &records, qint64 nowSeconds);

    static QString fileName() { return QStringLiteral("demo.json"); }

private:
    QString _folder;
    QString _password;
    QByteArray _signingKey;
    // The kept document as last written or read.
    QByteArray _written;
    JsonMap _kept;
};

} // namespace plimor::test
