#pragma once

#include "core/json/json.h"
#include "ui/discovery/discovery_page_state.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace plimor {

class LazyRows;
class PlimorContext;
class ShownForm;

// The page of the key "explore": the public servers by section and
// category, searchable, as a grid of cards or a compact list that pages on
// as it is scrolled, the user's own servers, and the live directory. On the
// desktop a section bar heads it; on phones a drag past the top reloads it.
class DiscoveryPage : public QWidget {
    Q_OBJECT

public:
    // The list pages on once less than this is left below the view.
    static constexpr int scrollTrigger = 400;
    static constexpr int sideInset = 16;
    static constexpr int cardGap = 12;
    static constexpr int searchWidth = 220;
    // A drag this far down past the top reloads, in the phone layout.
    static constexpr int pullDistance = 72;

    // Columns of the grid for a window this wide.
    static int columnsFor(int windowWidth);

    explicit DiscoveryPage(PlimorContext &context, QWidget *parent = nullptr);
    ~DiscoveryPage() override;

    DiscoveryPageState &pageState() { return *_state; }
    const DiscoveryPageState &pageState() const { return *_state; }
    int columns() const;

    QCoro::Task<> load(bool more = false);
    // Builds the search field around the page's one editor, so that what
    // was typed survives a change of layout.
    QWidget *searchField();
    // Opens a card: one of the user's own servers in "mine" opens at once,
    // any other shows its preview at the card.
    void preview(JsonMap server, QRectF anchor);
    void setCompact(bool compact);
    void routeChanged();
    void chooseSection(const QString &section);
    void chooseCategory(const QString &category);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Chrome {
        bool desktop = false;
        bool live = false;
        QString section;
        QString category;
        bool compact = false;
        qint64 language = 0;
        bool operator==(const Chrome &) const = default;
    };

    Chrome chrome() const;
    void rebuild();
    void buildChrome();
    QWidget *headerBlock(bool desktop);
    QWidget *sectionChips();
    QWidget *categoryChips();
    void showResults();
    void showEnd();
    void jumpToTop();
    void checkScroll();
    int cardWidth() const;
    void runLoad(bool more);

    PlimorContext &_context;
    std::unique_ptr<DiscoveryPageState> _state;
    bool _active = false;
    ShownForm *_form = nullptr;
    std::optional<Chrome> _shown;
    int _shownCardHeight = 0;
    int _shownColumns = 0;
    quint64 _rowEpoch = 0;
    std::optional<int> _pullFrom;

    QLineEdit *_search = nullptr;
    QVBoxLayout *_outer = nullptr;
    QWidget *_bar = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_content = nullptr;
    QVBoxLayout *_column = nullptr;
    QWidget *_header = nullptr;
    QWidget *_listTop = nullptr;
    LazyRows *_rows = nullptr;
    QLabel *_empty = nullptr;
    QWidget *_end = nullptr;
    QWidget *_spotlight = nullptr;
    QWidget *_footer = nullptr;
    QWidget *_live = nullptr;
};

} // namespace plimor
