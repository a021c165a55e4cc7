#pragma once

#include <QDate>
#include <QHash>
#include <QWidget>

class QVBoxLayout;

namespace plimor {

class PIcon;
class PlimorContext;
class RailAutoScroll;
class RailFolderView;
class RailGuildEntry;
class RailItem;
class RailSlot;
class ShownForm;

// The server rail: the fixed entries, the pinned servers and the arranged
// rail of servers and folders, with the help button under them. The state
// area of the same subject is `ServerRail`, hence the name.
//
// Every entry is kept by its key and given its new look in place when the
// state changes, so a hover, a drag or an open menu stays with its entry
// while unread counts move; only entries that come or go are made or
// removed.
//
// Placed by the desktop frame at the left of the sidebar and by the panel
// navigator at the left of its list panel: `new ServerRailView(context)`,
// 68 wide, as tall as the frame gives it.
class ServerRailView : public QWidget {
    Q_OBJECT

public:
    explicit ServerRailView(PlimorContext &context, QWidget *parent = nullptr);
    ~ServerRailView() override;

    RailAutoScroll *autoScroll() const { return _scroll; }
    RailItem *homeEntry() const { return _home; }
    // The entry of a server (pinned or arranged, top level or in an open
    // folder), if shown.
    RailGuildEntry *guildEntry(const QString &guildId) const;
    RailFolderView *folderView(const QString &folderId) const;
    // The keys of the server part, top to bottom.
    QStringList keys() const { return _order; }
    // How many times the server part was laid out again (tests and the
    // benchmark read it).
    int rebuilds() const { return _rebuilds; }

    // Brings the entries in line with the state now.
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void buildFixed(QVBoxLayout *column);
    QWidget *divider(const QString &key);
    void openPage(const QString &page);
    void updateFixed();
    void updateHelp();

    PlimorContext &_context;
    RailAutoScroll *_scroll = nullptr;
    QVBoxLayout *_dynamic = nullptr;
    RailItem *_home = nullptr;
    RailItem *_live = nullptr;
    RailItem *_explore = nullptr;
    RailItem *_create = nullptr;
    PIcon *_help = nullptr;
    PIcon *_appInfo = nullptr;
    QWidget *_helpRoom = nullptr;
    ShownForm *_form = nullptr;
    QHash<QString, QWidget *> _entries;
    QStringList _order;
    int _rebuilds = 0;
};

} // namespace plimor
