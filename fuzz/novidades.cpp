// The what's-new reader over any document: it either refuses the whole
// document or gives notes that keep the note rules, whose keys, texts and
// versions behave as the merge and the seen marks rely on.

#include "fuzz_support.h"

#include "remote_content/novidades.h"

#include <stdexcept>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// An input is read as UTF-8 and parsed as a whole; a refusal ends the run quietly, and otherwise
// each note is checked alone and then neighbouring notes are compared by version. checkNote relies
// on a note having at least one text, since the lookup by language must return one of them.
// Failures in this helper are reported without the input, unlike those that pass it along.
void checkText(const TextoNovidade &texto)
{
    check(texto.titulo == texto.titulo.trimmed() && texto.frase == texto.frase.trimmed(), "texts are trimmed");
    for (const QString &item : texto.itens)
        check(!item.isEmpty() && item == item.trimmed(), "items are trimmed and never empty");
}

void checkNote(const Novidade &nota, const QString &input)
{
    check(!nota.textos.isEmpty(), "a note has a text", input);
    check(nota.doServidor() || !nota.versao.isEmpty(), "a release note has a version", input);
    // The equality works both ways: a service note must have the prefix, and a release note must
    // not.
    check(nota.chave().startsWith(u"srv:"_s) == nota.doServidor(), "only service messages have service keys");
    if (nota.plataformas)
        for (const QString &plataforma : *nota.plataformas)
            check(plataforma == plataforma.toLower(), "platforms are lower case");
    for (const TextoNovidade &texto : nota.textos)
        checkText(texto);
    // A note need not be written in each of these languages, so this also covers the choice made
    // when the asked one is absent.
    for (const QString &idioma : {u"pt"_s, u"en"_s, u"ja"_s, u"es"_s}) {
        const TextoNovidade texto = nota.texto(idioma);
        check(std::find(nota.textos.begin(), nota.textos.end(), texto) != nota.textos.end(),
              "the text shown is one of the note's");
    }
    check(compararVersoes(nota.versao, nota.versao) == 0, "a version equals itself");
    // Whatever follows "+" is ignored, so "1.2.0+9" and "1.2.0" compare as equal.
    check(compararVersoes(nota.versao + u"+9"_s, nota.versao) == 0, "the build does not count");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString input = QString::fromUtf8(bytes);
    QList<Novidade> notas;
    try {
        notas = lerNovidades(input);
    } catch (const std::runtime_error &) {
        return 0;
    }
    for (const Novidade &nota : notas)
        checkNote(nota, input);
    for (qsizetype i = 1; i < notas.size(); ++i) {
        const int ida = compararVersoes(notas[i - 1].versao, notas[i].versao);
        const int volta = compararVersoes(notas[i].versao, notas[i - 1].versao);
        // Only signs are compared, as the size of the result carries no promise. With fewer than
        // two notes the loop does nothing.
        check((ida > 0) == (volta < 0) && (ida == 0) == (volta == 0), "the comparison is antisymmetric", input);
    }
    return 0;
}
