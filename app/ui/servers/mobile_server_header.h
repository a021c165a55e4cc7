#pragma once

#include "core/models/guild.h"
#include "ui/kit/controls/glyph.h"
#include "ui/servers/server_dialogs.h"

#include <QWidget>

#include <functional>

namespace plimor {

class MobilePressable;
class PlimorContext;

// The top of the phone layout's channel list: the open server's banner,
// name, marks and member count, and its search, invite and events buttons.
// Pressing the name opens the server's guide.
class MobileServerHeader : public QWidget {
    Q_OBJECT

public:
    static constexpr int bannerHeight = 130;
    static constexpr qreal bannerRadius = 16;
    static constexpr int buttonSize = 44;

    // `previewVoice` is handed on to the guide, which opens voice channels
    // through it.
    MobileServerHeader(PlimorContext &context, Guild guild, VoicePreviewOpener previewVoice = {},
                       QWidget *parent = nullptr);

    // A 44 by 44 pressable square with `icon`, named and tipped with the
    // translation of `key`.
    static MobilePressable *headerButton(PlimorContext &context, PGlyph icon, const QString &key,
                                         std::function<void()> action);

    // The line under the name: the member count when the service sent one,
    // then "community".
    static QString subtitle(const PlimorContext &context, const Guild &guild);

private:
    QWidget *banner();
    QWidget *titleBlock();
    QWidget *actionRow();

    PlimorContext &_context;
    Guild _guild;
    VoicePreviewOpener _previewVoice;
};

} // namespace plimor
