// The server settings' readers of service and typed text: a role's colour
// of "#" and six digits is opaque, the
// tags sent are trimmed, unique and never blank, and a channel order names
// every channel once with its index and the parent it had.

#include "fuzz_support.h"

#include "core/json/readers.h"
#include "core/models/channel.h"
#include "ui/servers/channel_order.h"
#include "ui/servers/guild_overview.h"
#include "ui/servers/role_dialog.h"

#include <QRegularExpression>
#include <QSet>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const QString colour = input.text(16);
    const QRgb read = roleColour(colour);
    static const QRegularExpression sixDigits(u"^#[0-9A-Fa-f]{6}$"_s);
    if (sixDigits.match(colour).hasMatch())
        check(qAlpha(read) == 0xFF, "a colour of six digits is opaque", colour);

    const QStringList tags = guildTags(input.text(512));
    check(QSet<QString>(tags.cbegin(), tags.cend()).size() == tags.size(), "tags are unique");
    for (const QString &tag : tags)
        check(!tag.isEmpty() && tag == tag.trimmed(), "a tag is trimmed and not blank", tag);

    QList<Channel> channels;
    for (const Json &record : objects(decodedOrAbsent(input.restText().toUtf8())))
        channels.append(Channel(record.toMap()));
    const JsonList order = channelOrderBody(channels);
    check(order.size() == channels.size(), "every channel is placed");
    for (qsizetype index = 0; index < order.size(); ++index) {
        const JsonMap entry = order.at(index).toMap();
        check(entry[u"position"].toInteger() == index, "a position is its index");
        check(string(entry[u"id"]) == channels.at(index).id(), "the order keeps the list's ids");
        check(entry.contains(u"parent_id"_s), "every entry names its parent");
    }
    return 0;
}
