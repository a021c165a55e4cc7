/*
 * Holds one fixed label table per supported language and builds a note's caption line from it.
 * RotulosNovidades::de first reduces the requested language through idiomaNovidades, then hands
 * out a reference to the matching table. rotuloNovidade combines that table with the note's
 * version or service label and the date written by _data.
 */
#include "ui/novidades/rotulos_novidades.h"

using namespace Qt::StringLiterals;

namespace plimor {

const RotulosNovidades &RotulosNovidades::de(const QString &idioma)
{
    // The values fill the struct by position, so their order must match the field declarations in
    // all three tables; a field added in the middle shifts each label after it. Being static, a
    // table is built on first use and outlives the references handed out.
    static const RotulosNovidades pt{u"Novidades"_s,
                                     u"O que há de novo"_s,
                                     u"Versão"_s,
                                     u"Novidade no app"_s,
                                     u"Fechar"_s,
                                     u"Entendi"_s,
                                     u"Pular"_s,
                                     u"Próxima"_s,
                                     u"Anterior"_s,
                                     u"Ver todas as novidades"_s,
                                     u"Nenhuma novidade por aqui ainda."_s,
                                     u"Imagem indisponível"_s};
    static const RotulosNovidades en{u"What's new"_s,
                                     u"What's new"_s,
                                     u"Version"_s,
                                     u"New in the app"_s,
                                     u"Close"_s,
                                     u"Got it"_s,
                                     u"Skip"_s,
                                     u"Next"_s,
                                     u"Previous"_s,
                                     u"See all updates"_s,
                                     u"No updates here yet."_s,
                                     u"Image unavailable"_s};
    static const RotulosNovidades ja{u"最新情報"_s,
                                     u"新機能のお知らせ"_s,
                                     u"バージョン"_s,
                                     u"アプリの新機能"_s,
                                     u"閉じる"_s,
                                     u"OK"_s,
                                     u"スキップ"_s,
                                     u"次へ"_s,
                                     u"前へ"_s,
                                     u"すべての最新情報"_s,
                                     u"まだお知らせはありません。"_s,
                                     u"画像を表示できません"_s};
    const QString escolhido = idiomaNovidades(idioma);
    return escolhido == u"en" ? en : escolhido == u"ja" ? ja : pt;
}

QString idiomaNovidades(const QString &idioma)
{
    // The match is exact and case-sensitive: "en" stays "en", while "en-US", "EN" and an empty
    // string all give "pt".
    return idioma == u"en" || idioma == u"ja" ? idioma : u"pt"_s;
}

QString _data(const std::optional<QDateTime> &instante, const QString &idioma)
{
    if (!instante || !instante->isValid())
        return QString();
    // The shift to local time comes before the date is taken, because it can change the day: 01:30
    // UTC on 7 March is still 6 March at UTC-3.
    const QDate dia = instante->toLocalTime().date();
    const QString ano = QString::number(dia.year());
    // Padded to two digits, so March is "03". For 7 March 2025 the results are 2025/03/07 in
    // Japanese, 2025-03-07 in English and 07/03/2025 otherwise.
    const QString mes = u"%1"_s.arg(dia.month(), 2, 10, QLatin1Char('0'));
    const QString d = u"%1"_s.arg(dia.day(), 2, 10, QLatin1Char('0'));
    if (idioma == u"ja")
        return ano + u'/' + mes + u'/' + d;
    if (idioma == u"en")
        return ano + u'-' + mes + u'-' + d;
    return d + u'/' + mes + u'/' + ano;
}

QString rotuloNovidade(const Novidade &novidade, const QString &idioma)
{
    const RotulosNovidades &rotulos = RotulosNovidades::de(idioma);
    // A note from the server shows the service label alone, and its versao is not used.
    QString linha = novidade.doServidor() ? rotulos.mensagemServidor : rotulos.prefixoVersao + u' ' + novidade.versao;
    // Without a publication date the separator is left out too, and the line ends after the
    // version or label.
    if (novidade.publicadoEm)
        linha += u" · "_s + _data(novidade.publicadoEm, idioma);
    return linha;
}

} // namespace plimor
