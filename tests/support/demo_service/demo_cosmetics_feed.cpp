/*
 * Builds two editions of the cosmetics feed and adds them to the fake service, the larger one
 * first. Each entry is a short positional record that is turned into a full feed item with names
 * in three languages and a credit. One running index goes through frames, avatars and backgrounds
 * and picks rarity and author, and the frames' movement too, so an entry added among them shifts
 * those values for the ones after it. The effects and the older edition state theirs outright.
 */
#include "support/demo_service/demo_remote_content.h"

#include "support/fake_service/fake_cosmetics_feed.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// Filled by position below, and every field is a QString, so two swapped values would still
// compile. Avatars, backgrounds and some of the frames leave `movimento` empty.
struct DemoItem {
    QString id;
    QString tipo;
    QString raridade;
    QString movimento;
    QString en;
    QString pt;
    QString ja;
    QString autor;
};

JsonMap itemOf(const DemoItem &demo)
{
    // The base item knows the English name alone; the names in all three languages and the credit
    // are set on top of it.
    JsonMap item = fakeCosmeticItem(demo.id, demo.tipo, demo.raridade, demo.movimento, demo.en);
    item.insert(u"nomes"_s, JsonMap{{u"en"_s, demo.en}, {u"pt"_s, demo.pt}, {u"ja"_s, demo.ja}});
    item.insert(u"licenca"_s, JsonMap{{u"autor"_s, demo.autor}, {u"licenca"_s, u"CC BY 4.0"_s}});
    return item;
}

// The frames read these three lists at the same position, index % 4, so each needs at least four
// entries. Index 2 gives an epica frame with flutuar, index 3 a lendaria one with an empty
// movement.
const QStringList rarities{u"comum"_s, u"rara"_s, u"epica"_s, u"lendaria"_s};
const QStringList movements{u"rotacao"_s, u"pulso"_s, u"flutuar"_s, QString()};
const QStringList authors{u"Lia Moraes"_s, u"Kenji Sato"_s, u"Plimor Studio"_s, u"Rafa Nunes"_s};

} // namespace

void seedDemoCosmeticsFeed(FakeService &service)
{
    JsonList current;
    // Twenty-six frames: two pages of the frames' facet.
    const QList<std::tuple<QString, QString, QString>> frameNames{
        {u"Aurora frame"_s, u"Moldura aurora"_s, u"オーロラのフレーム"_s},
        {u"Tide circle"_s, u"Círculo da maré"_s, u"潮の輪"_s},
        {u"Fern crown"_s, u"Coroa de samambaia"_s, u"シダの冠"_s},
        {u"Neon frame"_s, u"Moldura neon"_s, u"ネオンのフレーム"_s},
        {u"Paper lantern"_s, u"Lanterna de papel"_s, u"紙ちょうちん"_s},
        {u"Starlit rim"_s, u"Borda estrelada"_s, u"星明かりの縁"_s},
        {u"Sunset band"_s, u"Faixa do pôr do sol"_s, u"夕焼けの帯"_s},
        {u"Frost loop"_s, u"Laço de geada"_s, u"霜のループ"_s},
        {u"Copper gear"_s, u"Engrenagem de cobre"_s, u"銅の歯車"_s},
        {u"Petal ring"_s, u"Anel de pétalas"_s, u"花びらのリング"_s},
        {u"Thunder edge"_s, u"Borda do trovão"_s, u"雷の縁"_s},
        {u"Moss frame"_s, u"Moldura de musgo"_s, u"苔のフレーム"_s},
        {u"Coral reef"_s, u"Recife de coral"_s, u"サンゴ礁"_s}};
    // The ids the collection's demo items name ("moldura-aurora",
    // "moldura-tide", "avatar-raposa") are the feed's own.
    const auto slug = [](const QString &english, int round) {
        // The first word in lower case, with -2 in the second round: "Tide circle" gives tide,
        // then tide-2. Names within one type must differ in their first word, or two items would
        // share an id.
        QString id = english.section(u' ', 0, 0).toLower();
        return round == 0 ? id : id + u"-2"_s;
    };
    int index = 0;
    // Thirteen is not a multiple of four, so a name's second item gets other values than its
    // first: "Tide circle" has index 1 and is rara, "Tide circle II" has index 14 and, as 14 % 4
    // is 2, is epica.
    for (int round = 0; round < 2; ++round) {
        for (const auto &[en, pt, ja] : frameNames) {
            const QString suffix = round == 0 ? QString() : u" II"_s;
            const QString id = u"moldura-"_s + slug(en, round);
            current.append(itemOf({id, u"moldura"_s, rarities[index % 4], movements[index % 4], en + suffix,
                                   pt + suffix, ja + suffix, authors[index % 4]}));
            ++index;
        }
    }
    const QList<std::tuple<QString, QString, QString>> avatarNames{
        {u"Paper fox"_s, u"Raposa de papel"_s, u"紙のキツネ"_s},
        {u"Moon cat"_s, u"Gato da lua"_s, u"月のねこ"_s},
        {u"Robot pal"_s, u"Robô amigo"_s, u"ロボットの友だち"_s},
        {u"Little cloud"_s, u"Nuvenzinha"_s, u"ちいさな雲"_s},
        {u"Forest owl"_s, u"Coruja da floresta"_s, u"森のフクロウ"_s},
        {u"Sea turtle"_s, u"Tartaruga marinha"_s, u"ウミガメ"_s}};
    // Paired with `avatarNames` by position, so both lists must keep the same order and length.
    // These ids do not come from the English names: "Paper fox" becomes avatar-raposa.
    const QStringList avatarIds{u"raposa"_s, u"gato"_s, u"robo"_s, u"nuvem"_s, u"coruja"_s, u"tartaruga"_s};
    for (qsizetype i = 0; i < avatarNames.size(); ++i) {
        const auto &[en, pt, ja] = avatarNames[i];
        // The index carries on from the frames: the first avatar is number 26 and, as 26 % 4 is 2,
        // epica.
        current.append(itemOf({u"avatar-"_s + avatarIds[i], u"avatar"_s, rarities[index % 4], QString(), en, pt, ja,
                               authors[index % 4]}));
        ++index;
    }
    const QList<std::tuple<QString, QString, QString>> backgroundNames{
        {u"Aurora"_s, u"Aurora"_s, u"オーロラ"_s},
        {u"Deep sea"_s, u"Mar profundo"_s, u"深海"_s},
        {u"Desert dusk"_s, u"Crepúsculo no deserto"_s, u"砂漠の夕暮れ"_s},
        {u"Cherry grove"_s, u"Bosque de cerejeiras"_s, u"桜の林"_s}};
    for (const auto &[en, pt, ja] : backgroundNames) {
        // Backgrounds start at index 32 and alternate, even ones epica and odd ones rara. The
        // fundo- prefix keeps "Aurora" here apart from the frame moldura-aurora.
        current.append(itemOf({u"fundo-"_s + slug(en, 0), u"fundo"_s, index % 2 ? u"rara"_s : u"epica"_s, QString(), en,
                               pt, ja, authors[index % 4]}));
        ++index;
    }
    current.append(itemOf(
        {u"brilho"_s, u"efeito"_s, u"rara"_s, u"pulso"_s, u"Sparkle"_s, u"Brilho"_s, u"きらめき"_s, u"Lia Moraes"_s}));
    current.append(itemOf(
        {u"bolhas"_s, u"efeito"_s, u"comum"_s, u"flutuar"_s, u"Bubbles"_s, u"Bolhas"_s, u"泡"_s, u"Kenji Sato"_s}));
    // Drawn only as SVG: the collection shows its preview at every size.
    JsonMap outline = itemOf({u"contorno"_s, u"efeito"_s, u"epica"_s, u"rotacao"_s, u"Outline"_s, u"Contorno"_s,
                              u"アウトライン"_s, u"Plimor Studio"_s});
    // Preview and sizes are replaced and `visual` is dropped, which leaves 512 as the one size
    // listed, as SVG.
    outline.insert(u"previa"_s, fakeCosmeticMedia(u"contorno"_s, 100, 100, u"svg"_s));
    outline.remove(u"visual"_s);
    outline.insert(u"tamanhos"_s, JsonMap{{u"512"_s, fakeCosmeticMedia(u"contorno"_s, 512, 512, u"svg"_s)}});
    current.append(outline);
    // The typing styles' crown, the one piece they offer locked.
    current.append(itemOf(
        {u"coroa"_s, u"efeito"_s, u"lendaria"_s, u"rotacao"_s, u"Crown"_s, u"Coroa"_s, u"王冠"_s, u"Rafa Nunes"_s}));
    // By now the list holds forty items: 26 frames, 6 avatars, 4 backgrounds and 4 effects, the
    // crown included.
    addFakeCosmeticsEdition(service, demoCosmeticsEdition, current);

    // The older edition the typing styles' star and heart belong to.
    const JsonList older{
        itemOf({u"estrela"_s, u"efeito"_s, u"rara"_s, u"rotacao"_s, u"Star"_s, u"Estrela"_s, u"星"_s, u"Lia Moraes"_s}),
        itemOf({u"coracao"_s, u"efeito"_s, u"rara"_s, u"pulso"_s, u"Heart"_s, u"Coração"_s, u"ハート"_s,
                u"Kenji Sato"_s})};
    addFakeCosmeticsEdition(service, demoTypingArtEdition, older, false);
}

} // namespace plimor::test
