// The cosmetics feed's readers over any bytes: the body as a document, then
// as an edition, a listing page, a card and an item. Each either reads whole,
// keeping the feed's rules (sizes, counts, cycles, media inside the
// edition's folder), or refuses with a FormatError; nothing else escapes.

#include "fuzz_support.h"

#include "core/format_error.h"
#include "cosmetics/cosmetico_catalogo.h"

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// Every media folder below is derived from this address, and pictures are compared with it as
// text.
const QUrl origin(u"https://feed.example/assets/conteudo/cosmeticos/"_s);

// Applied alike to the preview, the visual and every listed size of an item.
void checkMedia(const CosmeticoMidia &media, const QUrl &folder, const QString &detail)
{
    check(media.largura() >= 1 && media.largura() <= 1024 && media.altura() >= 1 && media.altura() <= 1024,
          "media sizes stay within 1..1024", detail);
    const QString address = media.uri().toString();
    // What follows the folder must be a bare file name: a.webp passes, while sub/a.webp still
    // holds a slash and fails. This counts on the folder's text ending in a slash, since otherwise
    // folder/a.webp would leave /a.webp and fail too.
    check(address.startsWith(folder.toString()) && !address.mid(folder.toString().size()).contains(u'/'),
          "a picture lies in the edition's media folder", detail);
    // The path alone is tested, so a query or fragment after the file name cannot hide or fake the
    // ending.
    const QString path = media.uri().path();
    check(path.endsWith(u".webp") || path.endsWith(u".svg"), "a picture is WebP or SVG", detail);
}

void checkItem(const CosmeticoItem &item, const QUrl &folder, const QString &detail)
{
    // Works out the fallback apart from nome(): the names are keyed by plain language, so asking
    // for pt-BR must find pt. Presence decides, not content, so an empty pt entry still wins over
    // en.
    const QString expected = item.nomes().contains(u"pt"_s)   ? item.nomes().value(u"pt"_s)
                             : item.nomes().contains(u"en"_s) ? item.nomes().value(u"en"_s)
                                                              : item.id();
    check(item.nome(u"pt-BR"_s) == expected, "a name falls back to English, then to the id", detail);
    check(item.duracao() >= CosmeticoItem::duracaoMinima && item.duracao() <= CosmeticoItem::duracaoMaxima,
          "a cycle stays within its bounds", detail);
    checkMedia(item.previa(), folder, detail);
    if (item.visual())
        checkMedia(*item.visual(), folder, detail);
    for (const CosmeticoMidia &media : item.tamanhos())
        checkMedia(media, folder, detail);
    // The sizes straddle the limit of the preview: 128 is the last that must take it, 129 the
    // first that may take something larger.
    for (const int pixels : {64, 128, 129, 300, 1024}) {
        const CosmeticoMidia &chosen = item.imagem(pixels);
        if (pixels <= 128)
            check(chosen == item.previa(), "small sizes take the preview", detail);
        else
            check(chosen == item.previa() || (item.visual() && chosen == *item.visual()) ||
                      chosen.uri().path().endsWith(u".webp"),
                  "a size above the preview never picks an SVG size", detail);
    }
}

// Swallows a FormatError and nothing else. A failed check inside the callable aborts instead of
// throwing, so it is never mistaken for a refusal, and any other exception ends the run.
template <typename Read>
void refusedOrRead(Read read)
{
    try {
        read();
    } catch (const FormatError &) {}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString detail = QString::fromUtf8(bytes);
    std::optional<JsonMap> document;
    try {
        document = CosmeticoCatalogo::lerDocumento(bytes);
    } catch (const FormatError &) {
        // Without a document there is nothing for the later readers to take, so this refusal ends
        // the input, unlike those inside refusedOrRead.
        return 0;
    }
    check((*document)[u"schema"].isInteger() && (*document)[u"schema"].toInteger() == 1, "a document carries schema 1",
          detail);

    const QString versao = (*document)[u"versao"].isText() ? (*document)[u"versao"].toText() : u"2026.02.01.2"_s;
    // Runs outside refusedOrRead, so it must not throw for any version a read document carries.
    const QUrl folder = CosmeticoCatalogo::pastaDeMidia(origin, versao);
    refusedOrRead([&] {
        const CosmeticoEdicao edicao = CosmeticoCatalogo::lerEdicao(*document);
        check(edicao.versao() == versao, "the edition keeps its version", detail);
    });
    // As a page of every facet the document's own total could belong to.
    const qint64 total = (*document)[u"total"].toInteger(-1);
    // Clamping before the cast keeps the number within int and leaves room for numero + 1:
    // 5000000000 becomes 1000000. Zero and -1 survive, so page numbers below the first are tried
    // too.
    const int numero = int(std::clamp<qint64>((*document)[u"pagina"].toInteger(1), -1, 1000000));
    for (const QString &faceta : {u"todos"_s, u"tipo/moldura/raridade/rara"_s}) {
        // The edition knows a single facet, whose total is the document's own, or -1 when it gives
        // none.
        const CosmeticoEdicao edicao(versao, {{faceta, total}});
        refusedOrRead([&] {
            const CosmeticoPagina pagina = CosmeticoCatalogo::lerPagina(*document, edicao, numero, faceta, folder);
            check(!pagina.itens().isEmpty() && pagina.itens().size() <= CosmeticoCatalogo::limitePagina,
                  "a page holds 1 to 24 items", detail);
            check(!pagina.proxima() || *pagina.proxima() == numero + 1, "the next page follows this one", detail);
            for (const CosmeticoItem &item : pagina.itens())
                checkItem(item, folder, detail);
        });
    }
    // A card nests its item under "item"; any other document is itself tried as the item.
    const JsonMap item = (*document)[u"item"].isMap() ? (*document)[u"item"].toMap() : *document;
    // Asking for the id the document already carries lets a well-formed card get past the id
    // comparison.
    const QString id = item[u"id"].isText() ? item[u"id"].toText() : u"x"_s;
    refusedOrRead([&] {
        const CosmeticoItem card = CosmeticoCatalogo::lerFicha(*document, versao, id, folder);
        check(card.id() == id, "a card is of the item asked for", detail);
        checkItem(card, folder, detail);
    });
    // Reads the item without its card, so it is exercised even when the document is refused as a
    // card.
    refusedOrRead([&] { checkItem(CosmeticoItem::deJson(item, folder), folder, detail); });
    return 0;
}
