/*
 * Serves the interface texts in the current language, from built-in tables and from packs fetched
 * for further languages. The service's signed list names those languages and carries the digest of
 * each pack, so a pack is accepted only through a list whose signature held. iniciar works from
 * the preferences alone, atualizar then fetches the list and the packs, and mudar switches on
 * request; they share _lista, _pacotes and _idioma, from which t() answers. Code that waits for
 * the network or the store keeps a copy of _vivo and tests it before using the object again.
 */
#include "remote_content/i18n_central.h"

#include "core/json/json.h"
#include "data/preferences/preference_store.h"

#include <QCryptographicHash>
#include <QStringDecoder>

#include <sodium.h>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The digits come out in lower case, so callers lower the digest they compare with.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error. A lenient decode would put
    // replacement characters in the text, and the bytes encoded again from the stored copy would
    // no longer match their signature or digest.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A pack document: "chaves" an object of texts; "versao" an integer when
// present. None when it does not read as one.
std::optional<std::pair<QHash<QString, QString>, std::optional<qint64>>> lerPacote(const QString &texto)
{
    try {
        const Json document = decodeJson(texto.toUtf8());
        const JsonMap *root = document.asMap();
        if (!root)
            return std::nullopt;
        const JsonMap *chaves = root->value(u"chaves").asMap();
        if (!chaves)
            return std::nullopt;
        QHash<QString, QString> table;
        for (const JsonEntry &entry : *chaves) {
            // One value that is not a text rejects the whole pack, so a half-read table is never
            // used.
            if (!entry.value.isText())
                return std::nullopt;
            table.insert(entry.key, entry.value.toText());
        }
        std::optional<qint64> versao;
        // A "versao" of another type reads as absent. _baixar then never takes the pack for the
        // listed version and keeps it only as a fallback.
        if (root->value(u"versao").isInteger())
            versao = root->value(u"versao").toInteger();
        return std::pair(std::move(table), versao);
    } catch (...) {
        return std::nullopt;
    }
}

// One list entry with the defaults; none when a member has the wrong type
// or "codigo" or "nome" is missing.
std::optional<IdiomaInfo> idiomaDeJson(const Json &value)
{
    const JsonMap *entry = value.asMap();
    if (!entry)
        return std::nullopt;
    const auto member = [entry](const char16_t *name) -> const Json & { return entry->value(QStringView(name)); };
    // The two levels of optional keep two cases apart: no outer value means the member is unusable
    // (wrong type, or required and missing), no inner value means an optional member is absent and
    // gets its default. A missing "hash" ends as an empty string, while "hash": 5 rejects the
    // entry.
    const auto textOr = [&](const char16_t *name, bool required) -> std::optional<std::optional<QString>> {
        const Json &item = member(name);
        if (item.isMissing())
            return required ? std::nullopt : std::optional<std::optional<QString>>(std::optional<QString>());
        if (!item.isText())
            return std::nullopt;
        return std::optional<std::optional<QString>>(item.toText());
    };
    IdiomaInfo info;
    const auto codigo = textOr(u"codigo", true);
    const auto nome = textOr(u"nome", true);
    const auto locale = textOr(u"locale", false);
    const auto status = textOr(u"status", false);
    const auto hash = textOr(u"hash", false);
    const auto url = textOr(u"url", false);
    const auto dir = textOr(u"dir", false);
    // Only the outer level is tested here. "locale" and "dir" are checked for their type but not
    // copied into `info`.
    if (!codigo || !nome || !locale || !status || !hash || !url || !dir)
        return std::nullopt;
    const Json &embutido = member(u"embutido");
    if (!embutido.isMissing() && !embutido.isBool())
        return std::nullopt;
    const Json &versao = member(u"versao");
    if (!versao.isMissing() && !versao.isInteger())
        return std::nullopt;
    info.codigo = **codigo;
    info.nome = **nome;
    info.status = status->value_or(u"indisponivel"_s);
    info.embutido = embutido.isTrue();
    // A missing version counts as 0 when _baixar compares it with that of a cached pack.
    info.versao = versao.isInteger() ? versao.toInteger() : 0;
    info.hash = hash->value_or(QString());
    info.url = url->value_or(QString());
    return info;
}

} // namespace

I18nCentral::I18nCentral(TranslationTables embutidos, PreferenceStore &preferences, SystemLanguages systemLanguages,
                         std::optional<I18nServico> servico)
    : _embutidos(std::move(embutidos)),
      _preferences(preferences),
      _systemLanguages(std::move(systemLanguages)),
      _servico(std::move(servico))
{
    // Filled in here so that systemCodes can call it without a test.
    if (!_systemLanguages)
        _systemLanguages = [] { return QLocale::system().uiLanguages(); };
}

I18nCentral::~I18nCentral()
{
    *_vivo = false;
}

void I18nCentral::setServico(I18nServico servico)
{
    // A download under way goes on with the copy it took; the new service is used from the next
    // one on, and its key is the one iniciar checks the stored list with.
    _servico = std::move(servico);
}

QString I18nCentral::chave(const QString &sufixo) const
{
    return u"i18n:"_s + chaveApp + sufixo;
}

const QStringList &I18nCentral::chavesProtegidas()
{
    // The teen rule's refusal and the family page's promise speak of a
    // minor's privacy, and the age check's consent says what happens to a
    // person's photographs: a pack may not soften any of them.
    static const QStringList keys{
        u"ageConsentAccept"_s, u"ageConsentDoes"_s,    u"ageConsentDoesNot"_s,  u"ageConsentKeeps"_s,
        u"ageConsentLater"_s,  u"ageConsentVersion"_s, u"ageConsentWithdraw"_s, u"ageResult_consent_changed"_s,
        u"familyPrivacy"_s,    u"privacyPolicy"_s,     u"teenPrivacy"_s,        u"terms"_s,
        u"termsAccept"_s};
    return keys;
}

bool I18nCentral::chaveProtegida(const QString &key)
{
    // The prefix covers a whole family of keys without naming each. t() is where the protection
    // takes effect.
    return key.startsWith(prefixoConsentimentoUvo) || chavesProtegidas().contains(key);
}

bool I18nCentral::assinaturaValida(const QByteArray &bytes, const QString &assinatura, const QString &chavePublica)
{
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure and calling it each time does no harm.
    if (assinatura.isEmpty() || sodium_init() < 0)
        return false;
    // A stray character fails the decoding instead of being skipped.
    const auto signature =
        QByteArray::fromBase64Encoding(assinatura.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto key = QByteArray::fromBase64Encoding(chavePublica.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The verify call takes no length for the signature or the key and reads 64 and 32 bytes, so
    // any other size has to be turned away before it.
    if (!signature || !key || signature.decoded.size() != crypto_sign_BYTES ||
        key.decoded.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.decoded.constData()),
                                       reinterpret_cast<const unsigned char *>(bytes.constData()),
                                       static_cast<unsigned long long>(bytes.size()),
                                       reinterpret_cast<const unsigned char *>(key.decoded.constData())) == 0;
}

QString I18nCentral::assinaturaDoCabecalho(const QByteArray &valor)
{
    // Parts are separated by semicolons: from "v=1; ed25519=QUJD" the second is trimmed and loses
    // the 8 characters of its name, leaving "QUJD". The first match wins; without one the result
    // is empty, which assinaturaValida rejects.
    for (const QByteArray &part : valor.split(';')) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.startsWith("ed25519="))
            return QString::fromLatin1(trimmed.mid(8));
    }
    return {};
}

bool I18nCentral::_lerLista(const QString &texto)
{
    try {
        const Json document = decodeJson(texto.toUtf8());
        const JsonMap *root = document.asMap();
        const JsonMap *nucleo = root ? root->value(u"nucleo").asMap() : nullptr;
        const JsonList *idiomas = nucleo ? nucleo->value(u"idiomas").asList() : nullptr;
        if (!idiomas)
            return false;
        QList<IdiomaInfo> lista;
        for (const Json &item : *idiomas) {
            std::optional<IdiomaInfo> info = idiomaDeJson(item);
            if (!info)
                return false;
            lista.append(std::move(*info));
        }
        // Replaced only once every entry has been read, so one bad entry leaves the previous list
        // whole. An empty array is valid and clears the list.
        _lista = std::move(lista);
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<I18nCentral::PacoteGuardado> I18nCentral::pacoteGuardado(const QString &codigo) const
{
    const std::optional<QString> texto = _preferences.text(chave(u":pac:"_s + codigo));
    const std::optional<QString> hash = _preferences.text(chave(u":pac:"_s + codigo + u":hash"_s));
    // The digest it was accepted with: a cached pack changed on disk since,
    // or one stored without it, is not used.
    if (!texto || !hash || hash->isEmpty() || sha256Hex(texto->toUtf8()) != hash->toLower())
        return std::nullopt;
    auto lido = lerPacote(*texto);
    if (!lido)
        return std::nullopt;
    PacoteGuardado pacote;
    pacote.chaves = std::move(lido->first);
    pacote.versao = lido->second;
    return pacote;
}

namespace {

QList<std::pair<QString, QString>> codigosDe(const QList<IdiomaOferecido> &idiomas)
{
    // The name goes along with the code, so that a renamed language also counts as a change when
    // two lists are compared.
    QList<std::pair<QString, QString>> codigos;
    for (const IdiomaOferecido &idioma : idiomas)
        codigos.append({idioma.codigo, idioma.nome});
    return codigos;
}

} // namespace

QStringList I18nCentral::systemCodes() const
{
    QStringList codes;
    for (const QString &tag : _systemLanguages())
        codes.append(normalizar(tag));
    return codes;
}

QCoro::Task<> I18nCentral::iniciar()
{
    if (const std::optional<QString> lista = _preferences.text(chave(u":lista"_s))) {
        // The signature is checked again at each start, because the list has been lying in local
        // storage. Without a service there is no key to check it with, so the list is left out and
        // only built-in languages can be taken.
        const QString assinatura = _preferences.text(chave(u":lista:sig"_s)).value_or(QString());
        if (_servico && assinaturaValida(lista->toUtf8(), assinatura, _servico->chavePublica))
            _lerLista(*lista);
    }
    // Tried in order: the saved choice, the system's languages, English. Nothing is fetched or
    // saved here. With "fr" saved but no cached pack, and a system in "ja" with a built-in table,
    // "ja" is used for now; atualizar reads the saved "fr" again and switches once its pack is in.
    QStringList candidates;
    if (const std::optional<QString> saved = _preferences.text(chaveIdioma()))
        candidates.append(*saved);
    candidates.append(systemCodes());
    candidates.append(u"en"_s);
    for (const QString &candidate : candidates) {
        if (_embutidos.contains(candidate)) {
            _idioma = candidate;
            break;
        }
        // A remote language is only taken from a cached pack that the signed
        // list offers; without an accepted list none is.
        const bool offered = std::ranges::any_of(
            _alcancaveis(), [&](const IdiomaOferecido &language) { return language.codigo == candidate; });
        if (!offered)
            continue;
        if (std::optional<PacoteGuardado> pacote = pacoteGuardado(candidate)) {
            _pacotes.insert(candidate, std::move(pacote->chaves));
            _idioma = candidate;
            break;
        }
    }
    notifyListeners();
    co_return;
}

QCoro::Task<> I18nCentral::atualizar()
{
    if (!_servico || !_servico->buscar)
        co_return;
    // Both are copies for the waits below, during which the object may be destroyed or its service
    // replaced. After each co_await `vivo` has to be tested before a member is used.
    const std::shared_ptr<bool> vivo = _vivo;
    const I18nServico servico = *_servico;
    const QString url = servico.base + u'/' + chaveApp + u"/idiomas"_s;
    const auto codigos = [this] { return codigosDe(disponiveis()); };
    const QList<std::pair<QString, QString>> antes = codigos();
    try {
        const I18nServico::Resposta resposta = co_await servico.buscar(url, limiteLista, tamanhoMaximoLista);
        if (!*vivo || _disposed)
            co_return;
        const QString assinatura = assinaturaDoCabecalho(resposta.assinatura);
        // This text is what gets stored, while the signature is checked over the raw bytes as
        // received.
        const std::optional<QString> texto = strictUtf8(resposta.corpo);
        // The size is checked here too, whoever fetched the body.
        if (resposta.status == 200 && resposta.corpo.size() <= tamanhoMaximoLista && texto &&
            assinaturaValida(resposta.corpo, assinatura, servico.chavePublica)) {
            _lerLista(*texto);
            // The pickers offer the new list at once, not after the next
            // language switch.
            if (codigos() != antes)
                notifyListeners();
            PreferenceStore &preferences = _preferences;
            // The list and its signature are two separate writes. If the second does not happen,
            // the new list lies beside an older signature or none, fails the check in iniciar and
            // is ignored until a later update stores both.
            co_await preferences.setText(chave(u":lista"_s), *texto);
            if (!*vivo)
                co_return;
            co_await preferences.setText(chave(u":lista:sig"_s), assinatura);
        }
    } catch (...) {
        // The cached list stays in use.
    }
    if (!*vivo || _disposed)
        co_return;
    QString preferido = _preferences.text(chaveIdioma()).value_or(QString());
    if (preferido.isEmpty()) {
        const QList<IdiomaOferecido> oferecidos = _alcancaveis();
        // The first system language that can be reached wins: for "de" then "ja" with only "ja"
        // reachable, the result is "ja".
        for (const QString &codigo : systemCodes()) {
            if (std::ranges::any_of(oferecidos, [&](const IdiomaOferecido &item) { return item.codigo == codigo; })) {
                preferido = codigo;
                break;
            }
        }
    }
    if (preferido.isEmpty())
        preferido = u"en"_s;
    // Held by value, because _lista may be replaced while the loop below waits.
    const QList<IdiomaOferecido> alcancaveis = _alcancaveis();
    // A built-in preferred language needs nothing here. For any other, _idioma moves only after
    // _baixar reports its texts loaded, so a failed download leaves the current language in use.
    if (!_embutidos.contains(preferido) &&
        std::ranges::any_of(alcancaveis, [&](const IdiomaOferecido &item) { return item.codigo == preferido; })) {
        const bool carregado = co_await _baixar(preferido);
        if (!*vivo || _disposed)
            co_return;
        if (carregado) {
            _idioma = preferido;
            notifyListeners();
        }
    }
    // The pickers offer a language only with its texts here, so every other
    // language of the list is fetched and verified too (a cached pack of
    // the listed version costs nothing), and offered once it holds.
    const QList<IdiomaOferecido> oferecidosAntes = disponiveis();
    for (const IdiomaOferecido &idioma : alcancaveis) {
        // Packs already in memory are left alone, and the preferred language had its attempt
        // above, so a failed download is not repeated in the same run.
        if (_embutidos.contains(idioma.codigo) || _pacotes.contains(idioma.codigo) || idioma.codigo == preferido)
            continue;
        // The result can be ignored: a language whose pack could not be had is left out by
        // disponiveis().
        co_await _baixar(idioma.codigo);
        if (!*vivo || _disposed)
            co_return;
    }
    // One notification for the whole loop, and none when the offer came out the same.
    if (codigosDe(disponiveis()) != codigosDe(oferecidosAntes))
        notifyListeners();
}

QCoro::Task<bool> I18nCentral::_baixar(QString codigo)
{
    const auto found = std::ranges::find_if(
        _lista, [&](const IdiomaInfo &entry) { return entry.codigo == codigo && entry.completo(); });
    if (found == _lista.end() || found->url.isEmpty())
        co_return false;
    // Copied because `found` points into _lista, which another update may replace during the waits
    // below.
    const IdiomaInfo entrada = *found;
    // Read before anything is written, so it still holds the old pack if the download or the
    // storing fails.
    std::optional<PacoteGuardado> reserva = pacoteGuardado(codigo);
    // Tested for equality, not order: with 3 cached and 3 listed nothing is fetched, while a
    // listed 4, or a listed 2, is downloaded and the cached 3 waits as the fallback.
    if (reserva && reserva->versao == entrada.versao) {
        _pacotes.insert(codigo, std::move(reserva->chaves));
        co_return true;
    }
    bool aceito = false;
    if (_servico && _servico->buscar) {
        const std::shared_ptr<bool> vivo = _vivo;
        const I18nServico servico = *_servico;
        try {
            const I18nServico::Resposta resposta =
                co_await servico.buscar(servico.base + u'/' + entrada.url, limitePacote, tamanhoMaximoPacote);
            if (!*vivo)
                co_return false;
            const std::optional<QString> texto = strictUtf8(resposta.corpo);
            // The pack has no signature of its own. The digest in the signed list vouches for it,
            // so an entry with an empty hash is never accepted from the network.
            if (resposta.status == 200 && resposta.corpo.size() <= tamanhoMaximoPacote && !entrada.hash.isEmpty() &&
                sha256Hex(resposta.corpo) == entrada.hash.toLower() && texto) {
                if (auto lido = lerPacote(*texto)) {
                    _pacotes.insert(codigo, std::move(lido->first));
                    PreferenceStore &preferences = _preferences;
                    // The text is written before its digest. If the second write is missing,
                    // pacoteGuardado finds a digest that does not fit the new text, or none, and
                    // leaves the pack unused.
                    co_await preferences.setText(chave(u":pac:"_s + codigo), *texto);
                    if (!*vivo)
                        co_return false;
                    co_await preferences.setText(chave(u":pac:"_s + codigo + u":hash"_s), entrada.hash.toLower());
                    aceito = true;
                }
            }
        } catch (...) {
            // A failure to store the pack ends here too, not only a failed fetch.
            aceito = false;
        }
        if (!*vivo)
            co_return false;
    }
    if (aceito)
        co_return true;
    // An older pack serves better than none, so the call succeeds even though its version differs
    // from the listed one.
    if (reserva) {
        _pacotes.insert(codigo, std::move(reserva->chaves));
        co_return true;
    }
    co_return false;
}

QCoro::Task<bool> I18nCentral::mudar(QString codigo)
{
    const std::shared_ptr<bool> vivo = _vivo;
    // Brought to the form the tables and the list use: "pt-BR" becomes "pt". A built-in language
    // then skips the download.
    const QString code = normalizar(codigo);
    if (!_embutidos.contains(code)) {
        const bool carregado = co_await _baixar(code);
        if (!carregado || !*vivo)
            co_return false;
    }
    if (_disposed)
        co_return false;
    // Stored before the switch: a choice that cannot be kept fails here and
    // leaves the language as it was, instead of one that is lost next start.
    co_await _preferences.setText(chaveIdioma(), code);
    if (!*vivo || _disposed)
        co_return false;
    _idioma = code;
    notifyListeners();
    co_return true;
}

// The pointer leads into the object's own tables and holds only until they change: use it at once
// and do not keep it across a co_await. It is null when neither a table nor a loaded pack exists.
const QHash<QString, QString> *I18nCentral::tabela(const QString &codigo) const
{
    // A language with a built-in table never consults a pack.
    if (const auto found = _embutidos.constFind(codigo); found != _embutidos.constEnd())
        return &*found;
    if (const auto found = _pacotes.constFind(codigo); found != _pacotes.constEnd())
        return &*found;
    return nullptr;
}

QString I18nCentral::t(const QString &key, const std::optional<QString> &padrao) const
{
    const bool protegida = chaveProtegida(key);
    // The current language, then English, then Portuguese. An empty text counts as missing, so a
    // gap in a pack is filled from the next table.
    for (const QString &codigo : {_idioma, u"en"_s, u"pt"_s}) {
        // With "fr" from a pack as the current language, the key "terms" skips "fr" and is read
        // from the built-in English.
        if (protegida && !_embutidos.contains(codigo))
            continue;
        if (const QHash<QString, QString> *table = tabela(codigo)) {
            const QString text = table->value(key);
            if (!text.isEmpty())
                return text;
        }
    }
    if (padrao)
        return *padrao;
    // Portuguese was already tried in the loop, so by now this gives an empty string.
    return _embutidos.value(u"pt"_s).value(key);
}

QString I18nCentral::normalizar(const QString &tag)
{
    // "pt_BR" gives "pt", "fil-PH" gives "tl" and "de-AT" gives "de". The result is used as a key
    // into the tables and packs, so its exact spelling matters, as in "zh-Hans".
    const QString lower = tag.toLower().replace(u'_', u'-');
    if (lower.startsWith(u"pt"))
        return u"pt"_s;
    if (lower.startsWith(u"ja"))
        return u"ja"_s;
    if (lower.startsWith(u"zh")) {
        // A tag for traditional script gives an empty code instead of the simplified texts:
        // "zh_TW" is lowered to "zh-tw", which contains "tw".
        for (const char16_t *traditional : {u"hant", u"tw", u"hk", u"mo"})
            if (lower.contains(QStringView(traditional)))
                return {};
        return u"zh-Hans"_s;
    }
    if (lower.startsWith(u"fil") || lower.startsWith(u"tl"))
        return u"tl"_s;
    return lower.section(u'-', 0, 0);
}

QLocale I18nCentral::locale() const
{
    // Two codes are turned into what QLocale needs: the simplified script is named outright, and
    // "tl" goes by "fil".
    if (_idioma == u"zh-Hans")
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory);
    if (_idioma == u"tl")
        return QLocale(u"fil"_s);
    return QLocale(_idioma);
}

// For a language that is not in memory this reads, hashes and parses the cached pack, so a call is
// not free. A cached pack of an older version counts as well.
QList<IdiomaOferecido> I18nCentral::disponiveis() const
{
    QList<IdiomaOferecido> offered = _alcancaveis();
    offered.removeIf([this](const IdiomaOferecido &language) {
        return !_embutidos.contains(language.codigo) && !_pacotes.contains(language.codigo) &&
               !pacoteGuardado(language.codigo);
    });
    return offered;
}

QList<IdiomaOferecido> I18nCentral::_alcancaveis() const
{
    QList<IdiomaOferecido> offered;
    // Built-in languages come first, in this order. A built-in table under another code needs a
    // row here to be offered, because the loop below skips every code that has a table.
    const std::pair<const char16_t *, const char16_t *> builtIn[] = {
        {u"pt", u"Português"}, {u"en", u"English"}, {u"ja", u"日本語"}};
    for (const auto &[codigo, nome] : builtIn)
        if (_embutidos.contains(QString::fromUtf16(codigo)))
            offered.append({QString::fromUtf16(codigo), QString::fromUtf16(nome)});
    for (const IdiomaInfo &entry : _lista) {
        if (entry.embutido || !entry.completo() || _embutidos.contains(entry.codigo))
            continue;
        offered.append({entry.codigo, entry.nome});
    }
    return offered;
}

void I18nCentral::dispose()
{
    // The object still exists after this, unlike after the destructor. atualizar and mudar stop at
    // their next test of the flag, without switching the language or notifying.
    _disposed = true;
    clearListeners();
}

} // namespace plimor
