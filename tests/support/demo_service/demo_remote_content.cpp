/*
 * Builds two JSON feeds in the fake service's records, one of news notes and one of brands, with
 * texts in Portuguese, English and Japanese. The pictures are drawn in memory and stored under
 * bare file names, and the notes refer to them by paths that end in those names. No route is
 * registered here: the function fills the records and leaves serving them to the service. The
 * feeds are assigned whole, so a second call replaces them instead of adding to them.
 */
#include "support/demo_service/demo_remote_content.h"

#include "core/build_constants.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

// A 16:9 picture in two colours, as PNG.
QByteArray picture(QColor from, QColor to)
{
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 640, 360);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    // A new QImage of a given size holds uninitialised pixels, so the wash has to cover the whole
    // picture before the see-through circles go on top.
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 60));
    painter.drawEllipse(QPointF(480, 120), 90, 90);
    painter.drawEllipse(QPointF(160, 260), 50, 50);
    // The painter lets go of the image here, so that the drawing is finished before the pixels are
    // encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Makes the text block of one language. The list of items is present even when it is empty, so the
// three keys are the same in each block.
JsonMap texts(const QString &title, const QString &phrase, const QStringList &items)
{
    JsonList list;
    for (const QString &item : items)
        list.append(item);
    return JsonMap{{u"titulo"_s, title}, {u"frase"_s, phrase}, {u"itens"_s, list}};
}

} // namespace

void seedDemoRemoteContent(FakeService &service)
{
    FakeRecords &records = service.records();
    // Drops the build part after the plus sign: "1.2.3+45" gives "1.2.3", and a version without a
    // plus stays whole. The first note thus follows whichever client version this was built with.
    const QString version = build::clientVersion.section(u'+', 0, 0);
    records.newsPictures.insert(u"esta-versao.png"_s, picture(QColor(0x5b, 0x4b, 0xff), QColor(0x1f, 0xc8, 0xb0)));
    records.newsPictures.insert(u"aviso.png"_s, picture(QColor(0xff, 0x8a, 0x3d), QColor(0xd9, 0x3d, 0x7a)));
    // The picture path has no leading slash here, while the notice below has one, so the feed
    // holds both spellings.
    const JsonMap current{
        {u"versao"_s, version},
        {u"publicado_em"_s, u"2026-12-21T12:00:00Z"_s},
        {u"imagem"_s, u"assets/novidades/esta-versao.png"_s},
        {u"textos"_s,
         JsonMap{
             {u"pt"_s,
              texts(u"Novidades na tela e no app"_s, u"Depois de cada atualização, um resumo do que mudou."_s,
                    {u"A página Novidades lista todas as notas."_s, u"Em Sobre, as outras marcas da Wendax."_s})},
             {u"en"_s, texts(u"What's new, on screen"_s, u"After each update, a short summary of what changed."_s,
                             {u"The What's new page lists every note."_s, u"Under About, Wendax's other brands."_s})},
             {u"ja"_s, texts(u"画面で見る最新情報"_s, u"アップデートのたびに変更点の概要を表示します。"_s,
                             {u"「最新情報」ページですべてのお知らせを見られます。"_s,
                              u"「情報」にWendaxのほかのブランドを表示します。"_s})}}}};
    // Carries an id and a type where the other two notes carry "versao". The client version stands
    // under "noAr" instead.
    const JsonMap notice{
        {u"tipo"_s, u"servidor"_s},
        {u"id"_s, u"demo-manutencao"_s},
        {u"noAr"_s, version},
        {u"publicado_em"_s, u"2026-12-22T09:30:00Z"_s},
        {u"imagem"_s, u"/assets/novidades/aviso.png"_s},
        {u"textos"_s,
         JsonMap{{u"pt"_s, texts(u"Manutenção programada"_s, u"O serviço fica mais rápido depois desta noite."_s,
                                 {u"Entre 2h e 3h as chamadas podem cair por alguns segundos."_s})},
                 {u"en"_s, texts(u"Scheduled maintenance"_s, u"The service gets faster after tonight."_s,
                                 {u"Between 2 and 3 a.m. calls may drop for a few seconds."_s})},
                 {u"ja"_s, texts(u"定期メンテナンス"_s, u"今夜のメンテナンス後、サービスが速くなります。"_s,
                                 {u"午前2時から3時の間、通話が数秒切れることがあります。"_s})}}}};
    // Has no picture, so the feed also holds a note of text alone.
    const JsonMap earlier{
        {u"versao"_s, u"0.3.87"_s},
        {u"publicado_em"_s, u"2026-11-30T15:00:00Z"_s},
        {u"textos"_s,
         JsonMap{{u"pt"_s, texts(u"Chamadas mais estáveis"_s, u"A voz se recupera sozinha quando a rede oscila."_s,
                                 {u"Reconexão automática em chamadas."_s})},
                 {u"en"_s, texts(u"Steadier calls"_s, u"Voice recovers by itself when the network wavers."_s,
                                 {u"Calls reconnect automatically."_s})},
                 {u"ja"_s, texts(u"より安定した通話"_s, u"ネットワークが不安定でも音声が自動で回復します。"_s,
                                 {u"通話が自動で再接続されます。"_s})}}}};
    // The list is not in date order: the notice in second place was published a day after the note
    // in front of it.
    records.newsFeed = JsonMap{{u"versoes"_s, JsonList{current, notice, earlier}}};

    // Fills the fields the four brands share. "redes" is left out because two of them have none;
    // the others get it inserted afterwards.
    const auto brand = [](const QString &id, const QString &name, const QString &url, const QString &colour,
                          const QString &pt, const QString &en, const QString &ja) {
        return JsonMap{{u"id"_s, id},
                       {u"nome"_s, name},
                       {u"url"_s, url},
                       {u"cor"_s, colour},
                       {u"descricao"_s, JsonMap{{u"pt"_s, pt}, {u"en"_s, en}, {u"ja"_s, ja}}}};
    };
    JsonMap plimor = brand(u"plimor"_s, u"Plimor"_s, u"https://"_s + build::webHost + u'/', u"#5B4BFF"_s,
                           u"Comunidades, conversas, voz e lives."_s, u"Communities, chat, voice and live streams."_s,
                           u"コミュニティ、チャット、ボイス、ライブ配信。"_s);
    plimor.insert(u"redes"_s, JsonMap{{u"instagram"_s, u"https://www.instagram.com/plimor.demo"_s}});
    JsonMap studio = brand(u"studio"_s, u"Wendax Studio"_s, u"https://"_s + build::makerExcludedHost + u'/',
                           u"#FF8A3D"_s, u"Criação de jogos e experiências."_s, u"Games and interactive experiences."_s,
                           u"ゲームとインタラクティブ体験の制作。"_s);
    // Here the networks are a list of name and address pairs, while the brand above uses a map
    // keyed by network. Both shapes are in the feed on purpose of variety only in form; the
    // addresses are plain text in either.
    studio.insert(u"redes"_s, JsonList{JsonMap{{u"rede"_s, u"youtube"_s},
                                               {u"url"_s, u"https://www.youtube.com/@wendaxstudio.demo"_s}}});
    const JsonMap tarmelio =
        brand(u"tarmelio"_s, u"Tarmelio"_s, u"https://"_s + build::makerDeveloperDomain + u'/', u"#1FC8B0"_s,
              u"Ferramentas para desenvolvedores."_s, u"Tools for developers."_s, u"開発者向けのツール。"_s);
    const JsonMap wendax =
        brand(u"wendax"_s, u"Wendax"_s, u"https://"_s + build::makerDomain + u'/', u"#D93D7A"_s,
              u"A empresa por trás do Plimor."_s, u"The company behind Plimor."_s, u"Plimorを手がける会社です。"_s);
    records.brandsFeed = JsonMap{
        {u"marcas"_s, JsonList{plimor, studio, tarmelio, wendax}},
        {u"empresa"_s, JsonMap{{u"razao_social"_s, u"Wendax (demo)"_s}}},
        {u"redes"_s, JsonMap{{u"linkedin"_s, u"https://www.linkedin.com/company/wendax-demo"_s}}},
    };
}

} // namespace plimor::test
