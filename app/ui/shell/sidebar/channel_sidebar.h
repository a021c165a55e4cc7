#pragma once

#include "core/models/channel.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/shell/sidebar/collapsed_categories.h"

#include <QPointer>
#include <QPropertyNotifier>
#include <QSet>
#include <QWidget>

#include <vector>

namespace plimor {

class ChannelRow;
class LayoutContext;
class PlimorContext;

// The sidebar's widget tree, built from the state when first shown: the
// header, the server's search row, the lazily built rows and the foot. It
// rebuilds when its frame changes (the server, the layout, the language);
// any other change hands the rows to the list by key, so a row whose
// content stayed keeps its widget, and waits while a button is held, so
// that the row under the press stays. An unread change only re-reads the
// marks of the rows on screen.
class ChannelSidebarContent : public QWidget {
    Q_OBJECT

public:
    ChannelSidebarContent(PlimorContext &context, bool standalone, QWidget *parent = nullptr);

    bool standalone() const { return _standalone; }
    // Below 900 logical pixels of window width.
    bool narrow() const { return _narrow; }
    LazyRows *rows() const { return _rows; }
    const CollapsedCategories &collapsed() const { return _collapsed; }
    // Whole builds so far, for checks that an unread change costs none.
    int builds() const { return _builds; }

    void rebuild();
    // Re-reads the unread, mention and occupancy marks of the channel rows
    // that exist now; rows built later read them then.
    void refreshMarks();
    // Folds or unfolds a category of the open server.
    void toggleCategory(const QString &categoryId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildHeader(QWidget *holder);
    QWidget *buildSearchRow();
    // What the header and the foot show: a change of it rebuilds the whole.
    size_t frame() const;
    void follow();
    void updateRows();
    std::vector<LazyRows::KeyedRow> rowBuilders();
    void directMessageRows(std::vector<LazyRows::KeyedRow> &rows);
    void guildRows(std::vector<LazyRows::KeyedRow> &rows);
    QWidget *channelRow(const Channel &channel, bool suggestion);
    QWidget *categoryHeader(const Channel &category);
    void openChannel(const Channel &channel, QWidget *row);
    void openHomePage(const QString &key, QWidget *row);
    void followWindow();

    PlimorContext &_context;
    bool _standalone;
    bool _narrow = false;
    int _builds = 0;
    size_t _frame = 0;
    bool _followWaits = false;
    CollapsedCategories _collapsed;
    // Voice channels whose member list the user expanded.
    QSet<QString> _expandedRosters;
    LazyRows *_rows = nullptr;
    std::vector<QPointer<ChannelRow>> _channelRows;
    QPointer<LayoutContext> _layout;
};

// The column between the server rail and the page: the direct-message
// sidebar with no server open, the server's channels otherwise. The desktop
// shell makes it with `standalone` off and puts the voice panel and the
// footer's room under it itself; the phone panels make it with `standalone`
// on.
class ChannelSidebar : public QWidget {
    Q_OBJECT

public:
    static constexpr int preferredWidth = 248;

    ChannelSidebar(PlimorContext &context, bool standalone, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {preferredWidth, 480}; }

    bool standalone() const { return _content->standalone(); }
    ChannelSidebarContent *content() const { return _content; }

private:
    ChannelSidebarContent *_content;
    QPropertyNotifier _unreadWatch;
};

} // namespace plimor
