/*
 * Defines the rules for typing styles and their items, and converts both to and from JSON. The
 * constructors do the checking, so an object built directly obeys the same limits as one read from
 * a reply. The deJson functions test only the kinds of the fields and the list length, then hand
 * over to the constructors. Each failure is a FormatError whose text names the part that was
 * refused.
 */
#include "typing_styles/typing_style.h"

#include "core/format_error.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int typingStyleMaxIdLength = 96;
constexpr int typingStyleMaxGraphemes = 24;
constexpr int typingStyleMaxItems = 3;

// Only the shape is checked, not a calendar: "1234.56.78.9" passes, while "1234.56.78.0" fails
// because the last number may not start with zero.
bool editionValid(const QString &edition)
{
    // [0-9] rather than \d, and anchored to the very end: "$" would let a
    // trailing line break through.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(uR"([0-9]{4}\.[0-9]{2}\.[0-9]{2}\.[1-9][0-9]*)"_s));
    return pattern.match(edition).hasMatch();
}

// Works on single UTF-16 units. The refused ranges lie outside the surrogates, so emoji pass.
bool unsafePhraseCharacter(char16_t c)
{
    return c == u'<' || c == u'>' || c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

int graphemeCount(const QString &text)
{
    // Each boundary after the start closes one grapheme and -1 marks the end. A letter with a
    // combining accent counts as 1, an empty text as 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// A text field of a record: missing gives an empty text, any other kind the
// record's error.
QString optionalText(const Json &value, const char *error)
{
    if (value.isMissing())
        return {};
    // The caller supplies the error text, so a wrong kind is reported under the code of the
    // field's own record.
    if (!value.isText())
        throw FormatError(error);
    return value.toText();
}

} // namespace

ItemDigitando::ItemDigitando(QString id, QString edicao) : _id(std::move(id)), _edicao(std::move(edicao))
{
    // Tests the members, because the parameters have already been moved from.
    if (!idDigitandoValido(_id) || !editionValid(_edicao))
        throw FormatError("item_invalido");
}

JsonMap ItemDigitando::toJson() const
{
    return JsonMap{{u"id"_s, _id}, {u"edicao"_s, _edicao}};
}

ItemDigitando ItemDigitando::deJson(const JsonMap &map)
{
    const Json &id = map[u"id"];
    const Json &edicao = map[u"edicao"];
    // A wrong kind is refused here with the same code that the constructor uses for a bad value.
    if (!id.isText() || !edicao.isText())
        throw FormatError("item_invalido");
    return ItemDigitando(id.toText(), edicao.toText());
}

bool idDigitandoValido(const QString &id)
{
    // The empty test must precede front(). The first character has to be a letter, so "a-1" is
    // valid and "1a" is not.
    if (id.isEmpty() || id.size() > typingStyleMaxIdLength || id.front() < u'a' || id.front() > u'z')
        return false;
    // Explicit ASCII ranges keep out capitals and the letters of other scripts, which QChar's own
    // letter tests would accept.
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
    });
}

// The whole input is judged, padding included: 23 letters and two spaces count as 25 and are
// refused, and a trailing line break is an error, not something to trim.
QString fraseDigitando(const QString &phrase)
{
    // Counted before trimming, so that padding cannot smuggle a longer
    // phrase past the limit and the editor's count matches this one.
    if (std::any_of(phrase.begin(), phrase.end(), [](QChar c) { return unsafePhraseCharacter(c.unicode()); }) ||
        graphemeCount(phrase) > typingStyleMaxGraphemes)
        throw FormatError("frase_invalida");
    return phrase.trimmed();
}

EstiloDigitando::EstiloDigitando(QString id, QString frase, QList<ItemDigitando> itens)
    : _id(std::move(id)),
      _frase(fraseDigitando(frase)),
      _itens(std::move(itens))
{
    // An empty id is allowed, as deJson produces one when the field is missing. The phrase was
    // checked during initialisation, so its error comes before this one.
    if ((!_id.isEmpty() && !idDigitandoValido(_id)) || _itens.size() > typingStyleMaxItems)
        throw FormatError("estilo_invalido");
    // Another edition of the same piece is still the same piece.
    for (qsizetype i = 0; i < _itens.size(); ++i) {
        // Compares every pair, which the size limit above keeps to three comparisons at most.
        for (qsizetype j = i + 1; j < _itens.size(); ++j) {
            if (_itens[i].id() == _itens[j].id())
                throw FormatError("estilo_invalido");
        }
    }
}

JsonMap EstiloDigitando::toJson() const
{
    JsonList itens;
    for (const ItemDigitando &item : _itens)
        itens.append(item.toJson());
    return JsonMap{{u"frase"_s, _frase}, {u"itens"_s, itens}};
}

EstiloDigitando EstiloDigitando::deJson(const JsonMap &map)
{
    QString id = optionalText(map[u"id"], "estilo_invalido");
    QString frase = optionalText(map[u"frase"], "frase_invalida");
    QList<ItemDigitando> itens;
    if (const Json &list = map[u"itens"]; !list.isMissing()) {
        // Kind and length are settled before an entry is parsed, so an oversized list is refused
        // without reading its items.
        const JsonList *entries = list.asList();
        if (!entries || entries->size() > typingStyleMaxItems)
            throw FormatError("estilo_invalido");
        for (const Json &entry : *entries) {
            const JsonMap *item = entry.asMap();
            if (!item)
                throw FormatError("item_invalido");
            itens.append(ItemDigitando::deJson(*item));
        }
    }
    return EstiloDigitando(std::move(id), std::move(frase), std::move(itens));
}

QString OpcaoDigitando::nome(const QString &language) const
{
    // An empty name counts as absent and falls through to the next choice.
    if (const QString name = nomes.value(language); !name.isEmpty())
        return name;
    if (const QString english = nomes.value(u"en"_s); !english.isEmpty())
        return english;
    return item.id();
}

} // namespace plimor
