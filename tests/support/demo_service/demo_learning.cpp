/*
 * Fills a fake service with the demo account's learning state and a small wiki in three languages.
 * The user's record is edited in place first, then the guide table is walked once per language:
 * each guide becomes an article, and its entry goes into a list that ends up in that language's
 * index together with two videos. The index is built last because it takes the finished list, and
 * the video titles are read back from it.
 */
#include "support/demo_service/demo_learning.h"

#include "support/fake_service/fake_settings_routes.h"
#include "support/fake_service/fake_wiki_routes.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// titles and bodies are indexed by language, so each needs three texts in the same order. What
// stands in rules is copied onto both the index entry and the article; an empty map adds nothing.
struct DemoGuide {
    QString slug;
    QStringList titles; // en, pt, ja
    QStringList bodies;
    JsonMap rules;
};

// The order counts: it gives each guide its ordem, and the videos take their titles by position, 0
// for primeiros-passos and 2 for servidores. A guide inserted ahead of those shifts both.
QList<DemoGuide> demoGuides()
{
    // Shared by the four trilha guides, which differ only in slug and title. The link names the
    // slug of the first guide below, so the two have to change together.
    const QStringList trackBody{
        u"# Your track\n\nStart with your friends list, then keep [the first steps](/plimor/primeiros-passos) at hand."_s,
        u"# Sua trilha\n\nComece pela lista de amigos e tenha [os primeiros passos](/plimor/primeiros-passos) por perto."_s,
        u"# あなたのトラック\n\nまず友だちリストから。[はじめの一歩](/plimor/primeiros-passos)もどうぞ。"_s};
    return {
        {u"primeiros-passos"_s,
         {u"First steps"_s, u"Primeiros passos"_s, u"はじめの一歩"_s},
         {u"# First steps\n\nJoin a server, say hello and find your friends.\n\n- Open **Explore**\n- Pick a community"_s,
          u"# Primeiros passos\n\nEntre em um servidor, diga oi e encontre seus amigos.\n\n- Abra **Explorar**\n- Escolha uma comunidade"_s,
          u"# はじめの一歩\n\nサーバーに参加して、挨拶して、友だちを見つけましょう。"_s},
         {}},
        {u"seguranca-da-conta"_s,
         {u"Keep your account safe"_s, u"Proteja sua conta"_s, u"アカウントを守る"_s},
         {u"# Account safety\n\nTurn on two-factor authentication in **My account**."_s,
          u"# Segurança da conta\n\nAtive a autenticação em duas etapas em **Minha conta**."_s,
          u"# アカウントの安全\n\n「マイアカウント」で二段階認証を有効にしましょう。"_s},
         {}},
        {u"servidores"_s,
         {u"Servers and channels"_s, u"Servidores e canais"_s, u"サーバーとチャンネル"_s},
         {u"# Servers\n\nA server holds text and voice channels."_s,
          u"# Servidores\n\nUm servidor reúne canais de texto e de voz."_s,
          u"# サーバー\n\nサーバーにはテキストとボイスのチャンネルがあります。"_s},
         {}},
        {u"so-no-celular"_s,
         {u"On your phone"_s, u"No celular"_s, u"スマートフォンで"_s},
         {u"Phone only."_s, u"Só no celular."_s, u"スマートフォンのみ。"_s},
         JsonMap{{u"canais"_s, JsonList{u"play"_s}}}},
        {u"so-no-mac"_s,
         {u"On a Mac"_s, u"No Mac"_s, u"Macで"_s},
         {u"Mac only."_s, u"Só no Mac."_s, u"Macのみ。"_s},
         JsonMap{{u"plataformas"_s, JsonList{u"macos"_s}}}},
        {u"trilha-iniciante"_s, {u"Beginner track"_s, u"Trilha iniciante"_s, u"はじめてのトラック"_s}, trackBody, {}},
        {u"trilha-amigos"_s, {u"Friends track"_s, u"Trilha amigos"_s, u"友だちトラック"_s}, trackBody, {}},
        {u"trilha-comunidade"_s,
         {u"Community track"_s, u"Trilha comunidade"_s, u"コミュニティトラック"_s},
         trackBody,
         {}},
        {u"trilha-criador"_s, {u"Creator track"_s, u"Trilha criador"_s, u"クリエイタートラック"_s}, trackBody, {}},
    };
}

} // namespace

void seedDemoLearning(FakeService &service, const FakeSeededAccount &account)
{
    FakeRecords &records = service.records();
    JsonMap &user = records.users[account.userId];
    // Made after the tour's invitation began, so the tour is offered.
    user.insert(u"created_at"_s, FakeRecords::timestamp(records.now().addDays(-3)));
    // With a display name and picture already, a bio finishes the profile;
    // two-factor is on; the servers are joined: three of five missions.
    user.insert(u"bio"_s, u"Learning my way around."_s);
    // Starts from the flags already on the record, so that the others stay as they are; a record
    // without a map there gets a new one.
    JsonMap flags = user[u"flags"].isMap() ? user[u"flags"].toMap() : JsonMap();
    flags.insert(u"mfa_enabled"_s, true);
    user.insert(u"flags"_s, flags);
    // On with a secret, as a set-up would leave it: without one no code
    // could ever turn it off.
    settingsRecords(service).totpSecrets.insert(account.userId, demoTwoFactorSecret);

    const QStringList languages{u"en"_s, u"pt"_s, u"ja"_s};
    for (int language = 0; language < languages.size(); ++language) {
        const QString code = languages[language];
        JsonList guides;
        // Counting restarts for each language, so a guide has the same ordem in all three:
        // primeiros-passos is 1 and servidores is 3.
        int order = 1;
        for (const DemoGuide &guide : demoGuides()) {
            JsonMap entry{
                {u"slug"_s, guide.slug}, {u"titulo"_s, guide.titles[language]}, {u"ordem"_s, qint64(order++)}};
            for (const JsonEntry &rule : guide.rules)
                entry.insert(rule.key, rule.value);
            guides.append(entry);
            JsonMap article = fakeWikiArticle(guide.slug, code, guide.titles[language], guide.bodies[language]);
            for (const JsonEntry &rule : guide.rules)
                article.insert(rule.key, rule.value);
            // Sealing follows the last field and precedes storing, so that the rules are part of
            // what is sealed.
            sealFakeWikiArticle(article);
            addFakeWikiDocument(service, code, guide.slug, article);
        }
        // The positions follow demoGuides(); the slugs written here must stay those of the guides
        // at 0 and 2.
        const JsonList videos{
            JsonMap{{u"slug"_s, u"primeiros-passos"_s}, {u"titulo"_s, guides.at(0).toMap()[u"titulo"].toText()}},
            JsonMap{{u"slug"_s, u"servidores"_s}, {u"titulo"_s, guides.at(2).toMap()[u"titulo"].toText()}}};
        addFakeWikiDocument(service, code, u"indice"_s, fakeWikiIndex(code, guides, videos));
    }
}

} // namespace plimor::test
