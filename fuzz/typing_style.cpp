// The typing style's readers over any bytes taken as JSON: a style map and
// an own-style record are either read whole, keeping every rule of the
// records, or refused with a FormatError; nothing else escapes them.

#include "fuzz_support.h"

#include "core/format_error.h"
#include "typing_styles/typing_style.h"
#include "typing_styles/typing_style_controller.h"

#include <QSet>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// Holds an accepted style against its rules, then writes it out and reads it back. It serves both
// the plain style map and the style inside a record.
void checkStyle(const EstiloDigitando &style, const QString &detail)
{
    check(style.itens().size() <= 3, "a style holds three pieces at most", detail);
    QSet<QString> ids;
    for (const ItemDigitando &item : style.itens()) {
        check(idDigitandoValido(item.id()), "a piece's id keeps its pattern", detail);
        ids.insert(item.id());
    }
    // The set drops repeats, so ids a, b, a leave two entries against three pieces and the check
    // fails.
    check(ids.size() == style.itens().size(), "no piece twice", detail);
    check(style.id().isEmpty() || idDigitandoValido(style.id()), "a style id keeps its pattern", detail);
    check(fraseDigitando(style.frase()) == style.frase(), "a kept phrase passes the rule unchanged", detail);
    JsonMap written = style.toJson();
    check(!written.contains(u"id"), "the id is never written", detail);
    // The written map lacks the id, so it is put back before reading. Otherwise a style with an id
    // would not compare equal to its copy.
    written.insert(u"id"_s, style.id());
    check(EstiloDigitando::deJson(written) == style, "a written style reads back the same", detail);
}

void readStyle(const JsonMap &map, const QString &detail)
{
    std::optional<EstiloDigitando> style;
    try {
        style = EstiloDigitando::deJson(map);
    } catch (const FormatError &) {
        return;
    }
    checkStyle(*style, detail);
}

// Follows the same pattern as readStyle: a refusal ends quietly, and the checks run outside the
// try.
void readRecord(const JsonMap &map, const QString &detail)
{
    std::optional<ControleDigitando::RegistroDigitando> record;
    try {
        record = ControleDigitando::lerRegistro(map);
    } catch (const FormatError &) {
        return;
    }
    checkStyle(record->estilo, detail);
    // An accepted record must have carried an integer revision. One read from a missing or textual
    // revision fails here, whatever number it was given.
    check(map[u"revisao"].isInteger() && record->revisao == map[u"revisao"].toInteger(),
          "the revision is the record's integer", detail);
    check(record->opcoes.size() <= ControleDigitando::maxOpcoes, "at most 96 options", detail);
    check(record->podePersonalizar == map[u"pode_personalizar"].isTrue(), "only true lets the user customise", detail);
}

} // namespace

// The same input is tried as a phrase and, if it decodes to a map, as a style, as a record and as
// the style within a record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    try {
        const QString phrase = fraseDigitando(text);
        // The comparison uses the decoded text, not the bytes, because decoding replaces malformed
        // UTF-8 with replacement characters.
        check(phrase == text.trimmed(), "an accepted phrase is only trimmed", text);
    } catch (const FormatError &) {}
    const Json value = decodedOrAbsent(bytes);
    if (const JsonMap *map = value.asMap()) {
        readStyle(*map, text);
        readRecord(*map, text);
        // The same map as the "estilo" of a record.
        readRecord(JsonMap{{u"estilo"_s, *map}, {u"revisao"_s, 1}}, text);
    }
    return 0;
}
