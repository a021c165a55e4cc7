#pragma once

#include "typing_styles/typing_style.h"

#include <QWidget>

#include <functional>

namespace plimor {

class CosmeticoItem;
class PlimorContext;

// Makes the view of one item for the module's views: (item, animate, parent).
using TypingArtBuilder = std::function<QWidget *(const ItemDigitando &item, bool animate, QWidget *parent)>;

// Finds and draws the cosmetics-catalogue entry of an item: the drawing, or
// null when the entry is missing, malformed or not allowed for this product.
// A drawing handed back hidden is one still being looked up: it shows
// itself once it can be drawn, and stays hidden when it cannot.
using TypingArtLookup =
    std::function<QWidget *(PlimorContext &context, const ItemDigitando &item, bool animate, QWidget *parent)>;

// The lookup every TypingArt uses. The default asks the state's cosmetics
// catalogue for the item's card and draws it once it passes
// `typingArtAllowed`; tests put their own in place and put the default back
// with `resetTypingArtLookup`.
void setTypingArtLookup(TypingArtLookup lookup);
void resetTypingArtLookup();
// The default lookup itself.
QWidget *catalogueTypingArt(PlimorContext &context, const ItemDigitando &item, bool animate, QWidget *parent);

// Whether a card may be drawn beside a typing line: an effect that moves,
// with its licence named, not reserved to another product, and offered to
// this one (or to every product).
bool typingArtAllowed(const CosmeticoItem &item);

// One item's art, 22 × 22 when its catalogue entry can be drawn; while
// nothing can be drawn (the lookup still running, or nothing found) it
// takes no room at all.
class TypingArt : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 22;

    TypingArt(PlimorContext &context, ItemDigitando item, bool animate, QWidget *parent = nullptr);

    const ItemDigitando &item() const { return _item; }
    bool animate() const { return _animate; }
    bool drawn() const { return _drawing != nullptr && !_drawing->isHidden(); }
    QWidget *drawing() const { return _drawing; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void drawnChanged(bool drawn);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applySize();

    ItemDigitando _item;
    bool _animate;
    QWidget *_drawing = nullptr;
};

// The builder that the hosts hand to the module's views.
TypingArtBuilder typingArtBuilder(PlimorContext &context);

} // namespace plimor
