// The brands feed over any document: what it takes holds at least one brand,
// unique ids, https addresses on dotted hosts, short texts and opaque
// colours, and lists every link address once.

#include "fuzz_support.h"

#include "remote_content/ecossistema.h"

#include <QSet>
#include <QUrl>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// Shared by brand addresses, logos and links. The whole document is passed along only so that a
// failure shows it beside the address.
void checkAddress(const QString &address, const QString &input)
{
    const QUrl url(address, QUrl::StrictMode);
    check(url.scheme() == u"https" && url.host().contains(u'.'), "addresses are https on a dotted host",
          input + u" -> "_s + address);
    check(address.size() <= 160 && address == address.trimmed(), "addresses are trimmed and short");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString input = QString::fromUtf8(bytes);
    const std::optional<EcossistemaDados> dados = EcossistemaDados::analisar(input);
    const Json value = decodedOrAbsent(bytes);
    // When the bytes do not decode there is no value to compare with, and only the reading from
    // text is checked.
    if (!value.isAbsent())
        check(EcossistemaDados::analisar(value) == dados, "text and value read alike", input);
    // A refused document is a valid outcome; the checks below bind only accepted data.
    if (!dados)
        return 0;
    check(!dados->marcas.isEmpty(), "valid data has a brand", input);
    QSet<QString> ids;
    for (const EcossistemaMarca &marca : dados->marcas) {
        check(!ids.contains(marca.id), "brand ids are unique", input);
        ids.insert(marca.id);
        check(!marca.nome.isEmpty() && marca.nome.size() <= 160, "names are present and short", input);
        checkAddress(marca.url, input);
        // Either logo may be missing, but one that is present must meet the same address rules as
        // the brand's own.
        for (const std::optional<QString> &logo : {marca.logoCor, marca.logoBranco})
            if (logo)
                checkAddress(*logo, input);
        // The top byte is the opacity: 0xFF336699 shifted by 24 bits gives 0xFF and passes, while
        // 0x80336699 gives 0x80 and fails.
        if (marca.cor)
            check((*marca.cor >> 24) == 0xFF, "accent colours are opaque", input);
        for (const EcossistemaRede &rede : marca.redes)
            checkAddress(rede.url, input);
    }
    // Uniqueness is asked of the combined list, not of each brand's links above: two brands may
    // name the same address, but it must come out here once.
    QSet<QString> enderecos;
    for (const auto &[rotulo, endereco] : dados->todasRedes()) {
        check(!rotulo.isEmpty(), "links have labels", input);
        check(!enderecos.contains(endereco), "each address is listed once", input);
        enderecos.insert(endereco);
        checkAddress(endereco, input);
    }
    return 0;
}
