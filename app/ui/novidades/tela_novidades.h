#pragma once

// The what's-new page: every note that applies to this client, newest first,
// as cards that open the note in the dialog; pulling past the top of the
// list loads them again.

#include "remote_content/fonte_novidades.h"
#include "ui/novidades/tema_novidades.h"

#include <QWidget>

#include <memory>

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace plimor {

class PlimorContext;
class PreferenceStore;

class TelaNovidades : public QWidget {
    Q_OBJECT

public:
    enum class Estado { carregando, vazio, lista };

    TelaNovidades(PlimorContext &context, FonteNovidades fonte, QString idioma, TemaNovidades tema, QString plataforma,
                  std::shared_ptr<PreferenceStore> preferencias, QWidget *parent = nullptr);

    Estado estado() const { return _estado; }
    // The notes listed by the last load that finished.
    const QList<Novidade> &_lista() const { return _notas; }
    // Starts a new load and shows it, as a pull past the top does.
    void _carregar();

Q_SIGNALS:
    void carregado();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void mostrar(QList<Novidade> notas);
    QWidget *cartao(const Novidade &nota);

    PlimorContext &_context;
    FonteNovidades _fonte;
    QString _idioma;
    TemaNovidades _tema;
    QString _plataforma;
    std::shared_ptr<PreferenceStore> _preferencias;
    Estado _estado = Estado::carregando;
    QList<Novidade> _notas;
    quint64 _geracao = 0;
    // How far the wheel has pulled past the top since the list last moved.
    int _puxado = 0;
    QStackedLayout *_pilha = nullptr;
    QScrollArea *_rolagem = nullptr;
    QVBoxLayout *_cartoes = nullptr;
};

} // namespace plimor
