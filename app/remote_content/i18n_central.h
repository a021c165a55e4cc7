#pragma once

// The maker's translation-pack module: which language is shown and the text
// of a key in it, from the built-in tables and from packs of the maker's
// translation-pack service. The service's language list is taken only with a
// valid Ed25519 signature; a pack only with the SHA-256 that the signed list
// gives, checked again every time the cached pack is read.

#include "core/change_notifier.h"

#include "core/async/clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class PreferenceStore;

// Language code to (translation key to text).
using TranslationTables = QHash<QString, QHash<QString, QString>>;

// One language of the signed list.
struct IdiomaInfo {
    QString codigo;
    QString nome;
    QString status;
    bool embutido = false;
    qint64 versao = 0;
    QString hash;
    QString url;
    bool completo() const { return status == u"completo"; }
};

// A language the pickers offer.
struct IdiomaOferecido {
    QString codigo;
    QString nome;
};

// The translation-pack service as the module reaches it: its base address
// (".../i18n/v1"), the public key that verifies the language list, and the
// GET that fetches a list or a pack. Without a service only the built-in
// languages and valid cached packs are offered.
struct I18nServico {
    struct Resposta {
        int status = 0;
        QByteArray corpo;
        // The "x-i18n-assinatura" header, empty when absent.
        QByteArray assinatura;
    };
    // The whole exchange, head and body, within `limite`, and a body of at
    // most `limiteBytes`: a slow trickle or an endless body would otherwise
    // hold the fetch, and its memory, for as long as the service likes.
    // Fails (throws) on a time-out, a body over the limit or a lost
    // connection.
    using Buscar = std::function<QCoro::Task<Resposta>(QString url, Milliseconds limite, qint64 limiteBytes)>;

    QString base;
    // The Ed25519 public key, Base64; the private half never leaves the
    // service that signs.
    QString chavePublica;
    Buscar buscar;

    // The release service and key of this build, fetched over the network;
    // the time limits run on `clock`.
    static I18nServico padrao(Clock &clock = Clock::instance());
};

class I18nCentral : public ChangeNotifier {
public:
    // The system's preferred locales, most preferred first, as language tags.
    using SystemLanguages = std::function<QStringList()>;

    I18nCentral(TranslationTables embutidos, PreferenceStore &preferences, SystemLanguages systemLanguages = {},
                std::optional<I18nServico> servico = std::nullopt);
    ~I18nCentral();

    // The service to use from now on (the library's entry sets the release
    // one, a test its own).
    void setServico(I18nServico servico);

    // Consent and legal texts are shown as the client carries them: a pack
    // never replaces them.
    static bool chaveProtegida(const QString &key);
    // The consent, legal, terms and privacy keys of the built-in tables,
    // named one by one: a rule on the key's spelling misses the ones spelt
    // otherwise.
    static const QStringList &chavesProtegidas();
    // The support assistant's consent texts, whose pack keys are "uvo_" and
    // the key of its own table.
    static inline const QString prefixoConsentimentoUvo = QStringLiteral("uvo_consentimento_");
    // Ed25519 over `bytes` with the Base64 `chavePublica`; false for any
    // malformed input.
    static bool assinaturaValida(const QByteArray &bytes, const QString &assinatura, const QString &chavePublica);
    // The signature of an "x-i18n-assinatura" value: the Base64 text after
    // "ed25519=" up to the next ";".
    static QString assinaturaDoCabecalho(const QByteArray &valor);

    static inline const QString chaveApp = QStringLiteral("plimor");
    // Bounds of the two fetches; the built-in tables are about 20 KB each,
    // so a pack has ample room to grow.
    static constexpr Milliseconds limiteLista{8000};
    static constexpr qint64 tamanhoMaximoLista = 256 * 1024;
    static constexpr Milliseconds limitePacote{15000};
    static constexpr qint64 tamanhoMaximoPacote = 2 * 1024 * 1024;
    // The preference holding the user's own choice; absent while the user
    // follows the system language.
    static QString chaveIdioma() { return QStringLiteral("i18n:") + chaveApp + QStringLiteral(":idioma"); }

    const QString &idioma() const { return _idioma; }
    const TranslationTables &embutidos() const { return _embutidos; }
    const QList<IdiomaInfo> &lista() const { return _lista; }

    // Chooses the language from the saved choice, the system's languages and
    // English, in that order; notifies at the end.
    QCoro::Task<> iniciar();
    // Refreshes the signed language list and the preferred remote pack.
    QCoro::Task<> atualizar();
    // Stores the choice and switches to the language; false when its texts
    // cannot be had. A store that fails is raised and switches nothing.
    QCoro::Task<bool> mudar(QString codigo);
    // The first non-empty text of the current language, English and
    // Portuguese; else `padrao`, else the Portuguese built-in text.
    QString t(const QString &key, const std::optional<QString> &padrao = std::nullopt) const;
    static QString normalizar(const QString &tag);
    QLocale locale() const;
    // The languages the pickers offer: the built-in ones, then those of
    // the signed list whose pack is here, loaded or cached with its digest.
    // A listed language without one would show English under its own name.
    QList<IdiomaOferecido> disponiveis() const;
    void dispose();

private:
    const QHash<QString, QString> *tabela(const QString &codigo) const;
    // Loads a remote language's pack; false when it cannot be had.
    QCoro::Task<bool> _baixar(QString codigo);
    QStringList systemCodes() const;
    bool _lerLista(const QString &texto);
    // The cached pack of a language when it still has the digest it was
    // accepted with and reads as a pack.
    struct PacoteGuardado {
        QHash<QString, QString> chaves;
        std::optional<qint64> versao;
    };
    std::optional<PacoteGuardado> pacoteGuardado(const QString &codigo) const;
    // The built-in languages, then the complete entries of the signed list:
    // what can be had, with its pack or by fetching it.
    QList<IdiomaOferecido> _alcancaveis() const;
    QString chave(const QString &sufixo) const;

    TranslationTables _embutidos;
    TranslationTables _pacotes;
    QList<IdiomaInfo> _lista;
    PreferenceStore &_preferences;
    SystemLanguages _systemLanguages;
    QString _idioma = QStringLiteral("en");
    bool _disposed = false;
    std::optional<I18nServico> _servico;
    // Coroutines check it after each wait: the module may be gone.
    std::shared_ptr<bool> _vivo = std::make_shared<bool>(true);
};

} // namespace plimor
