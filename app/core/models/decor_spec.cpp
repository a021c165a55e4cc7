/*
 * Holds the table of built-in decorations and resolves references to its rows. The table is built
 * on first use, and a DecorTable indexes its rows by id. decorSpecFor() turns either a "decor:"
 * reference or a picture address into an id and looks it up there, while proceduralDecorArt() goes
 * the other way and produces "decor:" references from the rows. The last two functions read and
 * change the map of equipped items in a user record.
 */
#include "core/models/decor_spec.h"

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The texts are decoded as UTF-8, which the accented and Japanese names need. Every row gets all
// three languages, so the id fallback in DecorSpec::name() does not come into play for built-in
// rows.
DecorSpec row(const char *id, DecorKind kind, const char *style, QList<quint32> palette, bool animated, double period,
              const char *en, const char *pt, const char *ja)
{
    return DecorSpec{
        .id = QString::fromUtf8(id),
        .kind = kind,
        .style = QString::fromUtf8(style),
        .palette = std::move(palette),
        .names = {{u"en"_s, QString::fromUtf8(en)}, {u"pt"_s, QString::fromUtf8(pt)}, {u"ja"_s, QString::fromUtf8(ja)}},
        .animated = animated,
        .period = period,
    };
}

// Row order is the order in which the table iterates and proceduralDecorArt() lists. An id must be
// unique and use only a-z, 0-9, "_" and "-", or decorSpecFor() cannot find it from a picture
// address. The style is a separate key and may differ from the id: "theme_arcade" uses
// "synthwave". Rows that are not animated pass 4, the default period of DecorSpec.
std::vector<DecorSpec> builtInRows()
{
    // Short aliases that keep the rows below readable.
    constexpr auto frame = DecorKind::frame;
    constexpr auto effect = DecorKind::effect;
    constexpr auto theme = DecorKind::theme;
    return {
        row("frame_anim_halo", frame, "halo", {0xFFEFFF91, 0xFF8CE9E0, 0xFFF3C969}, true, 4, "Spinning Halo",
            "Halo Giratório", "スピンハロー"),
        row("frame_anim_fireflies", frame, "fireflies", {0xFFF3C969, 0xFFEFFF91, 0xFF8CE9E0}, true, 6, "Fireflies",
            "Vaga-lumes", "ホタル"),
        row("frame_anim_blaze", frame, "blaze", {0xFFFFE08A, 0xFFFF8A3D, 0xFFE5383B}, true, 2, "Blaze", "Chamas",
            "ブレイズ"),
        row("frame_anim_neon", frame, "neon", {0xFFFF4FD8, 0xFF4FE3FF, 0xFFEFFF91}, true, 2.4, "Neon Pulse",
            "Neon Pulsante", "ネオンパルス"),
        row("frame_anim_aurora", frame, "aurora", {0xFF7CFFB2, 0xFF8CE9E0, 0xFFB59CFF}, true, 6, "Northern Lights",
            "Aurora Boreal", "オーロラリング"),
        row("frame_anim_storm", frame, "storm", {0xFFBFF4FF, 0xFF5B8CFF, 0xFFEFFF91}, true, 3, "Thunderstorm",
            "Tempestade", "サンダーストーム"),
        row("frame_anim_glitch", frame, "glitch", {0xFFFF3D7F, 0xFF3DF2FF, 0xFFF9F8F0}, true, 2, "Glitch", "Glitch",
            "グリッチ"),
        row("frame_anim_sakura", frame, "sakura", {0xFFFFB7D5, 0xFFFFE3EE, 0xFF8B4A62}, true, 6, "Sakura Breeze",
            "Brisa de Sakura", "桜風"),
        row("frame_anim_snow", frame, "snow", {0xFFF9F8F0, 0xFFBFE6FF, 0xFF6FA8DC}, true, 6, "Snowglobe",
            "Globo de Neve", "スノードーム"),
        row("frame_anim_spooky", frame, "spooky", {0xFFB07CFF, 0xFFF9F8F0, 0xFFFF9F43}, true, 5, "Ghost Parade",
            "Desfile Fantasma", "おばけパレード"),
        row("frame_anim_starfall", frame, "starfall", {0xFFFFF3A6, 0xFFFFB7F2, 0xFF9EC9FF}, true, 4, "Starfall",
            "Chuva de Estrelas", "スターフォール"),
        row("frame_anim_circuit", frame, "circuit", {0xFFEFFF91, 0xFF3DF2FF, 0xFF1A2241}, true, 3, "Overclock",
            "Overclock", "オーバークロック"),
        row("frame_leaf", frame, "leaf", {0xFF7FD48B, 0xFF3E8E5A, 0xFFEFFF91}, false, 4, "Greenhouse", "Estufa",
            "グリーンハウス"),
        row("frame_gold", frame, "gold", {0xFFFFE08A, 0xFFF3C969, 0xFF8CE9E0}, false, 4, "Gilded", "Dourada",
            "ギルデッド"),
        row("frame_pixel", frame, "pixel", {0xFFEFFF91, 0xFF3DF2FF, 0xFFFF4FD8}, false, 4, "8-Bit", "8 Bits",
            "8ビット"),
        row("frame_arcade", frame, "arcade", {0xFFFF5D5D, 0xFF4FE3FF, 0xFFF3C969}, false, 4, "Arcade", "Fliperama",
            "アーケード"),
        row("frame_torii", frame, "torii", {0xFFE5483B, 0xFF2B1D1D, 0xFFF9F8F0}, false, 4, "Shrine Gate",
            "Portal do Templo", "鳥居"),
        row("frame_waves", frame, "waves", {0xFF4F8CFF, 0xFFF9F8F0, 0xFF1B3A6B}, false, 4, "Great Waves",
            "Grandes Ondas", "大波"),
        row("frame_pumpkin", frame, "pumpkin", {0xFFFF9F43, 0xFF6BBF59, 0xFF3B2A4D}, false, 4, "Pumpkin Patch",
            "Plantação de Abóboras", "かぼちゃ畑"),
        row("frame_web", frame, "web", {0xFFF9F8F0, 0xFFB07CFF, 0xFF10152B}, false, 4, "Cobweb", "Teia", "クモの巣"),
        row("frame_holly", frame, "holly", {0xFF2FA35B, 0xFFE5383B, 0xFFF3C969}, false, 4, "Holly Wreath", "Guirlanda",
            "ヒイラギのリース"),
        row("frame_candy", frame, "candy", {0xFFE5383B, 0xFFF9F8F0, 0xFF2FA35B}, false, 4, "Candy Cane", "Bengala Doce",
            "キャンディケイン"),
        row("frame_manga", frame, "manga", {0xFF10152B, 0xFFF9F8F0, 0xFFFF4FD8}, false, 4, "Speedlines",
            "Linhas de Ação", "集中線"),
        row("frame_idol", frame, "idol", {0xFFFFB7F2, 0xFFFFF3A6, 0xFF9EC9FF}, false, 4, "Pop Idol", "Ídolo Pop",
            "ポップアイドル"),
        row("effect_hearts", effect, "hearts", {0xFFFF6FA5, 0xFFFFB7D5, 0xFFF9F8F0}, true, 4, "Heartbeat", "Corações",
            "ハートビート"),
        row("effect_bubbles", effect, "bubbles", {0xFF8CE9E0, 0xFF9EC9FF, 0xFFF9F8F0}, true, 5, "Bubbles", "Bolhas",
            "バブル"),
        row("effect_confetti", effect, "confetti", {0xFFEFFF91, 0xFFF3C969, 0xFFFF6FA5, 0xFF8CE9E0}, true, 4,
            "Confetti", "Confete", "紙吹雪"),
        row("effect_pixels", effect, "pixels", {0xFFEFFF91, 0xFF3DF2FF, 0xFFFF4FD8}, true, 3, "Pixel Burst",
            "Explosão de Pixels", "ピクセルバースト"),
        row("effect_bats", effect, "bats", {0xFF2B2140, 0xFFB07CFF, 0xFFF3C969}, true, 5, "Night Bats", "Morcegos",
            "コウモリ"),
        row("effect_snowfall", effect, "snowfall", {0xFFF9F8F0, 0xFFBFE6FF, 0xFF9EC9FF}, true, 6, "Snowfall", "Nevasca",
            "雪景色"),
        row("effect_petals", effect, "petals", {0xFFFFB7D5, 0xFFFFE3EE, 0xFFFF8FB8}, true, 6, "Petal Swirl",
            "Redemoinho de Pétalas", "花びらの渦"),
        row("effect_shine", effect, "shine", {0xFFFFF3A6, 0xFFF9F8F0, 0xFFFFB7F2}, true, 3, "Kirakira",
            "Brilho Kirakira", "キラキラ"),
        row("theme_arcade", theme, "synthwave", {0xFFFF4FD8, 0xFF3DF2FF, 0xFF1B0F3B}, false, 4, "Synth Horizon",
            "Horizonte Synth", "シンセホライズン"),
        row("theme_neon_city", theme, "city", {0xFF4FE3FF, 0xFFFF4FD8, 0xFF0B1026}, false, 4, "Neon City",
            "Cidade Neon", "ネオンシティ"),
        row("theme_sakura", theme, "sakuraBanner", {0xFFFFB7D5, 0xFFFFE3EE, 0xFF6B3A4D}, false, 4, "Cherry Blossom",
            "Cerejeira", "桜並木"),
        row("theme_mountain", theme, "mountain", {0xFFFFB27A, 0xFF6E7FD8, 0xFF1E2550}, false, 4, "Dawn Peaks",
            "Picos ao Amanhecer", "夜明けの峰"),
        row("theme_haunted", theme, "haunted", {0xFFFFE9A8, 0xFF7A4FD8, 0xFF140C24}, false, 4, "Haunted Hill",
            "Colina Assombrada", "おばけの丘"),
        row("theme_winter", theme, "winter", {0xFFF9F8F0, 0xFF7FB8E6, 0xFF16304F}, false, 4, "Winter Pines",
            "Pinheiros de Inverno", "冬の森"),
        row("theme_lights", theme, "lights", {0xFFE5383B, 0xFF2FA35B, 0xFF101A2E}, false, 4, "Festive Lights",
            "Luzes de Festa", "フェスティブライト"),
        row("theme_manga", theme, "mangaBanner", {0xFFF9F8F0, 0xFF10152B, 0xFFFF4FD8}, false, 4, "Manga Panel",
            "Quadro de Mangá", "マンガコマ"),
        row("theme_starry", theme, "starry", {0xFFFFF3A6, 0xFF9E7CFF, 0xFF0B0F2A}, false, 4, "Starry Night",
            "Noite Estrelada", "星降る夜"),
        row("theme_ocean", theme, "ocean", {0xFF8CE9E0, 0xFF2F7FD8, 0xFF0B2240}, false, 4, "Deep Ocean",
            "Oceano Profundo", "深海"),
    };
}

// The path of an address, or the whole text when it is no address at all,
// so that a malformed link still names its art.
QString addressPath(const QString &reference)
{
    // Taking only the path drops a query or fragment, so "/static/decor/frame_gold.png?v=2" still
    // ends in ".png" for the pattern in decorSpecFor().
    const QUrl url(reference, QUrl::StrictMode);
    return url.isValid() ? url.path() : reference;
}

} // namespace

QString DecorSpec::name(const QString &language) const
{
    // The code is compared whole: "pt" finds the Portuguese name, but "pt-BR" does not and gets
    // the English one.
    if (const auto found = names.constFind(language); found != names.constEnd())
        return *found;
    return names.value(u"en"_s, id);
}

DecorTable::DecorTable(std::vector<DecorSpec> rows) : _rows(std::move(rows))
{
    // The index stores positions rather than pointers, so it stays valid when a table is copied or
    // moved. With a duplicate id the later row wins in find(), while iteration still yields both.
    for (qsizetype i = 0; i < qsizetype(_rows.size()); ++i)
        _index.insert(_rows[size_t(i)].id, i);
}

const DecorSpec *DecorTable::find(const QString &id) const
{
    // The result points into _rows and lives as long as the table. An unknown id gives null, which
    // callers must check.
    const auto found = _index.constFind(id);
    return found == _index.constEnd() ? nullptr : &_rows[size_t(*found)];
}

const DecorTable &plimorDecor()
{
    // Initialisation of a local static runs once even when threads race to it. Pointers that
    // find() returns from this table therefore stay usable until the program shuts down.
    static const DecorTable table(builtInRows());
    return table;
}

const DecorSpec *decorSpecFor(const QString &reference)
{
    if (reference.isEmpty())
        return nullptr;
    // The prefix is six characters long, so "decor:frame_gold" looks up "frame_gold". An unknown
    // id after the prefix gives null at once; the picture pattern is not tried.
    if (reference.startsWith(u"decor:"))
        return plimorDecor().find(reference.mid(6));
    // \z rather than $: a name followed by a line break is not a picture name.
    static const QRegularExpression picture(uR"(/static/decor/([a-z0-9_-]+)\.png\z)"_s);
    // The pattern is not tied to the start, so a host or leading folders may precede
    // "/static/decor/". Group 1 is the file name without ".png" and serves as the id; a
    // well-formed name that is not in the table still gives null.
    const QRegularExpressionMatch match = picture.match(addressPath(reference));
    return match.hasMatch() ? plimorDecor().find(match.captured(1)) : nullptr;
}

bool decorThemePicture(const QString &reference)
{
    // No table lookup happens here: "/static/decor/theme_new.png" counts although no row has that
    // id. A "decor:theme_ocean" reference does not, as it has no such path.
    static const QRegularExpression theme(uR"(/static/decor/theme_[a-z0-9_-]+\.png)"_s);
    return theme.match(addressPath(reference)).hasMatch();
}

DecorArtEntries proceduralDecorArt()
{
    DecorArtEntries entries;
    entries.reserve(plimorDecor().size());
    // The reference written here is the form decorSpecFor() resolves, so each entry leads back to
    // its own row. Both must keep the same prefix.
    for (const DecorSpec &spec : plimorDecor())
        entries.append({spec.id, u"decor:"_s + spec.id});
    return entries;
}

QString equippedDecoration(const JsonMap &userRecord, const QString &slot)
{
    // A missing slot and a slot holding an empty id look the same to the caller.
    return string(object(userRecord[u"decorations"])[slot]);
}

JsonMap decorationsEquipping(const JsonMap &userRecord, const QString &slot, const QString &itemId)
{
    // Starts from the equipped items and not from an empty map. With frame "a" and effect "b",
    // equipping "c" as the frame gives frame "c" and effect "b". A record without decorations
    // yields a map with this one slot.
    JsonMap decorations = object(userRecord[u"decorations"]);
    decorations.insert(slot, itemId);
    return decorations;
}

} // namespace plimor
