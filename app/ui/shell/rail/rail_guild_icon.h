#pragma once

#include "core/models/guild.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class PlimorContext;

// The tint of a server without a picture, by its colour index (any integer).
QColor railFallbackColor(int colorIndex);

// The resource of an "asset:" server picture. Only the built-in server
// pictures can be named: the text comes from the service, so a name outside
// them (or one that leaves the resources) gives nothing and the server gets
// its coloured square.
std::optional<QString> railServerPicture(const QString &iconUrl);

// What a server picture is made of, so a kept entry can tell whether its
// picture has to change.
QString railGuildIconKey(const Guild &guild, int colorIndex, int size);

// The server's square picture: its built-in or network picture, else a
// square tinted by `colorIndex` with the server glyph. `size` defaults to
// the rail's icon size. The widget's "railIconKey" property holds
// railGuildIconKey.
QWidget *railGuildIcon(PlimorContext &context, const Guild &guild, int colorIndex, std::optional<int> size = {},
                       QWidget *parent = nullptr);

} // namespace plimor
