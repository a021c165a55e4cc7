#pragma once

#include "cosmetics/cosmetico_item.h"
#include "ui/kit/decor/decor_art.h"
#include "ui/kit/images/plimor_image.h"

#include <QPointer>
#include <QTransform>
#include <QWidget>

namespace plimor {

class PlimorContext;
class TickerWatch;

// One catalogue item at a width, its height following the chosen picture's
// proportions: the picture that suits the size on this screen, over an
// optional round avatar (for frames and effects), moving in a loop on its
// own clock while it may. The clock runs only while `animar` is asked, the
// item has a movement and animations are on; it ticks on the shared frame
// pulse only while the view is shown and lies in its scroll area's view, and
// each tick repaints the picture alone.
class CosmeticoVisual : public QWidget {
    Q_OBJECT

public:
    // Devices pixels asked of the item: the width on this screen, within
    // these bounds.
    static constexpr int menorPedido = 64;
    static constexpr int maiorPedido = 1024;

    // `avatar` becomes a child, centred under the picture; `reserva` is
    // shown in the picture's place when it cannot be loaded or decoded
    // (null: the kit's broken-picture glyph).
    CosmeticoVisual(PlimorContext &context, CosmeticoItem item, qreal tamanho, bool animar = false,
                    QWidget *avatar = nullptr, PlimorImage::ErrorBuilder reserva = {}, QWidget *parent = nullptr,
                    Clock &clock = Clock::instance());
    ~CosmeticoVisual() override;

    // A rebuild with new fields: the picture is asked again only when its
    // address changes, and the clock takes a new cycle length at once.
    void setCampos(CosmeticoItem item, qreal tamanho, bool animar);

    const CosmeticoItem &item() const { return _item; }
    qreal tamanho() const { return _tamanho; }
    bool animar() const { return _animar; }
    // The picture chosen for the size, and the device pixels asked.
    const CosmeticoMidia &midia() const { return _item.imagem(_pixels); }
    int pixelsPedidos() const { return _pixels; }
    PlimorImage *imagem() const { return _imagem; }
    QWidget *avatar() const { return _avatar; }
    // Whether the clock runs, and its phase (0 at rest).
    bool relogioCorre() const { return _corre; }
    const DecorAnimation &relogio() const { return _relogio; }

    // The transform of a movement at phase `t` for a picture filling `box`.
    static QTransform transformacao(std::optional<CosmeticoMovimento> movimento, double t, const QRectF &box);
    // `largura` device pixels asked for a logical width at a pixel ratio.
    static int pixelsPara(qreal largura, qreal razao);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    PlimorImage::Options imageOptions() const;
    void atualizar();
    void rechoose();
    void place();

    PlimorContext &_context;
    CosmeticoItem _item;
    qreal _tamanho;
    bool _animar;
    PlimorImage::ErrorBuilder _reserva;
    int _pixels = menorPedido;
    DecorAnimation _relogio;
    bool _corre = false;
    TickerWatch *_emVista;
    QPointer<QWidget> _avatar;
    PlimorImage *_imagem = nullptr;
};

} // namespace plimor
