#pragma once

#include "core/models/guild.h"
#include "ui/shell/rail/rail_drag.h"
#include "ui/shell/rail/rail_item.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

namespace plimor {

class ContextRegion;
class PlimorContext;
class PlimorState;

// The look of a server's entry from the state: its label, counts, marks and
// activity glyph. `today` is the local day events are matched against.
RailItemLook railGuildLook(PlimorContext &context, const Guild &guild, bool pinned, const QDate &today);

// Opens a server picked in the rail; in the narrow layout the list panel
// stays in view while it opens.
void openGuildFromRail(PlimorContext &context, QWidget *from, const QString &guildId);

// One server entry: the entry with the server menu and, where the server
// can be dragged, its drag source. Kept across rebuilds by its server id and
// updated in place.
class RailGuildEntry : public QWidget {
    Q_OBJECT

public:
    RailGuildEntry(PlimorContext &context, Guild guild, int colorIndex, bool pinned, bool draggable,
                   QWidget *parent = nullptr);

    const Guild &guild() const { return _guild; }
    int colorIndex() const { return _colorIndex; }
    RailItem *item() const { return _item; }
    RailDragSource *source() const { return _source; }
    ContextRegion *region() const { return _region; }

    // The server's record, colour place and marks as the state has them now.
    void refresh(const Guild &guild, int colorIndex, bool pinned, const QDate &today);

private:
    PlimorContext &_context;
    Guild _guild;
    int _colorIndex;
    bool _pinned;
    RailItem *_item;
    RailDragSource *_source = nullptr;
    ContextRegion *_region;
};

} // namespace plimor
