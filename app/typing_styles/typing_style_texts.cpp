/*
 * Supplies the texts of the typing indicator in Portuguese, English or Japanese. The wording is
 * chosen by the bare language code that idiomaDigitando cuts from the full tag; a code other than
 * "en" or "ja" gets Portuguese. Fixed texts go through td and one constant table, while lines that
 * hold a name or a count are put together in code.
 */
#include "typing_styles/typing_style_texts.h"

#include "typing_styles/typing_style.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

struct TypingStyleText {
    QString english;
    QString japanese;
};

// The module keeps its own small table, keyed by the Portuguese text, so
// that it does not depend on the application's text tables.
const QHash<QString, TypingStyleText> &typingStyleTable()
{
    // Built on the first call and constant afterwards, so td may compare an iterator from one call
    // with the end from another. A key must match character for character, accents and the single
    // "…" included, or td hands back the Portuguese.
    static const QHash<QString, TypingStyleText> table{
        {u"Meu digitando"_s, {u"My typing style"_s, u"入力スタイル"_s}},
        {u"Frase curta"_s, {u"Short phrase"_s, u"短いフレーズ"_s}},
        {u"Prévia"_s, {u"Preview"_s, u"プレビュー"_s}},
        {u"Salvar"_s, {u"Save"_s, u"保存"_s}},
        {u"Usar padrão grátis"_s, {u"Use free default"_s, u"無料の標準を使う"_s}},
        {u"está digitando…"_s, {u"is typing…"_s, u"入力中…"_s}},
        {u"Personalização disponível com seu plano ou itens liberados."_s,
         {u"Personalize with your plan or unlocked items."_s,
          u"プランまたは利用可能なアイテムでカスタマイズできます。"_s}},
        {u"Até 3 itens do acervo"_s, {u"Up to 3 collection items"_s, u"コレクションから最大3点"_s}},
        {u"Não foi possível salvar. Tente novamente."_s,
         {u"Could not save. Try again."_s, u"保存できませんでした。再試行してください。"_s}},
        {u"Não foi possível carregar."_s, {u"Could not load."_s, u"読み込めませんでした。"_s}},
        {u"Tentar novamente"_s, {u"Try again"_s, u"再試行"_s}},
        {u"Salvo"_s, {u"Saved"_s, u"保存しました"_s}},
        {u"Reduzir movimento"_s, {u"Reduce motion"_s, u"動きを減らす"_s}},
        {u"Seu perfil mudou em outro aparelho. Atualize antes de salvar."_s,
         {u"Your profile changed on another device. Reload before saving."_s,
          u"別の端末でプロフィールが変更されました。再読み込みしてください。"_s}},
        {u"Atualizar"_s, {u"Reload"_s, u"再読み込み"_s}},
        {u"Item ainda não liberado"_s, {u"Item not unlocked yet"_s, u"未解放のアイテム"_s}},
    };
    return table;
}

} // namespace

QString idiomaDigitando(const QString &language)
{
    // Starting from the whole length keeps a tag without a separator intact, and the earliest
    // separator wins: in "zh_Hant-TW" the "-" sets 7, then the "_" lowers it to 2, which gives
    // "zh".
    qsizetype end = language.size();
    for (const QChar separator : {u'-', u'_'}) {
        if (const qsizetype at = language.indexOf(separator); at >= 0 && at < end)
            end = at;
    }
    return language.left(end).toLower();
}

QString td(const QString &text, const QString &language)
{
    const QString code = idiomaDigitando(language);
    // Portuguese needs no lookup because the key is the text itself.
    if (code != u"en" && code != u"ja")
        return text;
    const auto entry = typingStyleTable().constFind(text);
    if (entry == typingStyleTable().constEnd())
        return text;
    return code == u"en" ? entry->english : entry->japanese;
}

QString textoPessoaDigitando(const QString &name, const EstiloDigitando &estilo, const QString &language)
{
    // The table's phrase already ends in "…", so the sign is added only to a phrase of the user's
    // own.
    const QString phrase = estilo.frase().isEmpty() ? td(u"está digitando…"_s, language) : estilo.frase() + u'…';
    const QString separator = idiomaDigitando(language) == u"ja" ? u" · "_s : u" "_s;
    return name + separator + phrase;
}

QString outrosDigitando(int count, const QString &language)
{
    // A count of 1 gives "+1 other typing…" and 3 gives "+3 others typing…"; 0 also takes the
    // plural. Japanese has a single form.
    const QString code = idiomaDigitando(language);
    if (code == u"en")
        return u"+%1 %2 typing…"_s.arg(count).arg(count == 1 ? u"other"_s : u"others"_s);
    if (code == u"ja")
        return u"ほか%1人が入力中…"_s.arg(count);
    return u"+%1 %2…"_s.arg(count).arg(count == 1 ? u"pessoa digitando"_s : u"pessoas digitando"_s);
}

QStringList sugestoesDigitando(const QString &language)
{
    // The phrases carry no "…" because textoPessoaDigitando appends it.
    const QString code = idiomaDigitando(language);
    if (code == u"en")
        return {u"is sharing ideas"_s, u"is telling a story"_s, u"is chatting"_s};
    if (code == u"ja")
        return {u"アイデアを共有中"_s, u"お話し中"_s, u"ことばを紡ぎ中"_s};
    return {u"está trocando ideias"_s, u"está contando histórias"_s, u"está conversando"_s};
}

} // namespace plimor
