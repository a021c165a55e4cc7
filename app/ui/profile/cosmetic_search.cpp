/*
 * Puts a search mark, a text field and a clear button in one row and reports edits to the host
 * through one callback. Typing arrives in edited() and a press of the button in clear(); both pass
 * the new text on and leave the button hidden once the text is empty. The host's query comes back
 * through setQuery(), which compares it with the host's previous query so that a rebuild leaves
 * typed text alone.
 */
#include "ui/profile/cosmetic_search.h"

#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t cosmeticSearchGlyph = 59719;
constexpr char32_t cosmeticClearGlyph = 59737;
constexpr qreal clearGlyphSize = 18;

// The clear button: its tip is a composed text, not a key, so it says it
// itself instead of through the icon button's key.
class SearchClear : public PControl {
public:
    SearchClear(PlimorContext &context, const QString &tip, Action onPressed)
        : PControl(context, std::move(onPressed), nullptr)
    {
        setObjectName(u"cosmetic-search-clear"_s);
        setAccessibleName(tip);
        plainToolTip(this, tip);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(context().colors().surfaceContainerHighest);
            painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        }
        paintGlyph(painter, QRectF(rect()), PGlyph::line(cosmeticClearGlyph), clearGlyphSize,
                   context().colors().onSurfaceVariant);
    }
};

} // namespace

CosmeticSearch::CosmeticSearch(PlimorContext &context, QString label, QString clearTooltip, QString query,
                               std::function<void(const QString &)> onChanged, QWidget *parent)
    : QWidget(parent),
      _onChanged(std::move(onChanged)),
      _query(query)
{
    setObjectName(u"cosmetic-search"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new GlyphView(PGlyph::line(cosmeticSearchGlyph), 20, context.colors().onSurfaceVariant), 0,
                   Qt::AlignVCenter);
    // Both callbacks hold a guarded pointer, so a call that comes after this widget is gone does
    // nothing.
    QPointer<CosmeticSearch> self(this);
    // Built before the field, because the field's options take it as their suffix.
    _clear = new SearchClear(context, clearTooltip, [self] {
        if (self)
            self->clear();
    });
    PField::Options options;
    options.onChanged = [self](const QString &text) {
        if (self)
            self->edited(text);
    };
    options.suffix = _clear;
    _field = new PField(context, std::move(label), query, options);
    _field->setObjectName(u"cosmetic-search-field"_s);
    _editor = qobject_cast<QLineEdit *>(_field->editor());
    row->addWidget(_field, 1);
    _clear->setVisible(!query.isEmpty());
}

QString CosmeticSearch::text() const
{
    return _field->text();
}

void CosmeticSearch::setQuery(const QString &query)
{
    // The test is against the host's last query, not the text. With a last query of "" and "ab"
    // typed, another "" is no change and "ab" stays. When the host then sends "ab", it is stored,
    // but the field already shows it and is not set again.
    const bool changed = query != _query;
    _query = query;
    if (changed && query != _field->text())
        _field->setText(query);
    _clear->setVisible(!_field->text().isEmpty());
}

void CosmeticSearch::clear()
{
    // _query is left as it was: a host that still sends its old query counts as unchanged and does
    // not bring the cleared text back.
    _field->setText(QString());
    _clear->setVisible(false);
    if (_field->editor())
        _field->editor()->setFocus(Qt::OtherFocusReason);
    if (_onChanged)
        _onChanged(QString());
}

void CosmeticSearch::edited(const QString &text)
{
    _clear->setVisible(!text.isEmpty());
    if (_onChanged)
        _onChanged(text);
}

} // namespace plimor

#include "moc_cosmetic_search.cpp"
