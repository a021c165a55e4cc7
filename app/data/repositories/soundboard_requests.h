#pragma once

// The soundboard of voice channels: its catalogue, playing a sound, and
// the sounds members submit and moderators approve.

#include "core/json/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

namespace plimor {

class HttpApi;

namespace SoundboardRequests {

QCoro::Task<JsonMap> soundboard(HttpApi &api, QString channelId);
QCoro::Task<> playSound(HttpApi &api, QString channelId, QString soundId);
// The stored sound.
QCoro::Task<JsonMap> submitSound(HttpApi &api, QString guildId, QString name, QString emoji, QString fileName,
                                 QByteArray bytes);
QCoro::Task<> moderateSound(HttpApi &api, QString guildId, QString soundId, bool approve);
QCoro::Task<QList<JsonMap>> pendingSounds(HttpApi &api, QString guildId);

} // namespace SoundboardRequests

} // namespace plimor
