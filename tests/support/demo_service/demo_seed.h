#pragma once

// What the demo service holds when it starts: an account a person can sign
// in with, its servers, channels, messages and direct messages, and a signed
// list of translation packs under "/i18n/v1".

#include "support/fake_service/fake_service.h"

namespace plimor::test {

struct DemoSeed {
    QString email;
    QString password;
    FakeSeededAccount account;
    // Base64 public half of the key that signs the language list, and its
    // private half (libsodium's 64 bytes), which only the demo's own
    // owner-only folder may keep.
    QString languagePackKey;
    QByteArray languagePackSigningKey;
    // The Base32 secret of the account's two-factor; empty when it has none.
    QString twoFactorSecret;
};

// How much the demo account holds: the everyday handful a person tries the
// client with, or the large account (`seedLargeAccount`) that the memory
// benchmark signs in to.
enum class DemoSize { everyday, large };

// Seeds the demo account with a password drawn for this run (`password`
// empty) or the one given, and signs the language list with a key made for
// this run (`signingKey` empty) or the one given.
DemoSeed seedDemo(FakeService &service, const QString &password = {}, DemoSize size = DemoSize::everyday,
                  const QByteArray &signingKey = {});

// "/client/version" names a release one patch above the client's as the
// latest, and the client's own as the minimum, or with `unsupported` the
// newer one as the minimum too.
void offerNewerRelease(FakeService &service, bool unsupported);

} // namespace plimor::test
