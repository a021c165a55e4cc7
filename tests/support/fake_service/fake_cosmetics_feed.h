#pragma once

// The maker's cosmetics feed, served by the double under
// "/assets/conteudo/cosmeticos/" as the product's web host serves it:
// "atual.json" with every facet's count, listing pages of 24 per facet
// ("<versao>/todos/<n>.json", "<versao>/tipo/<t>/<n>.json",
// "<versao>/raridade/<r>/<n>.json", "<versao>/tipo/<t>/raridade/<r>/<n>.json"),
// one card per item ("<versao>/id/<id>.json") and the pictures the items
// name ("<versao>/midia/<file>", WebP drawn and written when the edition is
// added, SVG as a small drawing). Editions are built from item lists;
// tests shape faults over these paths with `enqueueRaw`.

#include "core/json/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace plimor::test {

class FakeService;

// origin() + "/assets/conteudo/cosmeticos/", the root a client is given.
QString fakeCosmeticsRoot(const FakeService &service);

// An item object as the feed writes it: a 96 × 96 preview, a 512 × 512
// visual and WebP sizes 256 and 512, files named after the id, the credit
// "autor" = "Plimor Studio", "nomes" in en, pt and ja from `nome`, and a
// movement when `movimento` is given ("rotacao", "pulso", "flutuar").
// Callers change any key before adding it.
JsonMap fakeCosmeticItem(const QString &id, const QString &tipo, const QString &raridade,
                         const QString &movimento = QString(), const QString &nome = QString());
// A media object {"largura", "altura", "arquivo"} for `stem` at a size; the
// file is named "<stem>.<16 hex digits>.<extensao>".
JsonMap fakeCosmeticMedia(const QString &stem, int largura, int altura,
                          const QString &extensao = QStringLiteral("webp"));

// Publishes edition `versao` of `items`: its pages, cards and the pictures
// they name. `atual` makes it the edition "atual.json" names. Adding an
// edition again replaces it.
void addFakeCosmeticsEdition(FakeService &service, const QString &versao, const JsonList &items, bool atual = true);
// The document the double serves at a path below the root ("atual.json",
// "2026.02.01.2/todos/1.json", …); null when it serves none there.
Json fakeCosmeticsDocument(FakeService &service, const QString &relativo);
// A picture's bytes as served; empty when none.
QByteArray fakeCosmeticsMedia(FakeService &service, const QString &versao, const QString &arquivo);

} // namespace plimor::test
