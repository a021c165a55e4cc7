#include "remote_content/busca_publica.h"

#include "data/http/network_reply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <stdexcept>

namespace plimor {

QCoro::Task<RespostaPublica> buscarPublico(QString url, Milliseconds limite, qint64 limiteBytes, QByteArray accept,
                                           Clock *clock)
{
    // One manager for every public document of the process, made on first use.
    static QNetworkAccessManager *manager = new QNetworkAccessManager();
    // One deadline for the whole exchange: a limit per wait would let a host
    // that sends a byte now and then hold the fetch for ever.
    const qint64 fim = clock->elapsed() + limite.count();
    const auto restante = [clock, fim] { return Milliseconds(std::max<qint64>(fim - clock->elapsed(), 0)); };

    QNetworkRequest request = detail::prepareRequest(QUrl(url));
    // A document that moved is not the document asked for: its images and
    // links are checked against the address the client chose.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!accept.isEmpty())
        request.setRawHeader("accept", accept);
    detail::ReplyHandle reply(manager->get(request));
    if (!co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Head, restante(), *clock))
        throw std::runtime_error("public document too slow");
    if (!reply || detail::hasTransportFailure(*reply.get()))
        throw std::runtime_error("public document unreachable");
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > limiteBytes)
        throw std::runtime_error("public document too large");
    QByteArray corpo;
    for (;;) {
        if (!reply)
            throw std::runtime_error("public document unreachable");
        if (reply->bytesAvailable() > 0) {
            corpo += reply->read(limiteBytes + 1 - corpo.size());
            // Checked on every piece, so an endless body is cut off early.
            if (corpo.size() > limiteBytes)
                throw std::runtime_error("public document too large");
            continue;
        }
        if (reply->isFinished())
            break;
        if (!co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Data, restante(), *clock))
            throw std::runtime_error("public document too slow");
    }
    if (detail::hasTransportFailure(*reply.get()))
        throw std::runtime_error("public document unreachable");
    RespostaPublica resposta;
    resposta.status = detail::replyStatus(*reply.get());
    resposta.corpo = std::move(corpo);
    co_return resposta;
}

} // namespace plimor
