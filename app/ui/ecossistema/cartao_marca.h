#pragma once

// One brand of the ecosystem footer: its logo (or a badge with its initial),
// its name on one line and its description on two, all one button.

#include "remote_content/ecossistema.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;
class PlimorImage;

namespace detail {

class CartaoMarca : public QAbstractButton {
    Q_OBJECT

public:
    // `confiavel`: the one folder logos may come from (ImageBytesCache::load).
    CartaoMarca(PlimorContext &context, EcossistemaMarca marca, std::optional<QString> descricao,
                std::function<void()> aoTocar, QString confiavel, QWidget *parent = nullptr);

    // The logo address this card shows for the theme, none for the badge.
    std::optional<QString> logo() const { return _logo; }
    bool mostraSelo() const { return _selo; }
    const EcossistemaMarca &marca() const { return _marca; }

    QSize sizeHint() const override { return {200, 84}; }
    QSize minimumSizeHint() const override { return {80, 84}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void mostrarSelo();

    PlimorContext &_context;
    EcossistemaMarca _marca;
    std::optional<QString> _descricao;
    std::optional<QString> _logo;
    bool _selo = true;
    PlimorImage *_imagem = nullptr;
};

} // namespace detail

} // namespace plimor
