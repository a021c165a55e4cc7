#include "typing_styles/typing_style_controller.h"

namespace plimor {

// Stand-in: asks the service nothing yet and refuses to save.
ControleDigitando::ControleDigitando(QString produto, PedidoDigitando api, Clock &clock)
    : _produto(std::move(produto)),
      _api(std::move(api)),
      _clock(clock)
{}

ControleDigitando::~ControleDigitando()
{
    *_alive = false;
}

QCoro::Task<> ControleDigitando::carregar()
{
    throw DigitandoIndisponivel();
    co_return;
}

QCoro::Task<> ControleDigitando::salvar(EstiloDigitando)
{
    throw DigitandoIndisponivel();
    co_return;
}

std::optional<EstiloDigitando> ControleDigitando::consultar(const QString &) const
{
    return std::nullopt;
}

QCoro::Task<> ControleDigitando::resolver(QStringList)
{
    co_return;
}

void ControleDigitando::invalidar() {}

void ControleDigitando::dispose()
{
    _vivo = false;
    clearListeners();
}

} // namespace plimor
