#include "remote_content/i18n_central.h"

#include "data/http/network_reply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <stdexcept>

namespace plimor {

namespace {

QCoro::Task<I18nServico::Resposta> buscarNaRede(QString url, Milliseconds limite, qint64 limiteBytes, Clock *clock)
{
    // One manager for every fetch of the process, made on first use.
    static QNetworkAccessManager *manager = new QNetworkAccessManager();
    // One deadline for the whole exchange: a limit per wait would let a
    // service that sends a byte now and then hold the fetch for ever.
    const qint64 fim = clock->elapsed() + limite.count();
    const auto restante = [clock, fim] { return Milliseconds(std::max<qint64>(fim - clock->elapsed(), 0)); };

    QNetworkRequest request = detail::prepareRequest(QUrl(url));
    // The packs may be served from another host of the service.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    detail::ReplyHandle reply(manager->get(request));
    if (!co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Head, restante(), *clock))
        throw std::runtime_error("translation service too slow");
    if (!reply || detail::hasTransportFailure(*reply.get()))
        throw std::runtime_error("translation service unreachable");
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > limiteBytes)
        throw std::runtime_error("translation document too large");
    QByteArray corpo;
    for (;;) {
        if (!reply)
            throw std::runtime_error("translation service unreachable");
        if (reply->bytesAvailable() > 0) {
            corpo += reply->readAll();
            // Checked on every piece, so an endless body is cut off early.
            if (corpo.size() > limiteBytes)
                throw std::runtime_error("translation document too large");
            continue;
        }
        if (reply->isFinished())
            break;
        if (!co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Data, restante(), *clock))
            throw std::runtime_error("translation service too slow");
    }
    if (detail::hasTransportFailure(*reply.get()))
        throw std::runtime_error("translation service unreachable");
    I18nServico::Resposta resposta;
    resposta.status = detail::replyStatus(*reply.get());
    resposta.corpo = std::move(corpo);
    resposta.assinatura = reply->rawHeader("x-i18n-assinatura");
    co_return resposta;
}

} // namespace

I18nServico I18nServico::padrao(Clock &clock)
{
    I18nServico servico;
    servico.base = QStringLiteral(PLIMOR_I18N_SERVICE);
    servico.chavePublica = QStringLiteral(PLIMOR_I18N_PUBLIC_KEY);
    servico.buscar = [clock = &clock](QString url, Milliseconds limite, qint64 limiteBytes) {
        return buscarNaRede(std::move(url), limite, limiteBytes, clock);
    };
    return servico;
}

} // namespace plimor
