#include "core/rules/channel_order.h"

#include <QHash>
#include <QSet>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// A null or empty parent is no parent: it must never match a category
// whose record lacks its id.
QString channelOrderParent(const Channel &channel)
{
    const Json &parent = channel.record()[u"parent_id"];
    return parent.isMissing() || parent.isNull() ? QString() : string(parent);
}

} // namespace

QList<Channel> orderedChannels(const Guild &guild)
{
    const QList<Channel> channels = guild.channels();
    QList<Channel> categories;
    QSet<QString> categoryIds;
    for (const Channel &channel : channels) {
        if (channel.type() == u"category") {
            categories.append(channel);
            categoryIds.insert(channel.id());
        }
    }
    QList<Channel> result;
    result.reserve(channels.size());
    // Children grouped once, so a server of many categories costs one pass.
    QHash<QString, QList<Channel>> children;
    for (const Channel &channel : channels) {
        if (channel.type() == u"category")
            continue;
        const QString parent = channelOrderParent(channel);
        if (!parent.isEmpty() && categoryIds.contains(parent))
            children[parent].append(channel);
        else
            result.append(channel);
    }
    for (const Channel &category : categories) {
        result.append(category);
        // A second category with the same id lists no channel twice.
        result.append(children.take(category.id()));
    }
    return result;
}

} // namespace plimor
