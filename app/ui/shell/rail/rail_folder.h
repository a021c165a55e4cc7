#pragma once

#include "core/models/guild.h"
#include "core/rules/guild_rail.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/menus/context_region.h"
#include "ui/shell/rail/rail_drag.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace plimor {

class PlimorContext;
class RailGuildEntry;
class RailItem;

using RailFolderPtr = std::shared_ptr<const RailFolder>;
// The user's servers by id, made once per rail update: the rail looks up
// every server of every folder, and the state's list is searched in order.
using RailGuildIndex = QHash<QString, Guild>;
RailGuildIndex railGuildIndex(const PlimorContext &context);

// The colours a folder can take, in the order offered; the first (none)
// is the theme's primary colour.
struct RailFolderSwatch {
    QString key;
    std::optional<int> color;
};
const QList<RailFolderSwatch> &railFolderPalette();

QColor railFolderColor(const PlimorContext &context, const RailFolder &folder);
// The folder's name, or the names of its first servers, or "serverFolder".
QString railFolderName(PlimorContext &context, const RailFolder &folder);
QString railFolderName(PlimorContext &context, const RailFolder &folder, const RailGuildIndex &guilds);

// The closed folder's picture: its first servers' pictures, two by two.
class RailFolderGrid : public QWidget {
    Q_OBJECT

public:
    RailFolderGrid(PlimorContext &context, const RailFolder &folder, QWidget *parent = nullptr);

    // The servers shown, at most four.
    int pictures() const { return _pictures; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    QColor _color;
    int _pictures = 0;
};

QList<MenuAction> railFolderMenu(PlimorContext &context, QWidget *from, RailFolderPtr folder);
// Asks for a colour and sets it; nothing when cancelled or when `from` went.
QCoro::Task<> pickRailFolderColor(QPointer<QWidget> from, PlimorContext *context, RailFolderPtr folder);

// One swatch of the colour dialog.
class RailFolderSwatchButton : public PControl {
    Q_OBJECT

public:
    RailFolderSwatchButton(PlimorContext &context, RailFolderSwatch swatch, bool current, Action onPressed,
                           QWidget *parent = nullptr);
    bool current() const { return _current; }
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    RailFolderSwatch _swatch;
    bool _current;
};

// A folder of the arranged rail: its header entry and, while open, its
// servers on a tinted panel. Kept by the folder's id and updated in place.
class RailFolderView : public QWidget {
    Q_OBJECT

public:
    RailFolderView(PlimorContext &context, RailFolderPtr folder, qsizetype index, int firstColor,
                   QWidget *parent = nullptr);

    const RailFolderPtr &folder() const { return _folder; }
    bool open() const { return _open; }
    RailItem *header() const { return _header; }
    RailSlot *headerSlot() const { return _headerSlot; }
    // The entry of a server shown in the open folder, if any.
    RailGuildEntry *entry(const QString &guildId) const;

    void refresh(RailFolderPtr folder, qsizetype index, int firstColor, const QDate &today,
                 const RailGuildIndex &guilds);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *headerIcon() const;

    PlimorContext &_context;
    RailFolderPtr _folder;
    bool _open = false;
    QString _iconKey;
    RailItem *_header;
    RailDragSource *_source;
    RailSlot *_headerSlot;
    QHash<QString, RailSlot *> _slots;
    QList<QString> _shown;
};

} // namespace plimor
