/*
 * Turns an item into a fixed-size widget through one process-wide lookup, which is asked once, in
 * the constructor; changing the lookup later leaves existing views as they are.
 */
#include "ui/typing_styles/typing_art.h"

#include <QVBoxLayout>

namespace plimor {

namespace {

TypingArtLookup &typingArtLookupSlot()
{
    static TypingArtLookup lookup;
    return lookup;
}

} // namespace

void setTypingArtLookup(TypingArtLookup lookup)
{
    typingArtLookupSlot() = std::move(lookup);
}

void resetTypingArtLookup()
{
    typingArtLookupSlot() = {};
}

TypingArt::TypingArt(PlimorContext &context, ItemDigitando item, bool animate, QWidget *parent)
    : QWidget(parent),
      _item(std::move(item)),
      _animate(animate)
{
    setObjectName(QStringLiteral("typing-art"));
    // An empty lookup tests false, so the default state leaves the drawing null and the widget at
    // 0 × 0.
    if (const TypingArtLookup &lookup = typingArtLookupSlot())
        _drawing = lookup(context, _item, _animate, this);
    if (_drawing) {
        auto *box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(_drawing);
        setFixedSize(side, side);
    } else {
        setFixedSize(0, 0);
    }
}

QSize TypingArt::sizeHint() const
{
    return _drawing ? QSize(side, side) : QSize(0, 0);
}

TypingArtBuilder typingArtBuilder(PlimorContext &context)
{
    // The builder keeps a pointer to the context, so the context must outlive the builder and its
    // copies.
    PlimorContext *plimor = &context;
    return [plimor](const ItemDigitando &item, bool animate, QWidget *parent) -> QWidget * {
        return new TypingArt(*plimor, item, animate, parent);
    };
}

} // namespace plimor

#include "moc_typing_art.cpp"
