#pragma once

// The what's-new dialog, which pages through up to three notes, and the
// start-up check that opens it for the notes a user has not seen.

#include "remote_content/fonte_novidades.h"
#include "ui/novidades/tema_novidades.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace plimor {

class BotaoNovidades;
class DialogRoute;
class PlimorContext;
class PreferenceStore;

// The folder on the feed's own origin its pictures may come from.
QString pastaImagensNovidades(const FonteNovidades &fonte);

class ModalNovidades : public QWidget {
    Q_OBJECT

public:
    ModalNovidades(PlimorContext &context, QList<Novidade> novidades, QString idioma, TemaNovidades tema,
                   std::function<void()> aoVerTodas, QString pastaImagens, DialogRoute *route,
                   QWidget *parent = nullptr);

    int indice() const { return _indice; }
    void irPara(int indice);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void montarPagina();
    void fechar(bool verTodas = false);

    PlimorContext &_context;
    QList<Novidade> _novidades;
    QString _idioma;
    TemaNovidades _tema;
    std::function<void()> _aoVerTodas;
    QString _pastaImagens;
    QPointer<DialogRoute> _route;
    int _indice = 0;
    QScrollArea *_rolagem = nullptr;
    QWidget *_corpo = nullptr;
    QWidget *_marcas = nullptr;
    BotaoNovidades *_anterior = nullptr;
    BotaoNovidades *_principal = nullptr;
};

// Opens the dialog over the window of `view` and completes when it closes,
// however it is closed; an empty list completes at once. `aoVerTodas`, when
// given, adds the see-all link, which closes the dialog and then runs it.
QCoro::Task<> mostrarNovidades(QPointer<QWidget> view, PlimorContext *context, QString idioma,
                               QList<Novidade> novidades, TemaNovidades tema, std::function<void()> aoVerTodas = {},
                               QString pastaImagens = QString());

// The start-up check: the unseen notes in the dialog, then marked as seen
// once it closed. Nothing shows, and nothing is marked, after a failure.
QCoro::Task<> verificarNovidades(QPointer<QWidget> view, PlimorContext *context, std::function<void()> aoVerTodas,
                                 FonteNovidades fonte, QString idioma, TemaNovidades tema,
                                 std::shared_ptr<PreferenceStore> preferencias);

} // namespace plimor
