/*
 * Lets the user pick one emoji as text, from a fixed set and from the open guild's own.
 * emojiPicker() opens an EmojiGrid in an anchored popover or a dialog and waits for it. A click
 * hands its text to the grid's callback, which finds the popover or dialog around the grid and
 * closes it with that text; this result resumes emojiPicker(). The fixed buttons are there at
 * once, while the guild's are loaded separately into the same grid. EmojiGrid can also stand
 * alone, as what a choice does is up to the callback it is given.
 */
#include "ui/chat/emoji_picker.h"

#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/p_menu_colors.h"
#include "ui/kit/theme/plimor_context.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr qreal fixedEmojiSize = 23;
constexpr qreal customEmojiSize = 14;
constexpr int emojiPopoverWidth = 360;
constexpr int emojiDialogWidth = 330;
constexpr int emojiGap = 4;

// Closes whichever picker holds `grid` with the chosen text.
void closeEmojiPicker(QWidget *grid, const QString &text)
{
    // A popover is looked for first; otherwise the climb through the parents ends at the nearest
    // dialog. With neither around the grid, the choice has no effect.
    if (AnchoredMenuRoute *route = AnchoredMenuRoute::of(grid))
        route->close(text);
    else
        for (QWidget *at = grid; at; at = at->parentWidget())
            if (auto *dialog = qobject_cast<DialogRoute *>(at)) {
                dialog->close(text);
                return;
            }
}

// A grid whose choice closes the picker that holds it with the chosen text.
QWidget *selfClosingEmojiGrid(PlimorContext &context)
{
    // The grid takes its callback in the constructor, before its own address is known. The shared
    // slot is filled right after, and its guarded pointer turns null when the grid is destroyed.
    auto holder = std::make_shared<QPointer<QWidget>>();
    auto *grid = new EmojiGrid(context, [holder](const QString &text) {
        if (*holder)
            closeEmojiPicker(*holder, text);
    });
    *holder = grid;
    return grid;
}

QWidget *customEmojiRun(PlimorContext &context, const JsonList &records,
                        const std::function<void(const QString &)> &onChoice)
{
    auto *run = new QWidget;
    run->setObjectName(u"emoji-custom"_s);
    auto *wrap = new WrapLayout(emojiGap, emojiGap, WrapLayout::Lines::packed, run);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (const Json &entry : records) {
        const JsonMap emoji = object(entry);
        const QString name = string(emoji[u"name"]);
        const QString id = string(emoji[u"id"]);
        // Both parts are needed to write the emoji into a text, so a record lacking either gets no
        // button.
        if (name.isEmpty() || id.isEmpty())
            continue;
        auto *button = new EmojiButton(context, u":"_s + name + u":"_s, customEmojiSize, run);
        button->setObjectName(u"emoji-custom-"_s + id);
        // The button shows the short form but hands on the full one: name wave with id 42 reads
        // ":wave:" and yields "<:wave:42>".
        const QString text = u"<:"_s + name + u":"_s + id + u">"_s;
        QObject::connect(button, &QAbstractButton::clicked, button, [onChoice, text] { onChoice(text); });
        wrap->addWidget(button);
    }
    return run;
}

} // namespace

const QStringList &fixedEmoji()
{
    static const QStringList emoji{u"✨"_s,
                                   u"💛"_s,
                                   u"👋"_s,
                                   u"🔥"_s,
                                   u"🌿"_s,
                                   u"🎮"_s,
                                   u"🌟"_s,
                                   u"🙌"_s,
                                   u"😂"_s,
                                   u"👍"_s,
                                   u"🎉"_s,
                                   u"👀"_s,
                                   u"💪"_s,
                                   u"🤝"_s,
                                   u"🚀"_s,
                                   u"💫"_s,
                                   u"🦋"_s,
                                   u"🌙"_s,
                                   u"\u2600\uFE0F"_s,
                                   u"🍀"_s};
    return emoji;
}

EmojiButton::EmojiButton(PlimorContext &context, QString text, qreal pixelSize, QWidget *parent)
    : QAbstractButton(parent),
      _context(context),
      _pixelSize(pixelSize)
{
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QFont EmojiButton::textFont() const
{
    return _context.font(_context.theme().text.bodyMedium.withSize(_pixelSize));
}

QSize EmojiButton::sizeHint() const
{
    const QFontMetricsF metrics(textFont());
    const qreal side = std::ceil(metrics.height()) + 10;
    // At least square, wider for long names. With a text height of 17.2 the side is 18 + 10 = 28;
    // an advance of 12 needs 24 and gives 28 by 28, an advance of 30.5 needs 31 + 12 = 43 and
    // gives 43 by 28.
    return QSize(std::max(qCeil(side), qCeil(metrics.horizontalAdvance(text())) + 12), qCeil(side));
}

void EmojiButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus gets the same highlight as the pointer, since nothing else in this painting
    // marks the focused button.
    if (_hovered || hasFocus() || isDown()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, PMenuColors::of(_context).highlight);
    }
    painter.setFont(textFont());
    painter.setPen(_context.colors().onSurface);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void EmojiButton::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void EmojiButton::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

EmojiGrid::EmojiGrid(PlimorContext &context, std::function<void(const QString &)> onChoice, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"emoji-grid"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *fixed = new QWidget(this);
    fixed->setObjectName(u"emoji-fixed"_s);
    auto *wrap = new WrapLayout(emojiGap, emojiGap, WrapLayout::Lines::packed, fixed);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (const QString &emoji : fixedEmoji()) {
        auto *button = new EmojiButton(context, emoji, fixedEmojiSize, fixed);
        connect(button, &QAbstractButton::clicked, button, [onChoice, emoji] { onChoice(emoji); });
        wrap->addWidget(button);
    }
    column->addWidget(fixed);
    PlimorState *state = context.app();
    const std::optional<Guild> guild = state ? state->navigation().guild() : std::nullopt;
    // Outside a guild the grid ends with the fixed set and sends no request.
    if (!guild)
        return;
    const QString path = apiPathOf(u"guilds"_s, guild->id(), u"emojis"_s);
    PlimorContext *plimor = &context;
    // The captures live in the lambda object and not in the coroutine's frame, and some are still
    // read after the wait, so the loader has to outlive the request it waits for.
    const AsyncContent::Loader load = [state, path, plimor, onChoice]() -> QCoro::Task<AsyncContent::Loaded> {
        const Json reply = co_await state->services().rest().request(HttpMethod::Get, path);
        const JsonList records = reply.isList() ? reply.toList() : JsonList();
        AsyncContent::Loaded loaded;
        // The records are copied into the builder, so it can make the widgets after this coroutine
        // has ended.
        loaded.build = [plimor, records, onChoice] { return customEmojiRun(*plimor, records, onChoice); };
        co_return loaded;
    };
    auto *custom = new AsyncContent(context, load, false, false, this);
    custom->setObjectName(u"emoji-custom-loader"_s);
    column->addWidget(custom);
}

QCoro::Task<std::optional<QString>> emojiPicker(QPointer<QWidget> from, PlimorContext *context,
                                                std::optional<QRect> anchor)
{
    if (!from || !context)
        co_return std::nullopt;
    QVariant chosen;
    if (desktopPopovers(from)) {
        const MenuBuilder builder = [context]() -> QWidget * {
            auto *panel = new PMenuPanel(*context, {selfClosingEmojiGrid(*context)}, emojiPopoverWidth);
            panel->setObjectName(u"emoji-popover"_s);
            return panel;
        };
        AnchoredMenuOptions options;
        options.placement = PMenuPlacement::above;
        options.alignEnd = true;
        // A caller's rectangle wins over that of the widget; only the popover uses it, the dialog
        // ignores it.
        const QRectF where = anchor ? QRectF(*anchor) : anchorRectOf(from);
        chosen = co_await showAnchoredMenu(where, builder, from, context, options);
    } else {
        const DialogBuilder builder = [context](DialogRoute &) {
            QWidget *grid = selfClosingEmojiGrid(*context);
            // The wrapping rows need a set width to break at; the popover gets its width through
            // the panel.
            grid->setFixedWidth(emojiDialogWidth);
            return alertDialog(*context, context->t(u"reaction"_s), grid, {});
        };
        chosen = co_await plimorDialog(from, context, builder);
    }
    // Closing without a choice and an empty text both come back as no emoji.
    if (!chosen.isValid() || chosen.toString().isEmpty())
        co_return std::nullopt;
    std::optional<QString> emoji = chosen.toString();
    co_return emoji;
}

} // namespace plimor

#include "moc_emoji_picker.cpp"
