#pragma once

// The small parts the what's-new dialog and page share: their font, a plain
// label and the module's painted buttons, whose labels are the module's own
// texts rather than translation keys.

#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"
#include "ui/novidades/tema_novidades.h"

#include <QFont>
#include <optional>

class QLabel;

namespace plimor {

struct PTextStyle;

// The module's stars, on the dialog's title and the picture placeholder.
inline constexpr char32_t glifoEstrelas = 59753;

// `style` in the module's face, through the user's text size.
QFont fonteNovidades(const PlimorContext &context, const TemaNovidades &tema, const PTextStyle &style);

// Wrapping plain text in one colour.
QLabel *textoNovidades(const QString &texto, const QFont &fonte, const QColor &cor, QWidget *parent = nullptr);

// A text button (filled when `fundo` is given) or, with a glyph and no text,
// a round icon button whose tooltip is `dica`.
class BotaoNovidades : public PControl {
    Q_OBJECT

public:
    BotaoNovidades(PlimorContext &context, QString texto, QFont fonte, QColor cor, std::optional<QColor> fundo,
                   Action aoTocar, QWidget *parent = nullptr);
    BotaoNovidades(PlimorContext &context, PGlyph glifo, QString dica, QColor cor, Action aoTocar,
                   QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont _fonte;
    QColor _cor;
    std::optional<QColor> _fundo;
    PGlyph _glifo;
};

} // namespace plimor
