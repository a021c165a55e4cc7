#pragma once

#include "typing_styles/typing_style.h"

#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;

// Makes the view of one item for the module's views: (item, animate, parent).
using TypingArtBuilder = std::function<QWidget *(const ItemDigitando &item, bool animate, QWidget *parent)>;

// Finds and draws the cosmetics-catalogue entry of an item: the drawing, or
// null when the entry is missing, malformed or not allowed for this product.
using TypingArtLookup =
    std::function<QWidget *(PlimorContext &context, const ItemDigitando &item, bool animate, QWidget *parent)>;

// The lookup every TypingArt uses. The cosmetics catalogue has no client
// yet, so the default finds nothing; tests put their own in place and put
// the default back with `resetTypingArtLookup`.
void setTypingArtLookup(TypingArtLookup lookup);
void resetTypingArtLookup();

// One item's art, 22 × 22 when its catalogue entry can be drawn; while
// nothing can be drawn it takes no room at all.
class TypingArt : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 22;

    TypingArt(PlimorContext &context, ItemDigitando item, bool animate, QWidget *parent = nullptr);

    const ItemDigitando &item() const { return _item; }
    bool animate() const { return _animate; }
    bool drawn() const { return _drawing != nullptr; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    ItemDigitando _item;
    bool _animate;
    QWidget *_drawing = nullptr;
};

// The builder that the hosts hand to the module's views.
TypingArtBuilder typingArtBuilder(PlimorContext &context);

} // namespace plimor
