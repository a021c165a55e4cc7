#include "remote_content/i18n_central.h"
#include "support/async_test.h"
#include "support/memory_preference_store.h"
#include "support/test_main/test_main.h"

#include <QCryptographicHash>
#include <QTest>

#include <sodium.h>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// Replies are looked up by full address, so this must be the same text the module builds its
// requests from.
const QString base = u"https://i18n.test/i18n/v1"_s;

// Spanish is absent on purpose: whenever it shows up below, it came from a served or cached pack.
TranslationTables builtIn()
{
    return {{u"en"_s, {{u"hello"_s, u"Hello"_s}, {u"termsAccept"_s, u"You agree"_s}}},
            {u"pt"_s, {{u"hello"_s, u"Olá"_s}, {u"termsAccept"_s, u"Você concorda"_s}}}};
}

// A key pair of the test's own, and a service that answers from a table.
struct PackService {
    PackService()
    {
        // sodium_init gives 0 the first time and 1 when it has already run, so each further object
        // passes this check too.
        QVERIFY(sodium_init() >= 0);
        crypto_sign_keypair(publicKey, secretKey);
    }

    // Signs the exact bytes, so a body must be complete before it comes here; a single byte added
    // later makes the signature wrong.
    QByteArray sign(const QByteArray &body) const
    {
        unsigned char signature[crypto_sign_BYTES];
        // The length is not asked for, as an Ed25519 signature has a fixed size.
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(body.constData()),
                             static_cast<unsigned long long>(body.size()), secretKey);
        return QByteArray(reinterpret_cast<const char *>(signature), crypto_sign_BYTES).toBase64();
    }

    // Besides the greeting, each pack tries to replace two consent texts, which lets a test see
    // that the module keeps its own. The greeting goes into the JSON unescaped, so it must hold no
    // quotes or backslashes.
    static QByteArray pack(const QString &hello, int versao)
    {
        return u"{\"versao\":%1,\"chaves\":{\"hello\":\"%2\",\"termsAccept\":\"Ignored\","
               "\"uvo_consentimento_gravacao\":\"Ignored\"}}"_s.arg(versao)
                   .arg(hello)
                   .toUtf8();
    }
    // Lower-case hexadecimal, the form the list carries.
    static QString digest(const QByteArray &bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    // The pack's address is relative; the module has to join it to the base, which gives the key
    // servePack answers under.
    static QByteArray list(const QString &hash, int versao = 2)
    {
        return u"{\"nucleo\":{\"idiomas\":[{\"codigo\":\"es\",\"nome\":\"Español\",\"status\":\"completo\","
               "\"versao\":%1,\"hash\":\"%2\",\"url\":\"packs/es.json\"}]}}"_s.arg(versao)
                   .arg(hash)
                   .toUtf8();
    }

    // The fetch function keeps a pointer to this object, so the object must outlive every module
    // built from the result and must not be moved.
    I18nServico servico()
    {
        I18nServico servico;
        servico.base = base;
        servico.chavePublica = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(publicKey), crypto_sign_PUBLICKEYBYTES).toBase64());
        servico.buscar = [this](QString url, Milliseconds, qint64) -> QCoro::Task<I18nServico::Resposta> {
            requests.append(url);
            // An address with no entry gets a default-made reply. Clearing the table is therefore
            // how a test goes offline.
            I18nServico::Resposta resposta = replies.value(url);
            co_return resposta;
        };
        return servico;
    }

    // Replaces any earlier reply, so a test can change the list between two refreshes. The second
    // argument is the whole signature header, not the bare signature.
    void serveList(const QByteArray &body, const QByteArray &header)
    {
        replies.insert(base + u"/plimor/idiomas"_s, {200, body, header});
    }
    void servePack(const QByteArray &body) { replies.insert(base + u"/packs/es.json"_s, {200, body, {}}); }

    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    QHash<QString, I18nServico::Resposta> replies;
    QStringList requests;
};

// Preferences in memory that run a hook as each key is written, while its
// writer still waits for the write.
class HookedStore final : public PreferenceStore {
public:
    QCoro::Task<> load() override { co_return; }
    bool isLoaded() const override { return true; }

    // Called inside the write, before the writer is resumed, which lets a test act at a moment no
    // caller could otherwise reach.
    std::function<void(const QString &)> onWrite;
    QStringList writes;

protected:
    std::optional<PreferenceValue> readValue(const QString &storedKey) const override
    {
        const auto found = _values.constFind(storedKey);
        return found == _values.constEnd() ? std::nullopt : std::optional<PreferenceValue>(*found);
    }
    QCoro::Task<> writeValue(QString storedKey, PreferenceValue value) override
    {
        // Noted and stored before the hook runs, so the write that triggers it is complete and
        // stands last in the list.
        writes.append(storedKey);
        _values.insert(storedKey, std::move(value));
        // The hook may destroy the module that asked for this write. Nothing of the module is used
        // afterwards, and the store itself lives on.
        if (onWrite)
            onWrite(storedKey);
        co_return;
    }
    QCoro::Task<> removeValue(QString storedKey) override
    {
        _values.remove(storedKey);
        co_return;
    }
    QStringList storedKeys() const override { return _values.keys(); }

private:
    QHash<QString, PreferenceValue> _values;
};

// The module keeps using the preferences and the service, so a test declares the fixture first and
// the module after it; locals are destroyed in reverse order.
struct Fixture {
    Fixture() { await(preferences.load()); }
    // Each call gives a new module over the same preferences and service, so what an earlier one
    // stored is all the next one knows. The device language is Spanish.
    std::unique_ptr<I18nCentral> central()
    {
        return std::make_unique<I18nCentral>(
            builtIn(), preferences, [] { return QStringList{u"es-ES"_s}; }, service.servico());
    }
    MemoryPreferenceStore preferences;
    PackService service;
};

} // namespace

class I18nPacksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listSignature_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("bodyChanged");
        QTest::addColumn<bool>("accepted");
        // %1 is filled with the real signature when the test runs, since the keys are new each
        // time.
        QTest::newRow("plain") << u"ed25519=%1"_s << false << true;
        QTest::newRow("other parameters around") << u"keyid=7; ed25519=%1;v=1"_s << false << true;
        QTest::newRow("no header") << QString() << false << false;
        QTest::newRow("one byte changed") << u"ed25519=%1"_s << true << false;
        // Has no %1 and is sent as it stands, as a header whose value cannot be decoded.
        QTest::newRow("not Base64") << u"ed25519=%%%%"_s << false << false;
    }
    void listSignature()
    {
        QFETCH(QString, header);
        QFETCH(bool, bodyChanged);
        QFETCH(bool, accepted);
        Fixture fixture;
        const QByteArray pack = PackService::pack(u"Hola"_s, 2);
        const QByteArray signedBody = PackService::list(PackService::digest(pack));
        QByteArray served = signedBody;
        // Changed after signing. The text is still valid JSON and the pack's digest is untouched,
        // so the signature is the one thing that can refuse it.
        if (bodyChanged)
            served.replace("Español", "Espanol");
        fixture.service.serveList(served,
                                  header.contains(u"%1")
                                      ? header.arg(QString::fromLatin1(fixture.service.sign(signedBody))).toLatin1()
                                      : header.toLatin1());
        fixture.service.servePack(pack);
        auto central = fixture.central();
        await(central->iniciar());
        await(central->atualizar());
        // An accepted list makes the device's Spanish the current language with no choice made;
        // otherwise the built-in English shows.
        QCOMPARE(central->idioma(), accepted ? u"es"_s : u"en"_s);
        QCOMPARE(central->t(u"hello"_s), accepted ? u"Hola"_s : u"Hello"_s);
        // A refused list must not reach the cache either, or it would be read again at the next
        // start.
        QCOMPARE(fixture.preferences.contains(u"i18n:plimor:lista"_s), accepted);
    }

    // The pickers offer what the list brings as soon as it is read; a list
    // that brings nothing new tells no one.
    void newListIsAnnounced()
    {
        Fixture fixture;
        // The choice is fixed beforehand, so the one notification below cannot come from a change
        // of language.
        await(fixture.preferences.setText(I18nCentral::chaveIdioma(), u"en"_s));
        const QByteArray pack = PackService::pack(u"Hola"_s, 2);
        const QByteArray list = PackService::list(PackService::digest(pack));
        fixture.service.serveList(list, "ed25519=" + fixture.service.sign(list));
        fixture.service.servePack(pack);
        auto central = fixture.central();
        await(central->iniciar());
        int notified = 0;
        central->addListener([&] { ++notified; });
        await(central->atualizar());
        QCOMPARE(central->idioma(), u"en"_s);
        QCOMPARE(central->disponiveis().last().codigo, u"es"_s);
        // The list and its pack arrive in the same refresh and still tell the listeners once.
        QCOMPARE(notified, 1);
        // The same list and pack are served again, so there is nothing to tell.
        await(central->atualizar());
        QCOMPARE(notified, 1);
    }

    // The pickers offer a listed language only once its texts are here.
    void onlyLanguagesWithTextsAreOffered_data()
    {
        QTest::addColumn<QString>("device");
        // "altered" serves a well-formed pack whose bytes do not match the listed digest; "none"
        // leaves its address without an entry.
        QTest::addColumn<QString>("served"); // the pack as served: "good", "altered" or "none"
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("shown");
        QTest::newRow("device language, its pack fetched")
            << u"es-ES"_s << u"good"_s << QStringList{u"pt"_s, u"en"_s, u"es"_s} << u"es"_s;
        QTest::newRow("device language, its pack altered")
            << u"es-ES"_s << u"altered"_s << QStringList{u"pt"_s, u"en"_s} << u"en"_s;
        QTest::newRow("device language, no pack to fetch")
            << u"es-ES"_s << u"none"_s << QStringList{u"pt"_s, u"en"_s} << u"en"_s;
        // Spanish is not the device's language here, yet its pack is fetched and offered, while
        // the texts shown stay Portuguese.
        QTest::newRow("another device language, the pack fetched all the same")
            << u"pt-BR"_s << u"good"_s << QStringList{u"pt"_s, u"en"_s, u"es"_s} << u"pt"_s;
        QTest::newRow("another device language, the pack altered")
            << u"pt-BR"_s << u"altered"_s << QStringList{u"pt"_s, u"en"_s} << u"pt"_s;
    }
    void onlyLanguagesWithTextsAreOffered()
    {
        QFETCH(QString, device);
        QFETCH(QString, served);
        QFETCH(QStringList, offered);
        QFETCH(QString, shown);
        Fixture fixture;
        const QByteArray pack = PackService::pack(u"Hola"_s, 2);
        const QByteArray list = PackService::list(PackService::digest(pack));
        fixture.service.serveList(list, "ed25519=" + fixture.service.sign(list));
        if (served == u"good")
            fixture.service.servePack(pack);
        else if (served == u"altered")
            fixture.service.servePack(PackService::pack(u"Hola!"_s, 2));
        // Built directly instead of through the fixture, which would fix the device language to
        // Spanish.
        I18nCentral central(
            builtIn(), fixture.preferences, [device] { return QStringList{device}; }, fixture.service.servico());
        await(central.iniciar());
        await(central.atualizar());
        QStringList codes;
        for (const IdiomaOferecido &language : central.disponiveis())
            codes.append(language.codigo);
        // The order counts: the built-in languages stand first, Portuguese before English, and a
        // fetched one follows.
        QCOMPARE(codes, offered);
        QCOMPARE(central.idioma(), shown);
    }

    void packWithTheWrongDigestIsRefused()
    {
        Fixture fixture;
        const QByteArray pack = PackService::pack(u"Hola"_s, 2);
        // The digest is that of the pack with one space more, so the list is properly signed and
        // the pack is good JSON; the two just do not belong together.
        const QByteArray list = PackService::list(PackService::digest(pack + " "));
        fixture.service.serveList(list, "ed25519=" + fixture.service.sign(list));
        fixture.service.servePack(pack);
        auto central = fixture.central();
        await(central->iniciar());
        await(central->atualizar());
        QCOMPARE(central->idioma(), u"en"_s);
        // Asking for the language outright does not get round the digest.
        QVERIFY(!await(central->mudar(u"es"_s)));
        // The refused bytes must not be stored, or a later start would find them.
        QVERIFY(!fixture.preferences.contains(u"i18n:plimor:pac:es"_s));
    }

    void cachedPacksAreCheckedOnEveryLoad()
    {
        Fixture fixture;
        const QByteArray pack = PackService::pack(u"Hola"_s, 2);
        const QByteArray list = PackService::list(PackService::digest(pack));
        fixture.service.serveList(list, "ed25519=" + fixture.service.sign(list));
        fixture.service.servePack(pack);
        {
            // The inner blocks end one module before the next is built, so nothing in memory
            // carries over.
            auto central = fixture.central();
            await(central->iniciar());
            await(central->atualizar());
            // Stores Spanish as the choice, which the later modules find again.
            QVERIFY(await(central->mudar(u"es"_s)));
            QCOMPARE(central->t(u"hello"_s), u"Hola"_s);
            // Consent and legal texts stay as the client carries them.
            QCOMPARE(central->t(u"termsAccept"_s), u"You agree"_s);
            // The built-in tables lack this key, so the text given as the second argument must
            // come back. Had the pack's entry been taken, it would read "Ignored".
            QCOMPARE(central->t(u"uvo_consentimento_gravacao"_s, u"Built in"_s), u"Built in"_s);
        }
        // Offline, the cached list and pack are used as they were accepted.
        fixture.service.replies.clear();
        {
            auto central = fixture.central();
            await(central->iniciar());
            // Holds before any refresh: the stored choice, list and pack are enough.
            QCOMPARE(central->idioma(), u"es"_s);
            QCOMPARE(central->t(u"hello"_s), u"Hola"_s);
        }
        // Someone changes the cached pack: it is no longer used, not even as
        // the older pack to fall back on.
        fixture.preferences.seed(u"i18n:plimor:pac:es"_s, QString::fromUtf8(PackService::pack(u"Hacked"_s, 2)));
        {
            auto central = fixture.central();
            await(central->iniciar());
            QCOMPARE(central->idioma(), u"en"_s);
            // The service is still offline, so no good copy can replace the altered one and the
            // change has to fail.
            QVERIFY(!await(central->mudar(u"es"_s)));
            QCOMPARE(central->t(u"hello"_s), u"Hello"_s);
        }
    }

    void olderCachedPackIsTheFallback()
    {
        Fixture fixture;
        const QByteArray oldPack = PackService::pack(u"Hola vieja"_s, 1);
        // Version 1 is signed and digested correctly, so it gets into the cache as an accepted
        // pack.
        const QByteArray oldList = PackService::list(PackService::digest(oldPack), 1);
        fixture.service.serveList(oldList, "ed25519=" + fixture.service.sign(oldList));
        fixture.service.servePack(oldPack);
        {
            auto central = fixture.central();
            await(central->iniciar());
            await(central->atualizar());
            QVERIFY(await(central->mudar(u"es"_s)));
        }
        // Version 2 is listed, but its download does not match its digest.
        const QByteArray newList = PackService::list(PackService::digest("other"), 2);
        // The new list itself is accepted; it promises a digest that the pack served next does not
        // have.
        fixture.service.serveList(newList, "ed25519=" + fixture.service.sign(newList));
        fixture.service.servePack(PackService::pack(u"Hola nueva"_s, 2));
        auto central = fixture.central();
        await(central->iniciar());
        await(central->atualizar());
        // Succeeds although the listed version is out of reach: the pack accepted earlier still
        // serves.
        QVERIFY(await(central->mudar(u"es"_s)));
        QCOMPARE(central->t(u"hello"_s), u"Hola vieja"_s);
    }

    void tamperedCachedListIsNotUsed()
    {
        Fixture fixture;
        const QByteArray pack = PackService::pack(u"Hola"_s, 2);
        const QByteArray list = PackService::list(PackService::digest(pack));
        fixture.service.serveList(list, "ed25519=" + fixture.service.sign(list));
        fixture.service.servePack(pack);
        {
            auto central = fixture.central();
            await(central->iniciar());
            await(central->atualizar());
            QVERIFY(await(central->mudar(u"es"_s)));
        }
        fixture.service.replies.clear();
        // Seeds version 3 over the cached list while the stored signature still belongs to version
        // 2. The digest inside is right, so the signature alone gives the change away.
        fixture.preferences.seed(u"i18n:plimor:lista"_s,
                                 QString::fromUtf8(PackService::list(PackService::digest(pack), 3)));
        auto central = fixture.central();
        await(central->iniciar());
        // The stored choice is Spanish, but without a valid list its pack is not used and the
        // language falls back to English.
        QCOMPARE(central->idioma(), u"en"_s);
        QVERIFY(central->lista().isEmpty());
    }

    void listWithAWrongTypeKeepsThePreviousOne()
    {
        Fixture fixture;
        const QByteArray pack = PackService::pack(u"Hola"_s, 2);
        const QByteArray good = PackService::list(PackService::digest(pack));
        fixture.service.serveList(good, "ed25519=" + fixture.service.sign(good));
        auto central = fixture.central();
        // No pack is served in this test; the list is what matters, and it is kept without one.
        await(central->atualizar());
        QCOMPARE(central->lista().size(), 1);
        QByteArray bad = good;
        // The number 2 becomes the text "2". The result is signed anew below, so the type is what
        // decides and not the signature.
        bad.replace("\"versao\":2", "\"versao\":\"2\"");
        fixture.service.serveList(bad, "ed25519=" + fixture.service.sign(bad));
        await(central->atualizar());
        // The size alone would not tell the old list from a half-read new one, so the version is
        // checked too.
        QCOMPARE(central->lista().size(), 1);
        QCOMPARE(central->lista()[0].versao, 2);
    }

    void anOversizedDocumentIsRefused_data()
    {
        QTest::addColumn<bool>("listOversized");
        QTest::addColumn<bool>("packOversized");
        QTest::addColumn<QString>("shown");
        QTest::newRow("both fit") << false << false << u"es"_s;
        QTest::newRow("list too large") << true << false << u"en"_s;
        QTest::newRow("pack too large") << false << true << u"en"_s;
    }
    void anOversizedDocumentIsRefused()
    {
        QFETCH(bool, listOversized);
        QFETCH(bool, packOversized);
        QFETCH(QString, shown);
        Fixture fixture;
        // Signed and with the right digest: only the size is wrong.
        QByteArray pack = PackService::pack(u"Hola"_s, 2);
        // As many spaces as the limit allows, added to a pack that already has a length, so the
        // sum is over it. JSON allows the spaces, and the digest is taken after them.
        if (packOversized)
            pack.append(QByteArray(I18nCentral::tamanhoMaximoPacote, ' '));
        QByteArray list = PackService::list(PackService::digest(pack));
        // Padded before signing, so the signature covers the spaces.
        if (listOversized)
            list.append(QByteArray(I18nCentral::tamanhoMaximoLista, ' '));
        fixture.service.serveList(list, "ed25519=" + fixture.service.sign(list));
        fixture.service.servePack(pack);
        auto central = fixture.central();
        await(central->iniciar());
        await(central->atualizar());
        QCOMPARE(central->idioma(), shown);
        // The list is judged on its own: it is stored even when the pack it names is too large.
        QCOMPARE(fixture.preferences.contains(u"i18n:plimor:lista"_s), !listOversized);
        QCOMPARE(fixture.preferences.contains(u"i18n:plimor:pac:es"_s), shown == u"es");
    }

    // The state lets the module go (a restart of the packs, the end of the
    // run) while it still waits for a write: nothing of it is touched after.
    void closingTheModuleDuringAWriteEndsTheWork_data()
    {
        QTest::addColumn<QString>("closingWrite");
        QTest::addColumn<QString>("notWritten");
        // The signature is written after the list, so a module that ends during the first write
        // must not go on to the second. The next row does the same with a pack and its digest.
        QTest::newRow("the list") << u"i18n:plimor:lista"_s << u"i18n:plimor:lista:sig"_s;
        QTest::newRow("a pack") << u"i18n:plimor:pac:es"_s << u"i18n:plimor:pac:es:hash"_s;
        QTest::newRow("the choice") << u"i18n:plimor:idioma"_s << QString();
    }
    void closingTheModuleDuringAWriteEndsTheWork()
    {
        QFETCH(QString, closingWrite);
        QFETCH(QString, notWritten);
        PackService service;
        const QByteArray pack = PackService::pack(u"Hola"_s, 2);
        const QByteArray list = PackService::list(PackService::digest(pack));
        service.serveList(list, "ed25519=" + service.sign(list));
        service.servePack(pack);
        HookedStore store;
        auto central = std::make_unique<I18nCentral>(
            builtIn(), store, [] { return QStringList{u"es-ES"_s}; }, service.servico());
        // Destroys the module from within its own write, while its work is suspended at that
        // point.
        store.onWrite = [&central, closingWrite](const QString &key) {
            if (key == closingWrite)
                central.reset();
        };
        await(central->iniciar());
        await(central->atualizar());
        // The first two rows lose the module during the refresh. Where it is still there, changing
        // the language writes the choice, loses the module in that write and reports failure.
        if (central)
            QVERIFY(!await(central->mudar(u"es"_s)));
        // Makes sure the chosen write did happen; without it a row that never reached the key
        // could pass.
        QVERIFY(!central);
        // Nothing at all may be written after the module is gone, not just the key named in the
        // row.
        QCOMPARE(store.writes.last(), closingWrite);
        QVERIFY(!store.writes.contains(notWritten));
    }
};

PLIMOR_TEST_MAIN(I18nPacksTest)
#include "tst_i18n_packs.moc"
