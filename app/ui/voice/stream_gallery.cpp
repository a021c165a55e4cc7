#include "ui/voice/stream_gallery.h"

namespace plimor {

using namespace Qt::StringLiterals;

QString StreamItem::watchId() const
{
    return {};
}

QString StreamItem::contentKey() const
{
    return {};
}

QList<StreamItem> voiceStreamItems(const QList<VoicePerson> &, std::function<QWidget *(const VoicePerson &, bool)>,
                                   const QString &,
                                   std::function<QWidget *(const VoicePerson &, const VoicePublication &)>,
                                   std::function<std::optional<QString>(const VoicePerson &)>)
{
    return {};
}

} // namespace plimor
