/*
 * Puts short messages over a window: a stack of cards at the top centre where desktopPopovers()
 * says so, otherwise one bar at the bottom. showPToast makes that choice and hands card messages
 * to the window's PToasts, which holds the list of shared Toast objects and emits toastsChanged
 * after replacing it. ToastStack answers the signal by matching its ToastCard children to the
 * list, deleting, creating and reordering them. Each card runs its own timer and, like its
 * buttons, ends by calling dismiss(), which publishes a shorter list. SnackBar stands outside this
 * cycle: it times, places and deletes itself, and is found again by its object name.
 */
#include "ui/kit/controls/p_toasts.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/overlay_host.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAccessible>
#include <QEvent>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace plimor {

namespace {

constexpr char32_t checkGlyph = 59659;
constexpr char32_t infoGlyph = 59689;
constexpr char32_t crossGlyph = 59737;
// Gap between a message and the window's edges, shared by the cards and the snack bar.
constexpr int edgeInset = 16;
constexpr int cardSpacing = 8;
constexpr int cardMaxWidth = 420;
// A snack bar without an action stays as long as the usual desktop toast.
constexpr Milliseconds snackLife{4000};
constexpr int messageLines = 3;
constexpr qreal cardRadius = 12;

// An unset property reads as 0 and a negative one is raised to 0, so a window without a bar of its
// own needs no setup.
int safeAreaTop(const QWidget *window)
{
    return std::max(0, window->property(safeAreaTopProperty).toInt());
}
// Both the height a card drops through as it enters and the stack's top margin. The margin has to
// be at least this large, or the stack's edge would clip the raised first card.
constexpr int slide = 8;
// Room around the cards for their shadow, which the stack paints.
constexpr int shadowRoom = 14;

// The message: plain text wrapped onto at most three lines, the third ending
// in an ellipsis when more would follow.
class ClampedLabel : public QLabel {
public:
    // The size policy flag and hasHeightForWidth() make the layouts ask for a height at the width
    // they give, which is how a wrapped message makes its card taller.
    ClampedLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return qCeil(lines(width).height); }
    // Asks for the whole message on one line, up to the card's maximum width. The extra pixel
    // keeps rounding from wrapping a text that just fits: an advance of 180.3 gives 182, while one
    // of 900 gives 420 and the height of the wrapped lines.
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        const int width = std::min(qCeil(metrics.horizontalAdvance(text())) + 1, cardMaxWidth);
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {40, heightForWidth(40)}; }

    // The lines as shown at `width`; the last one carries the ellipsis when cut.
    QStringList shownLines(int width) const { return lines(width).texts; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        // The same computation that answers heightForWidth(), so the lines painted are the lines
        // the height was reserved for.
        const Lines shown = lines(width());
        // Centred beside the icon and the buttons when the row is taller.
        qreal y = std::max(0.0, (height() - shown.height) / 2);
        for (qsizetype i = 0; i < shown.texts.size(); ++i) {
            painter.drawText(QRectF(0, y, width(), shown.steps.at(i)), Qt::AlignLeft | Qt::AlignTop, shown.texts.at(i));
            y += shown.steps.at(i);
        }
    }

private:
    struct Lines {
        QStringList texts;
        // How far each line reaches down to the next.
        QList<qreal> steps;
        qreal height = 0;
    };

    // Breaks the text at `width` and measures it, afresh on each call. A text that would wrap onto
    // five lines stores lines one and two as broken; at the third, two texts are already held, so
    // everything from there on is joined, elided and stored as the last line. texts and steps stay
    // equally long, since each pass that adds a step also adds a text.
    Lines lines(int width) const
    {
        Lines result;
        const QFontMetricsF metrics(font());
        QTextLayout layout(text(), font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            // A line in a fallback font (Japanese) stands taller than the
            // label's own font says.
            const qreal step = std::max(metrics.lineSpacing(), line.ascent() + line.descent() + metrics.leading());
            result.steps.append(step);
            result.height += step;
            if (result.texts.size() == messageLines - 1) {
                // The last shown line takes the rest of the text, cut to fit.
                const QString rest = text().mid(line.textStart()).simplified();
                // simplified() turns line breaks in the remainder into spaces, so it can be drawn
                // as one line. A remainder that fits comes back without an ellipsis.
                result.texts.append(metrics.elidedText(rest, Qt::ElideRight, std::max(1, width)));
                break;
            }
            result.texts.append(text().mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        return result;
    }
};

// The card's entrance: drawn faded and raised by up to eight pixels above
// its place, without moving the card itself.
class EntranceEffect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;

    // Goes from 0 (invisible and fully raised) to 1 (opaque and in place). update() is needed
    // because the effect does not redraw by itself when the value changes.
    void setProgress(qreal t)
    {
        _t = t;
        update();
    }
    // The raised picture reaches above the card's own rectangle, so the area grows upwards by the
    // full slide; without this the part above would not be repainted properly.
    QRectF boundingRectFor(const QRectF &rect) const override { return rect.adjusted(0, -slide, 0, 0); }

protected:
    void draw(QPainter *painter) override
    {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        painter->save();
        painter->setOpacity(_t);
        // At t = 0.25 the picture stands 6 pixels above its place at a quarter of its opacity; at
        // t = 1 the offset is 0.
        painter->drawPixmap(offset + QPointF(0, (1 - _t) * -slide), pixmap);
        painter->restore();
    }

private:
    qreal _t = 0;
};

// One card for one Toast, which it shares with PToasts and compares by pointer. The card never
// removes itself: the timer, the action and the close button all go through dismiss(), and the
// stack then deletes the card.
class ToastCard : public QWidget {
public:
    ToastCard(PToasts &stack, PlimorContext &context, ToastPointer toast, QWidget *parent)
        : QWidget(parent),
          _stack(stack),
          _context(context),
          _toast(std::move(toast))
    {
        setObjectName(QStringLiteral("plimor-toast"));
        setMaximumWidth(cardMaxWidth);
        setMinimumHeight(40);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 4, 8);
        row->setSpacing(8);
        const ColorScheme &colors = context.colors();
        const PlimorTheme &theme = context.theme();
        // "Not available yet" and other failures must not read as done.
        auto *icon = new PAdaptiveIcon(context, PGlyph::line(_toast->error ? infoGlyph : checkGlyph), 16,
                                       _toast->error ? colors.error : colors.secondary, QString(), this);
        icon->setObjectName(QStringLiteral("plimor-toast-icon"));
        row->addWidget(icon, 0, Qt::AlignVCenter);
        _message = new ClampedLabel(_toast->message, this);
        _message->setObjectName(QStringLiteral("plimor-toast-message"));
        const PTextStyle messageStyle = theme.text.bodyMedium.withSize(13);
        _message->setFont(context.font(messageStyle));
        QPalette palette = _message->palette();
        palette.setColor(QPalette::WindowText, colors.onSurface);
        _message->setPalette(palette);
        _message->setAccessibleName(_toast->message);
        row->addWidget(_message, 1);
        _badge = new QLabel(this);
        _badge->setObjectName(QStringLiteral("plimor-toast-count"));
        _badge->setFont(context.font(theme.text.labelSmall.withSize(11).withWeight(700)));
        _badge->setContentsMargins(6, 1, 6, 1);
        _badge->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 10px; color: %2")
                .arg(context.surfaces().accentContainer.name(QColor::HexArgb), colors.onSurface.name(QColor::HexArgb)));
        row->addWidget(_badge, 0, Qt::AlignVCenter);
        // Both parts are required: a label without a callback, or a callback without a label,
        // gives no button.
        if (_toast->actionLabel && _toast->onAction) {
            // The label arrives translated; the button looks a key up and
            // gives an unknown one back as it is.
            auto *action = new PTextButton(
                context, *_toast->actionLabel,
                [this] {
                    // The callback is copied to a local first because dismiss() makes the stack
                    // delete this card, and with it the button and this lambda's captures. Nothing
                    // of the card may be used after that call.
                    const auto run = _toast->onAction;
                    _stack.dismiss(_toast);
                    run();
                },
                this);
            action->setObjectName(QStringLiteral("plimor-toast-action"));
            row->addWidget(action);
        }
        auto *close = new PIcon(
            context, PGlyph::lineOnly(crossGlyph), QStringLiteral("close"), [this] { _stack.dismiss(_toast); }, false,
            std::nullopt, 15, this);
        close->setObjectName(QStringLiteral("plimor-toast-close"));
        row->addWidget(close);
        refresh();
        // Without animations no effect is set, so entering() is false from the start and the stack
        // paints the shadow at once.
        if (!context.animationsDisabled()) {
            auto *effect = new EntranceEffect(this);
            setGraphicsEffect(effect);
            auto *entrance = new QVariantAnimation(this);
            entrance->setDuration(int(PMotion::of(context, Milliseconds(120)).count()));
            entrance->setStartValue(0.0);
            entrance->setEndValue(1.0);
            context.followTickers(entrance);
            connect(entrance, &QVariantAnimation::valueChanged, effect,
                    [effect](const QVariant &value) { effect->setProgress(value.toReal()); });
            // Removing the effect deletes it and turns entering() false. The parent is then
            // repainted because it draws the shadow, which it left out during the entrance.
            connect(entrance, &QVariantAnimation::finished, this, [this] {
                setGraphicsEffect(nullptr);
                if (parentWidget())
                    parentWidget()->update();
            });
            entrance->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }

    const ToastPointer &toast() const { return _toast; }
    // The presence of the effect is the only record that the entrance is running, so setting
    // another effect on the card would also suppress its shadow.
    bool entering() const { return graphicsEffect() != nullptr; }

    // Shows the current count and, when it changed, starts the life anew.
    void refresh()
    {
        _badge->setVisible(_toast->count > 1);
        _badge->setText(QStringLiteral("×%1").arg(_toast->count));
        // The stack calls refresh() on each card whenever the list changes. Returning here when
        // the count is the same keeps the other cards' remaining time; going from 1 to 2 passes on
        // and schedules a full life again.
        if (_toast->count == _scheduledCount)
            return;
        _scheduledCount = _toast->count;
        const Milliseconds life = _toast->onAction ? PToasts::actionLife : PToasts::plainLife;
        // The callback holds the toast and the stack rather than the card, since the card is
        // deleted in the course of dismiss().
        _timer = Clock::instance().schedule(life, [stack = &_stack, toast = _toast] { stack->dismiss(toast); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Half a pixel inwards puts the 1-pixel outline on the middle of the edge pixels: on a
        // card 300 wide it runs from 0.5 to 299.5 and is neither blurred nor cut off.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
        painter.fillPath(path, _context.surfaces().raised);
        painter.setPen(QPen(_toast->error ? _context.colors().error : _context.surfaces().outlineVariant, 1));
        painter.drawPath(path);
    }

private:
    PToasts &_stack;
    PlimorContext &_context;
    ToastPointer _toast;
    ClampedLabel *_message;
    QLabel *_badge;
    // Count for which the timer was last set. It starts at 0 while a toast's count starts at 1, so
    // the refresh() in the constructor sets the first timer.
    int _scheduledCount = 0;
    TimerHandle _timer;
};

// The layer holding the cards, at the top centre of the window; it is only
// as large as its cards, so the page stays clickable around it.
class ToastStack : public QWidget {
public:
    // The first toast is published before this layer exists, so the signal for it has been missed;
    // the rebuild() at the end picks up the list as it stands.
    ToastStack(PToasts &stack, PlimorContext &context, QWidget *window)
        : QWidget(window),
          _stack(stack),
          _context(context)
    {
        setObjectName(QStringLiteral("plimor-toast-stack"));
        setAttribute(Qt::WA_NoSystemBackground);
        _column = new QVBoxLayout(this);
        // Room for the shadows at the sides and below, and for the entrance slide above. place()
        // takes these margins into account, so change them together.
        _column->setContentsMargins(shadowRoom, slide, shadowRoom, shadowRoom);
        _column->setSpacing(cardSpacing);
        window->installEventFilter(this);
        connect(&stack, &PToasts::toastsChanged, this, [this] { rebuild(); });
        // Above the page and every page added later, beside the window's
        // overlay rather than in it: the overlay lets every press through.
        OverlayHost::of(window)->addInteractiveLayer(this);
        rebuild();
    }

    // ToastCard has no Q_OBJECT, so the search matches any direct child that is a QWidget and
    // casts it. The stack must therefore have no direct child widgets other than cards.
    QList<ToastCard *> cards() const { return findChildren<ToastCard *>(QString(), Qt::FindDirectChildrenOnly); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            place();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A card still entering is drawn away from its geometry, so a shadow there would not line
        // up with it.
        for (ToastCard *card : cards())
            if (card->isVisible() && !card->entering())
                paintElevation(painter, QRectF(card->geometry()), cardRadius);
    }

private:
    // Cards are matched to their toast objects so that a card that stays
    // keeps its timer.
    void rebuild()
    {
        QList<ToastCard *> existing = cards();
        // Deleted at once rather than later, so that the cards() calls below no longer find them
        // and the column has dropped them before it is measured. The loop runs over a list taken
        // beforehand, as deleting changes the children.
        for (ToastCard *card : existing) {
            if (!_stack.toasts().contains(card->toast()))
                delete card;
        }
        int index = 0;
        for (const ToastPointer &toast : _stack.toasts()) {
            ToastCard *card = nullptr;
            for (ToastCard *candidate : cards())
                if (candidate->toast() == toast)
                    card = candidate;
            if (!card) {
                card = new ToastCard(_stack, _context, toast, this);
                // Announced only when a card is created; a repeat that merely raises the count
                // sends no alert from here.
                if (QAccessible::isActive()) {
                    QAccessibleEvent announce(card, QAccessible::Alert);
                    QAccessible::updateAccessibility(&announce);
                }
            }
            // Each card is taken out and put back at its toast's index. This is what moves a
            // repeated message to the bottom, and it does nothing to a new card, which is not in
            // the column yet.
            _column->removeWidget(card);
            _column->insertWidget(index++, card, 0, Qt::AlignHCenter);
            card->refresh();
            // A child added to a parent that is already visible stays hidden until it is shown.
            card->show();
        }
        place();
    }

    // Sizes the layer to its cards plus the shadow room. In a window 1000 wide it is 420 + 28 =
    // 448 wide at x = 276; in one 400 wide it is 368 + 28 = 396 at x = 2, which leaves the card
    // area 16 from the edge.
    void place()
    {
        const QWidget *window = parentWidget();
        const int available = window->width() - 2 * edgeInset;
        const int width = std::min(available, cardMaxWidth) + 2 * shadowRoom;
        // An empty column has no height for a width and answers with a negative number, in which
        // case the size hint is used.
        const int height = _column->heightForWidth(width) > 0 ? _column->heightForWidth(width) : sizeHint().height();
        // Below the window's own bar, which is the top of its safe area.
        const int top = edgeInset + safeAreaTop(window) - slide;
        setGeometry((window->width() - width) / 2, top, width, height);
        update();
    }

    PToasts &_stack;
    PlimorContext &_context;
    QVBoxLayout *_column;
};

// The narrow window's message: one bar floating at the bottom; a new text
// replaces the shown one at once, the same text again does nothing.
class SnackBar : public QWidget {
public:
    SnackBar(PlimorContext &context, QWidget *window, const QString &message, std::optional<QString> actionLabel,
             std::function<void()> onAction)
        : QWidget(window),
          _context(context),
          _message(message)
    {
        setObjectName(QStringLiteral("plimor-snack-bar"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 8, 10);
        auto *text = new ClampedLabel(message, this);
        text->setFont(context.font(context.theme().text.bodyMedium));
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, context.colors().onSurface);
        text->setPalette(palette);
        row->addWidget(text, 1);
        if (actionLabel && onAction) {
            auto *action = new PTextButton(
                context, *actionLabel,
                [this, onAction] {
                    // Deletion waits for the event loop, so the button and this lambda still exist
                    // while onAction runs.
                    deleteLater();
                    onAction();
                },
                this);
            row->addWidget(action);
        } else {
            // With an action the bar waits for the user.
            _timer = Clock::instance().schedule(snackLife, [this] { deleteLater(); });
        }
        window->installEventFilter(this);
        OverlayHost::of(window)->addInteractiveLayer(this);
        place();
    }

    const QString &message() const { return _message; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            place();
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(path, _context.surfaces().raised);
    }

private:
    // Keeps the bar edgeInset from the left, right and bottom. In a window of 360 by 640 it is 328
    // wide, and a message needing less than 48 in height gives y = 640 - 16 - 48 = 576.
    void place()
    {
        const QWidget *window = parentWidget();
        const int width = std::max(0, window->width() - 2 * edgeInset);
        const int height = std::max(48, layout()->heightForWidth(width));
        setGeometry(edgeInset, window->height() - edgeInset - height, width, height);
    }

    PlimorContext &_context;
    QString _message;
    TimerHandle _timer;
};

} // namespace

// The window as parent owns the stack, and the object name is the key by which of() finds it
// again.
PToasts::PToasts(QWidget *window, PlimorContext &context) : QObject(window), _window(window), _context(context)
{
    setObjectName(QStringLiteral("plimor-toasts"));
}

// Any widget of a window leads to the same stack, because the search starts from its top-level
// window. `context` counts only on the call that creates the stack.
PToasts *PToasts::of(QWidget *window, PlimorContext &context)
{
    window = window->window();
    if (auto *stack = window->findChild<PToasts *>(QStringLiteral("plimor-toasts"), Qt::FindDirectChildrenOnly))
        return stack;
    return new PToasts(window, context);
}

// Messages are matched by text alone. With A, B, C shown, D pushes out A and leaves B, C, D;
// showing B again gives C, D, B with B's count at 2.
void PToasts::show(const QString &message, std::optional<QString> actionLabel, bool error,
                   std::function<void()> onAction)
{
    QList<ToastPointer> toasts = _toasts;
    const auto found = std::find_if(toasts.begin(), toasts.end(),
                                    [&](const ToastPointer &toast) { return toast->message == message; });
    if (found != toasts.end()) {
        // A repeat keeps the styling and action it was first shown with.
        ToastPointer toast = *found;
        // The shared object is changed in place, so the existing card still matches it by pointer
        // and sees the new count in refresh().
        toast->count += 1;
        toasts.erase(found);
        toasts.append(toast);
    } else {
        auto toast = std::make_shared<Toast>();
        toast->message = message;
        toast->actionLabel = std::move(actionLabel);
        toast->onAction = std::move(onAction);
        toast->error = error;
        toasts.append(toast);
    }
    while (toasts.size() > maxToasts)
        toasts.removeFirst();
    publish(std::move(toasts));
    if (!_entry)
        _entry = new ToastStack(*this, _context, _window);
}

// A toast no longer in the list is harmless: removeAll() finds nothing and the remaining cards are
// kept.
void PToasts::dismiss(const ToastPointer &toast)
{
    QList<ToastPointer> toasts = _toasts;
    toasts.removeAll(toast);
    publish(std::move(toasts));
    if (_toasts.isEmpty() && _entry) {
        // Deleted later because the call may come from a button inside this layer. It is hidden at
        // once so nothing lingers until then, and the pointer is cleared so the next show() builds
        // a new layer.
        _entry->deleteLater();
        _entry->hide();
        _entry = nullptr;
    }
}

void PToasts::publish(QList<ToastPointer> toasts)
{
    // Stored before the signal, since the stack reads toasts() while handling it.
    _toasts = std::move(toasts);
    Q_EMIT toastsChanged();
}

QWidget *currentSnackBar(QWidget *window)
{
    // By name: the bar has no meta-object of its own to be told apart by.
    for (auto *bar :
         window->window()->findChildren<QWidget *>(QStringLiteral("plimor-snack-bar"), Qt::FindDirectChildrenOnly)) {
        // A bar that was replaced is hidden but remains a child until its deferred deletion, so it
        // has to be skipped. A bar in a window that is itself hidden is not reported either.
        if (bar->isVisible())
            return bar;
    }
    return nullptr;
}

void showPToast(QWidget *context, PlimorContext &plimor, const QString &message, std::optional<QString> actionLabel,
                bool error, std::function<void()> onAction)
{
    // Trimmed for the test only; the message is shown with its spaces as given.
    if (!context || message.trimmed().isEmpty())
        return;
    QWidget *window = context->window();
    if (desktopPopovers(context)) {
        PToasts::of(window, plimor)->show(message, std::move(actionLabel), error, std::move(onAction));
        return;
    }
    // The cast relies on the object name: no other direct child widget of the window may be called
    // plimor-snack-bar.
    if (auto *shown = static_cast<SnackBar *>(currentSnackBar(window))) {
        // The shown bar keeps running on its first timer and with its first action.
        if (shown->message() == message)
            return;
        shown->hide();
        shown->deleteLater();
    }
    // Owned by the window through its parent; no pointer is kept, as the bar ends by its timer,
    // its action or a later message.
    new SnackBar(plimor, window, message, std::move(actionLabel), std::move(onAction));
}

} // namespace plimor

#include "moc_p_toasts.cpp"
