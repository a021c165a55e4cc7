/*
 * Shows the small picture of a typing-style item and keeps the room it takes in step with whether
 * it is drawn. A TypingArt asks the current lookup once, in its constructor; the default one hands
 * back a hidden holder and fills it from a background task when the catalogue answers. Showing
 * that holder is the signal: the TypingArt filters its show and hide events, resizes itself and
 * emits drawnChanged. A lookup put in place later therefore affects new views, not those already
 * made.
 */
#include "ui/typing_styles/typing_art.h"

#include "core/async/async.h"
#include "cosmetics/cosmetico_catalogo.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/cosmetics/cosmetico_visual.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// One slot shared by the whole process, made on first use. An empty function in it stands for the
// default lookup.
TypingArtLookup &typingArtLookupSlot()
{
    static TypingArtLookup lookup;
    return lookup;
}

const QString product = u"plimor"_s;

// Draws a card once the catalogue gives it, when it may be drawn; a card
// that is missing, malformed or refused leaves the holder hidden. The
// catalogue is held for the wait, so a state going down meanwhile only
// closes it (the wait then fails, and nothing is drawn).
QCoro::Task<> drawWhenFound(QPointer<QWidget> holder, std::shared_ptr<CosmeticoCatalogo> catalogue, ItemDigitando item,
                            bool animate, PlimorContext *context, Clock *clock)
{
    std::optional<CosmeticoItem> card;
    try {
        card = co_await catalogue->ficha(item.edicao(), item.id());
    } catch (...) {
        co_return;
    }
    // The holder may have been destroyed during the wait, so it is tested before the card, the
    // context or the clock is used.
    if (!holder || !typingArtAllowed(*card))
        co_return;
    // An empty fallback: a picture that cannot be had leaves the box clear.
    const PlimorImage::ErrorBuilder empty = [](PlimorContext &, const QString &) { return new QWidget; };
    auto *visual = new CosmeticoVisual(*context, *card, TypingArt::side, animate, nullptr, empty, holder, *clock);
    holder->layout()->addWidget(visual);
    holder->show();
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

bool typingArtAllowed(const CosmeticoItem &item)
{
    return item.tipo() == CosmeticoTipo::efeito && item.movimento().has_value() &&
           !item.licenca().value(u"licenca"_s).isEmpty() && (!item.exclusivoDe() || *item.exclusivoDe() == product) &&
           (item.produtos().isEmpty() || item.produtos().contains(product));
}

QWidget *catalogueTypingArt(PlimorContext &context, const ItemDigitando &item, bool animate, QWidget *parent)
{
    PlimorState *state = context.app();
    if (!state || !state->services().cosmeticsCatalog)
        return nullptr;
    auto *holder = new QWidget(parent);
    holder->setObjectName(u"typing-art-card"_s);
    auto *box = new QVBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    // Hidden before the task starts: should the catalogue answer without suspending, the task's
    // show() has to come last.
    holder->hide();
    runInBackground(
        drawWhenFound(holder, state->services().cosmeticsCatalog, item, animate, &context, state->services().clock),
        u"typing art"_s);
    return holder;
}

TypingArt::TypingArt(PlimorContext &context, ItemDigitando item, bool animate, QWidget *parent)
    : QWidget(parent),
      _item(std::move(item)),
      _animate(animate)
{
    setObjectName(QStringLiteral("typing-art"));
    const TypingArtLookup &lookup = typingArtLookupSlot();
    _drawing = lookup ? lookup(context, _item, _animate, this) : catalogueTypingArt(context, _item, _animate, this);
    if (_drawing) {
        auto *box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(_drawing);
        _drawing->installEventFilter(this);
    }
    // Sets the first size, since a drawing shown inside the lookup sent its event before the
    // filter was installed.
    applySize();
}

bool TypingArt::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _drawing && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        // The width still tells the former state here. Going from 0 to 22 emits
        // drawnChanged(true); a second show finds 22 and emits nothing.
        const bool was = size().width() > 0;
        applySize();
        if (was != drawn())
            Q_EMIT drawnChanged(drawn());
    }
    return QWidget::eventFilter(watched, event);
}

void TypingArt::applySize()
{
    setFixedSize(drawn() ? QSize(side, side) : QSize(0, 0));
}

QSize TypingArt::sizeHint() const
{
    return drawn() ? QSize(side, side) : QSize(0, 0);
}

TypingArtBuilder typingArtBuilder(PlimorContext &context)
{
    // The builder keeps this pointer, so the context must outlive it.
    PlimorContext *plimor = &context;
    return [plimor](const ItemDigitando &item, bool animate, QWidget *parent) -> QWidget * {
        return new TypingArt(*plimor, item, animate, parent);
    };
}

} // namespace plimor

#include "moc_typing_art.cpp"
