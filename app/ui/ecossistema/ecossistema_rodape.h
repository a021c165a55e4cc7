#pragma once

// The card at the foot of the about section that shows the maker's other
// brands, the social links and the company's legal line: the built-in
// snapshot first, then the stored feed, then a fresh one.

#include "remote_content/ecossistema.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>

class QLabel;

namespace plimor {

class PlimorContext;
class PreferenceStore;
class WrapLayout;

namespace detail {
class CartaoMarca;
class GradeMarcas;
} // namespace detail

class EcossistemaRodape : public QWidget {
    Q_OBJECT

public:
    // `produto`: the brand left out of the cards (the one the footer is shown
    // in); `assinatura`: the last line.
    EcossistemaRodape(PlimorContext &context, QString produto, QString assinatura, EcossistemaFonte fonte,
                      std::shared_ptr<PreferenceStore> preferencias, QWidget *parent = nullptr);
    ~EcossistemaRodape() override;

    const EcossistemaDados &dados() const { return _dados; }
    // How many columns the brand grid has at `largura`.
    static int colunas(int largura);
    QList<detail::CartaoMarca *> cartoes() const;

    // The folder logos may come from for a feed at `url`: its own origin's.
    static QString pastaLogos(const QString &url);

Q_SIGNALS:
    // The data shown changed (the stored copy, then the fresh feed).
    void atualizado();

private:
    QCoro::Task<> _carregar();
    void _abrir(const QString &endereco);
    void mostrar(EcossistemaDados dados);
    QString idioma() const;

    PlimorContext &_context;
    QString _produto;
    QString _assinatura;
    EcossistemaFonte _fonte;
    std::shared_ptr<PreferenceStore> _preferencias;
    EcossistemaDados _dados;
    detail::GradeMarcas *_grade = nullptr;
    QWidget *_redesTitulo = nullptr;
    QWidget *_redes = nullptr;
    WrapLayout *_chips = nullptr;
    QLabel *_empresa = nullptr;
    std::shared_ptr<bool> _vivo = std::make_shared<bool>(true);
};

// The footer as the client shows it under the about card: the product
// "plimor", signed "Plimor by Wendax", its feed on the brands-feed host or on
// the service the client was pointed at.
EcossistemaRodape *ecossistemaDoCliente(PlimorContext &context, QWidget *parent = nullptr);

} // namespace plimor
