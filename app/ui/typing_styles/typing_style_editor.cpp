/*
 * Shows the own-style editor while the session has a typing-style controller, either bare or
 * inside a foldable tile. In both widgets the constructor and a watch on the context lead to
 * rebuild(), which compares what is shown with what the state now holds and replaces children only
 * on a difference. The tile follows just the presence of a controller and leaves a change from one
 * controller to another to the editor inside it. Children taken out are hidden at once and
 * destroyed later by Qt's event loop.
 */
#include "ui/typing_styles/typing_style_editor.h"

#include "state/plimor_state.h"
#include "state/realtime/typing_state.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/typing_styles/editor_digitando.h"
#include "ui/typing_styles/typing_art.h"
#include "ui/typing_styles/typing_language.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t typingStyleTileGlyph = 59691;
constexpr char32_t typingStyleTileOpenGlyph = 59664;
constexpr char32_t typingStyleTileClosedGlyph = 59662;
constexpr qreal typingStyleTileIcon = 20;
constexpr qreal typingStyleTilePad = 12;

// The controller of the session now, and the generation that tells a new
// one made where an old one stood.
std::pair<ControleDigitando *, qint64> typingStyleKey(const PlimorContext &context)
{
    PlimorState *state = context.app();
    if (!state)
        return {nullptr, 0};
    return {state->typing().typingStyle(), state->typing().typingStyleGeneration()};
}

// The tile's header: the typing-style icon, the title and the chevron; a
// press folds or unfolds the tile.
class TypingStyleTileHeader : public PControl {
public:
    TypingStyleTileHeader(PlimorContext &context, Action onPressed, QWidget *parent = nullptr)
        : PControl(context, std::move(onPressed), parent)
    {
        setObjectName(u"typing-style-profile-header"_s);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(typingStyleTitle(context));
    }

    void setOpen(bool open)
    {
        _open = open;
        // Screen readers hear an unfolded tile as checked.
        setCheckable(true);
        setChecked(open);
        update();
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        // Two icons and four paddings take 2 × 20 + 4 × 12 = 88 pixels besides the title. The
        // height is at least 20 + 2 × 12 = 44.
        return {qCeil(metrics.horizontalAdvance(typingStyleTitle(context())) + 2 * typingStyleTileIcon +
                      4 * typingStyleTilePad),
                qCeil(std::max<qreal>(metrics.height(), typingStyleTileIcon) + 2 * typingStyleTilePad)};
    }
    QSize minimumSizeHint() const override
    {
        // Leaves the title out, since painting elides it; the width can shrink to the 88 pixels of
        // icons and padding.
        return {qCeil(2 * typingStyleTileIcon + 4 * typingStyleTilePad), sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &colours = context().colors();
        const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(stateLayer(colours.onSurface, underMouse(), isDown()));
        painter.drawRoundedRect(body, 8, 8);
        const qreal middle = height() / 2.0;
        const QRectF icon(typingStyleTilePad, middle - typingStyleTileIcon / 2, typingStyleTileIcon,
                          typingStyleTileIcon);
        paintGlyph(painter, icon, PGlyph::line(typingStyleTileGlyph), typingStyleTileIcon, colours.primary);
        const QRectF chevron(width() - typingStyleTilePad - typingStyleTileIcon, icon.top(), typingStyleTileIcon,
                             typingStyleTileIcon);
        paintGlyph(painter, chevron, PGlyph::line(_open ? typingStyleTileOpenGlyph : typingStyleTileClosedGlyph),
                   typingStyleTileIcon, colours.onSurfaceVariant);
        painter.setFont(font());
        painter.setPen(colours.onSurface);
        // The title runs between the icon and the chevron with one padding on each side. In a
        // header 300 wide, the icon ends at 32 and the chevron starts at 268, so the text starts
        // at 44 and is 212 wide.
        const QRectF text(icon.right() + typingStyleTilePad, 0, chevron.left() - icon.right() - 2 * typingStyleTilePad,
                          height());
        const QString title =
            QFontMetricsF(font()).elidedText(typingStyleTitle(context()), Qt::ElideRight, text.width());
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, title);
        paintFocusRing(painter, this, body, 8, context());
    }

private:
    QFont font() const { return context().font(context().theme().text.titleMedium); }

    bool _open = false;
};

} // namespace

TypingStyleEditor::TypingStyleEditor(PlimorContext &context, QString name, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _name(std::move(name))
{
    setObjectName(u"typing-style-editor-host"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    // A controller disposed and made anew may take the old one's address:
    // the editor's own view of its controller tells.
    _context.watch(
        this, [this] { return std::tuple(typingStyleKey(_context), _editor && !_editor->controller()); },
        [this] { rebuild(); });
    rebuild();
}

// Makes the editor match the controller of the moment. It may run when nothing has changed, and
// then keeps the editor together with whatever the user has entered in it.
void TypingStyleEditor::rebuild()
{
    const auto [controller, generation] = typingStyleKey(_context);
    Q_UNUSED(generation);
    // The last test matters when both pointers are null: an editor whose controller is gone would
    // otherwise equal "no controller" and stay on screen.
    if (_editor && _editor->controller() == controller && controller)
        return;
    if (_editor) {
        _column->removeWidget(_editor);
        // deleteLater() leaves the widget alive until control returns to the event loop, so it is
        // hidden now. The pointer is cleared by hand because a QPointer turns null only on actual
        // destruction.
        _editor->hide();
        _editor->deleteLater();
        _editor = nullptr;
    }
    if (controller) {
        _editor =
            new EditorDigitando(_context, controller, _name, typingLanguageOf(_context), typingArtBuilder(_context));
        _column->addWidget(_editor);
    }
    updateGeometry();
}

TypingStyleProfileTile::TypingStyleProfileTile(PlimorContext &context, QString name, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _name(std::move(name))
{
    setObjectName(u"typing-style-profile"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(4);
    // Only presence is watched, so replacing one controller with another leaves the header and the
    // fold state alone.
    _context.watch(
        this, [this] { return typingStyleKey(_context).first != nullptr; }, [this] { rebuild(); });
    rebuild();
}

// Keeps the fold state in the tile itself, so it can be set while no header or content exists and
// is applied when they are made.
void TypingStyleProfileTile::setExpanded(bool expanded)
{
    _expanded = expanded;
    if (auto *header = static_cast<TypingStyleTileHeader *>(_header))
        header->setOpen(expanded);
    if (_content)
        _content->setVisible(expanded);
}

void TypingStyleProfileTile::rebuild()
{
    const bool present = typingStyleKey(_context).first != nullptr;
    // The header stands for the whole pair: if it exists exactly when a controller does, there is
    // nothing to do.
    if (present == (_header != nullptr))
        return;
    if (_header) {
        // The content is held by a QPointer and may already be gone, hence the null check in the
        // loop; the header is known to exist here.
        for (QWidget *shown : {_header, static_cast<QWidget *>(_content.data())}) {
            if (!shown)
                continue;
            _column->removeWidget(shown);
            shown->hide();
            shown->deleteLater();
        }
        _header = nullptr;
        _content = nullptr;
    }
    if (present) {
        // The header's action can outlive the tile in principle, so it goes through a guarded
        // pointer rather than a bare this.
        QPointer<TypingStyleProfileTile> self(this);
        _header = new TypingStyleTileHeader(_context, [self] {
            if (self)
                self->setExpanded(!self->_expanded);
        });
        _content = new TypingStyleEditor(_context, _name);
        _content->setContentsMargins(12, 4, 12, 12);
        _column->addWidget(_header);
        _column->addWidget(_content);
        // Applies the stored state to the new widgets: folded at first, or as the user left it if
        // the controller went away and came back.
        setExpanded(_expanded);
    }
    updateGeometry();
}

} // namespace plimor

#include "moc_typing_style_editor.cpp"
