#pragma once

#include "core/models/guild.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

// The dialogs of the server screens. Until those screens arrive each opens
// its slot in the standard dialog and changes nothing.

// Creates a channel in the open server, under a category when one is given;
// completes when the dialog closes, saved or not.
QCoro::Task<> createChannelDialog(QPointer<QWidget> anchor, PlimorContext *context,
                                  std::optional<QString> parentId = std::nullopt,
                                  QString type = QStringLiteral("text"));
// Opens the phone's join sheet of a voice channel. The voice screens own it
// and sit above the server screens, so whoever places a server view hands it
// down.
using VoicePreviewOpener = std::function<void(QWidget *from, const Channel &channel)>;

// The phone's directory sheet of a server: its guide, or with `channels`
// its channels and roles. A voice channel the user is not in opens through
// `previewVoice`; without one it is selected as any other channel.
QCoro::Task<> showMobileServerDirectory(QPointer<QWidget> anchor, PlimorContext *context, Guild guild,
                                        bool channels = false, VoicePreviewOpener previewVoice = {});
// The server's onboarding questions (the onboarding window's; declared here
// too, beside the other server dialogs the menus open).
QCoro::Task<> showGuildOnboarding(QPointer<QWidget> anchor, PlimorContext *context, Guild guild);

} // namespace plimor
