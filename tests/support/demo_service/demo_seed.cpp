#include "support/demo_service/demo_seed.h"

#include "core/json/json.h"
#include "support/demo_service/large_account.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <sodium.h>

using namespace Qt::StringLiterals;

namespace plimor::test {

namespace {

QString drawnPassword()
{
    static constexpr char16_t alphabet[] = u"abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString password;
    for (int i = 0; i < 16; ++i)
        password += QChar(alphabet[QRandomGenerator::system()->bounded(int(std::size(alphabet) - 1))]);
    return password;
}

// A Spanish pack with a few texts, so that the language list offers more
// than the built-in languages.
QByteArray spanishPack()
{
    const JsonMap keys{
        {u"learnLoadingPreferences"_s, u"Cargando tus preferencias…"_s},
        {u"learnLoadingLanguage"_s, u"Cargando tu idioma…"_s},
        {u"learnLoadingSession"_s, u"Iniciando sesión…"_s},
        {u"retry"_s, u"Reintentar"_s},
    };
    return encodeJson(Json(JsonMap{{u"versao"_s, 1}, {u"chaves"_s, keys}}));
}

// Signs with a key made for this run: the demo never holds the release key.
QString installLanguagePacks(FakeService &service)
{
    if (sodium_init() < 0)
        return {};
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);

    const QByteArray pack = spanishPack();
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(pack, QCryptographicHash::Sha256).toHex());
    const JsonList languages{
        JsonMap{{u"codigo"_s, u"en"_s}, {u"nome"_s, u"English"_s}, {u"status"_s, u"completo"_s}, {u"embutido"_s, true}},
        JsonMap{
            {u"codigo"_s, u"pt"_s}, {u"nome"_s, u"Português"_s}, {u"status"_s, u"completo"_s}, {u"embutido"_s, true}},
        JsonMap{{u"codigo"_s, u"ja"_s}, {u"nome"_s, u"日本語"_s}, {u"status"_s, u"completo"_s}, {u"embutido"_s, true}},
        JsonMap{{u"codigo"_s, u"es"_s},
                {u"nome"_s, u"Español"_s},
                {u"status"_s, u"completo"_s},
                {u"versao"_s, 1},
                {u"hash"_s, hash},
                {u"url"_s, u"plimor/es.json"_s}},
    };
    const QByteArray list = encodeJson(Json(JsonMap{{u"nucleo"_s, JsonMap{{u"idiomas"_s, languages}}}}));
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(list.constData()),
                         static_cast<unsigned long long>(list.size()), secretKey);
    sodium_memzero(secretKey, sizeof secretKey);
    const QByteArray header =
        "ed25519=" + QByteArray(reinterpret_cast<const char *>(signature), sizeof signature).toBase64();

    service.routeRaw("GET", u"/i18n/v1/plimor/idiomas"_s, [list, header](const FakeRequest &) {
        FakeReply reply = FakeReply::bytes(list, "application/json");
        reply.headers.append({"x-i18n-assinatura", header});
        return reply;
    });
    service.routeRaw("GET", u"/i18n/v1/plimor/es.json"_s,
                     [pack](const FakeRequest &) { return FakeReply::bytes(pack, "application/json"); });
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey).toBase64());
}

} // namespace

DemoSeed seedDemo(FakeService &service, const QString &password, DemoSize size)
{
    DemoSeed seed;
    seed.email = u"demo@plimor.test"_s;
    seed.password = password.isEmpty() ? drawnPassword() : password;
    seed.account = size == DemoSize::large ? seedLargeAccount(service.records(), u"1001"_s) : service.seedAccount();
    FakeRecords &records = service.records();
    FakeAccount account;
    account.userId = seed.account.userId;
    account.password = seed.password;
    records.accounts.insert(seed.email, account);
    JsonMap &user = records.users[seed.account.userId];
    user.insert(u"email"_s, seed.email);
    seed.languagePackKey = installLanguagePacks(service);
    // The demo names no minimum or latest release: the client's own version
    // stands.
    service.route("GET", u"/client/version"_s, [](const FakeRequest &) { return FakeReply::json(JsonMap()); });
    return seed;
}

} // namespace plimor::test
