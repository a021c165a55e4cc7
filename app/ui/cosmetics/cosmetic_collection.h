#pragma once

#include "core/async/async.h"
#include "cosmetics/cosmetico_catalogo.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;

namespace plimor {

namespace detail {
class CollectionGrid;
}

class ChoiceBox;
class ChoiceChip;
class CosmeticoVisual;
class PIcon;
class PlimorContext;

// The picture of a catalogue item as the collection shows it: still on the
// cards, moving in the item's dialog unless the user turned motion off; a
// frame or an effect sits over a placeholder avatar, and a picture that
// cannot be shown leaves a muted image mark.
CosmeticoVisual *cosmeticPicture(PlimorContext &context, const CosmeticoItem &item, qreal size, bool animate = false);

// The store's browser of the maker's cosmetics catalogue: type chips, a
// rarity filter, a grid of item cards a page at a time and a pager. A card
// opens the item's dialog with its actions. The section reads the feed
// through a catalogue client of its own, closed with it; only the newest
// page asked for reaches the screen.
class CosmeticCollection : public QWidget {
    Q_OBJECT

public:
    // What the page area shows.
    enum class PageState { pending, failed, ready };

    explicit CosmeticCollection(PlimorContext &context, QWidget *parent = nullptr);
    ~CosmeticCollection() override;

    // The columns of the item grid at `width` for a text scale `scale`.
    static int gridColumns(int width, qreal scale);
    // The width of the dialog's picture in a window `windowWidth` wide.
    static int dialogPictureWidth(int windowWidth);

    std::optional<CosmeticoTipo> type() const { return _type; }
    std::optional<CosmeticoRaridade> rarity() const { return _rarity; }
    int pageNumber() const { return _pageNumber; }
    PageState pageState() const { return _pageState; }
    // The page on screen, once one has arrived.
    const std::optional<CosmeticoPagina> &page() const { return _page; }
    // The grid of the page on screen, its cards in page order and the
    // columns it lays them in.
    QWidget *grid() const;
    QList<QWidget *> cards() const;
    int columns() const;

    // What the chips, the drop-down, the pager and "retry" do.
    void selectType(std::optional<CosmeticoTipo> type);
    void selectRarity(std::optional<CosmeticoRaridade> rarity);
    void goTo(int page);
    void retry();
    // Opens the item's dialog; completes once it is closed.
    QCoro::Task<> preview(CosmeticoItem item);

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::shared_ptr<CosmeticoCatalogo> catalog();
    // Asks for the page the filters and number now name; a reply for any
    // earlier ask is dropped.
    void load();
    QCoro::Task<> fetch(int generation, std::optional<CosmeticoTipo> type, std::optional<CosmeticoRaridade> rarity,
                        int number);
    void showPage();
    void scrollToTop();
    QWidget *card(const CosmeticoItem &item);

    PlimorContext &_context;
    std::shared_ptr<CosmeticoCatalogo> _catalog;
    std::optional<Completion<CosmeticoEdicao>> _edition;
    std::optional<CosmeticoTipo> _type = CosmeticoTipo::moldura;
    std::optional<CosmeticoRaridade> _rarity;
    int _pageNumber = 1;
    int _generation = 0;
    PageState _pageState = PageState::pending;
    std::optional<CosmeticoPagina> _page;

    QList<std::pair<std::optional<CosmeticoTipo>, ChoiceChip *>> _chips;
    ChoiceBox *_rarityBox = nullptr;
    QProgressBar *_progress = nullptr;
    QWidget *_unavailable = nullptr;
    QLabel *_noResults = nullptr;
    detail::CollectionGrid *_grid = nullptr;
    QWidget *_pager = nullptr;
    PIcon *_back = nullptr;
    PIcon *_next = nullptr;
    QLabel *_pageLabel = nullptr;
    QPointer<QWidget> _pagerFocus;
};

} // namespace plimor
