/*
 * Fills the fake service's records with the product's public data and gives one seeded user linked
 * accounts. The texts of three languages pass through small builders that turn one set of strings
 * into a site section, a list of links and a list of legal documents, stored together as the app
 * information. Hosts come from the build constants and versions from the built-in release, so the
 * double agrees with the client built beside it. The two seeding functions write different parts
 * of the records and do not depend on each other.
 */
#include "support/demo_service/demo_app_files.h"

#include "core/build_constants.h"
#include "core/json/readers.h"
#include "core/version/client_version.h"

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// The texts of one language, filled by position in seedDemoAppFiles: nearly all the fields are
// strings, so two swapped there would still compile and come out under the wrong key. The terms,
// privacy and guidelines fields hold the titles of those documents, not their wording.
struct SiteTexts {
    QString language;
    QString title;
    QString slogan;
    QString intro;
    QList<std::pair<QString, QString>> features;
    QString safetyTitle;
    QString safetyText;
    QString terms;
    QString privacy;
    QString guidelines;
};

// Writes the features as a list, which keeps their order. The language is left out of the result
// because the caller files it under that key.
JsonMap site(const SiteTexts &texts)
{
    JsonList features;
    for (const auto &[name, text] : texts.features)
        features.append(JsonMap{{u"name"_s, name}, {u"text"_s, text}});
    return JsonMap{{u"title"_s, texts.title},
                   {u"slogan"_s, texts.slogan},
                   {u"intro"_s, texts.intro},
                   {u"features"_s, features},
                   {u"safety"_s, JsonMap{{u"title"_s, texts.safetyTitle}, {u"text"_s, texts.safetyText}}}};
}

// Only the help address depends on the language: for en it ends in /en/, while the site, news and
// download addresses are the same in the three sections.
JsonList links(const QString &language)
{
    const QString web = u"https://"_s + build::webHost;
    const QString help = u"https://"_s + build::helpHost + u'/' + language;
    return JsonList{
        JsonMap{{u"id"_s, u"site"_s}, {u"url"_s, web + u'/'}},
        JsonMap{{u"id"_s, u"news"_s}, {u"url"_s, web + u"/novidades/"_s}},
        JsonMap{{u"id"_s, u"help"_s}, {u"url"_s, help + u'/'}},
        JsonMap{{u"id"_s, u"download"_s}, {u"url"_s, web + u"/download/"_s}},
    };
}

// Pairs fixed ids with translated titles, so a document can be found by id in any language. The
// English terms are at /en/legal/terms on the help host.
JsonList legal(const SiteTexts &texts)
{
    const QString help = u"https://"_s + build::helpHost + u'/' + texts.language + u"/legal/"_s;
    return JsonList{
        JsonMap{{u"id"_s, u"terms"_s}, {u"url"_s, help + u"terms"_s}, {u"title"_s, texts.terms}},
        JsonMap{{u"id"_s, u"privacy"_s}, {u"url"_s, help + u"privacy"_s}, {u"title"_s, texts.privacy}},
        JsonMap{{u"id"_s, u"guidelines"_s}, {u"url"_s, help + u"guidelines"_s}, {u"title"_s, texts.guidelines}},
    };
}

} // namespace

void seedDemoAppFiles(FakeService &service)
{
    const QList<SiteTexts> languages{
        {u"pt"_s,
         u"Plimor"_s,
         u"Comunidades, conversas e voz num só lugar"_s,
         u"O Plimor junta seus servidores, mensagens diretas, chamadas e transmissões ao vivo."_s,
         {{u"Servidores"_s, u"Canais de texto e voz para cada assunto."_s},
          {u"Chamadas"_s, u"Voz e vídeo com amigos, com a tela compartilhada."_s},
          {u"Ao vivo"_s, u"Transmita e assista sem sair da conversa."_s}},
         u"Segurança"_s,
         u"Controles para famílias, filtros de conteúdo e denúncias revisadas por pessoas."_s,
         u"Termos de uso"_s,
         u"Política de privacidade"_s,
         u"Diretrizes da comunidade"_s},
        {u"en"_s,
         u"Plimor"_s,
         u"Communities, chat and voice in one place"_s,
         u"Plimor brings your servers, direct messages, calls and live streams together."_s,
         {{u"Servers"_s, u"Text and voice channels for every topic."_s},
          {u"Calls"_s, u"Voice and video with friends, with screen sharing."_s},
          {u"Live"_s, u"Stream and watch without leaving the conversation."_s}},
         u"Safety"_s,
         u"Family controls, content filters and reports reviewed by people."_s,
         u"Terms of service"_s,
         u"Privacy policy"_s,
         u"Community guidelines"_s},
        {u"ja"_s,
         u"Plimor"_s,
         u"コミュニティ、チャット、ボイスをひとつに"_s,
         u"Plimorは、サーバー、ダイレクトメッセージ、通話、ライブ配信をまとめます。"_s,
         {{u"サーバー"_s, u"話題ごとのテキストチャンネルとボイスチャンネル。"_s},
          {u"通話"_s, u"友だちと音声・ビデオ通話、画面共有も。"_s},
          {u"ライブ"_s, u"会話を離れずに配信・視聴できます。"_s}},
         u"安全"_s,
         u"保護者向けの管理機能、コンテンツフィルター、人による通報の確認。"_s,
         u"利用規約"_s,
         u"プライバシーポリシー"_s,
         u"コミュニティガイドライン"_s},
    };
    // Three maps with the same keys, filled in one pass so that no language is in one section and
    // absent from another.
    JsonMap sites;
    JsonMap linkSections;
    JsonMap legalSections;
    for (const SiteTexts &texts : languages) {
        sites.insert(texts.language, site(texts));
        linkSections.insert(texts.language, links(texts.language));
        legalSections.insert(texts.language, legal(texts));
    }
    FakeRecords &records = service.records();
    // Replaces the app information as a whole, while the manifests below are inserted one platform
    // at a time.
    records.appInformation = JsonMap{{u"site"_s, sites}, {u"links"_s, linkSections}, {u"legal"_s, legalSections}};
    // The app's own store pages: the only ones the client offers.
    records.storeMetadata = JsonMap{
        {u"play_publico"_s, true},
        {u"play_url"_s, u"https://play.google.com/store/apps/details?id="_s + build::androidPackage},
        {u"app_store_url"_s, u"https://apps.apple.com/app/plimor/id"_s + build::appStoreNumber},
        {u"app_store_publico"_s, true},
        {u"version"_s, builtInRelease().version()},
    };
    // Read once for both manifests, so they name the same version and build. A client of this
    // build finds its own release here, not a newer one.
    const ClientRelease built = builtInRelease();
    records.downloadManifests.insert(
        u"windows"_s, JsonMap{{u"version"_s, built.version()},
                              {u"build"_s, built.build},
                              {u"url"_s, u"https://"_s + build::webHost + u"/download/windows/Plimor-Setup.exe"_s}});
    records.downloadManifests.insert(
        u"android"_s, JsonMap{{u"version"_s, built.version()},
                              {u"build"_s, built.build},
                              {u"url"_s, u"https://"_s + build::webHost + u"/download/android/Plimor.apk"_s},
                              {u"status"_s, u"internal_test"_s}});
}

void seedDemoConnections(FakeService &service, const FakeSeededAccount &account)
{
    FakeRecords &records = service.records();
    // An unknown account gives an empty map, and the return that follows leaves the provider list
    // untouched as well.
    JsonMap user = records.users.value(account.userId);
    if (user.isEmpty())
        return;
    // The demo's profiles may have linked accounts already; they stand.
    if (objects(user.value(u"connections")).isEmpty()) {
        const QString name = string(user.value(u"username"));
        // For the username ana the accounts are called ana and ana-dev. The live map has a playing
        // entry although is_live is false, so a reader must go by the flag and not by the presence
        // of playing.
        user.insert(u"connections"_s,
                    JsonList{JsonMap{{u"provider"_s, u"twitch"_s},
                                     {u"account_name"_s, name},
                                     {u"url"_s, u"https://twitch.example.test/"_s + name},
                                     {u"visible"_s, true},
                                     {u"live"_s, JsonMap{{u"is_live"_s, false}, {u"playing"_s, u"Orbit"_s}}}},
                             JsonMap{{u"provider"_s, u"github"_s},
                                     {u"account_name"_s, name + u"-dev"_s},
                                     {u"url"_s, u"https://github.example.test/"_s + name},
                                     {u"visible"_s, false}}});
    }
    JsonList providers;
    // The providers are set even when the user's own accounts were kept. Five are available, among
    // them the two linked above, and the other two show the needs_setup and planned states.
    for (const auto &[key, status] : {std::pair(u"twitch"_s, u"available"_s), std::pair(u"youtube"_s, u"available"_s),
                                      std::pair(u"steam"_s, u"available"_s), std::pair(u"spotify"_s, u"available"_s),
                                      std::pair(u"github"_s, u"available"_s), std::pair(u"xbox"_s, u"needs_setup"_s),
                                      std::pair(u"tiktok"_s, u"planned"_s)})
        providers.append(JsonMap{{u"id"_s, key}, {u"status"_s, status}});
    records.connectionProviders = providers;
}

} // namespace plimor::test
