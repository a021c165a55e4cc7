/*
 * Maps a key to a glyph through one fixed table of line glyphs, with a single filled exception
 * checked ahead of it.
 */
#include "ui/kit/controls/route_icon.h"

#include <QHash>

namespace plimor {

PGlyph routeIcon(const QString &key)
{
    // Built on the first call and kept for later ones. Keys may share a glyph, as "safety" and
    // "privacy" do with 59723, but each key must appear once, since a repeated key would keep only
    // one of its entries.
    static const QHash<QString, char32_t> lineGlyphs{
        {QStringLiteral("home"), 59667},          {QStringLiteral("friends"), 59734},
        {QStringLiteral("promote"), 59697},       {QStringLiteral("inbox"), 59688},
        {QStringLiteral("invitations"), 59696},   {QStringLiteral("voice"), 59682},
        {QStringLiteral("call"), 59710},          {QStringLiteral("settings"), 59721},
        {QStringLiteral("profile"), 59731},       {QStringLiteral("store"), 59724},
        {QStringLiteral("orvane"), 59727},        {QStringLiteral("pyrels"), 59738},
        {QStringLiteral("gifts"), 59677},         {QStringLiteral("receipts"), 59718},
        {QStringLiteral("learn"), 59685},         {QStringLiteral("help"), 59693},
        {QStringLiteral("safety"), 59723},        {QStringLiteral("privacy"), 59723},
        {QStringLiteral("family"), 59684},        {QStringLiteral("news"), 59697},
        {QStringLiteral("admin"), 59722},         {QStringLiteral("connections"), 59694},
        {QStringLiteral("activity"), 59675},      {QStringLiteral("usage"), 59666},
        {QStringLiteral("about"), 59689},         {QStringLiteral("guildOverview"), 59689},
        {QStringLiteral("language"), 59692},      {QStringLiteral("appearance"), 59708},
        {QStringLiteral("notifications"), 59653}, {QStringLiteral("appBehavior"), 59702},
        {QStringLiteral("sessions"), 59702},      {QStringLiteral("keybinds"), 59691},
        {QStringLiteral("accessibility"), 59648}, {QStringLiteral("streamer"), 59717},
        {QStringLiteral("logout"), 59695},        {QStringLiteral("myAccount"), 59732},
    };
    // Handled apart because the table's values are all returned as line glyphs; an entry for this
    // key in the table would never be reached.
    if (key == u"appInfo")
        return PGlyph::fill(59768);
    // The lookup falls back to 59681 without adding the key: "Home" gets it, while "home" gets
    // 59667.
    return PGlyph::line(lineGlyphs.value(key, 59681));
}

} // namespace plimor
