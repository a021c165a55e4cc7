#include "remote_content/i18n_central.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace plimor {

I18nServico I18nServico::padrao()
{
    I18nServico servico;
    servico.base = QStringLiteral(PLIMOR_I18N_SERVICE);
    servico.chavePublica = QStringLiteral(PLIMOR_I18N_PUBLIC_KEY);
    // One manager for every fetch of the process, made on first use.
    servico.buscar = [](QString url, Milliseconds limite) -> QCoro::Task<Resposta> {
        static QNetworkAccessManager *manager = new QNetworkAccessManager();
        QNetworkRequest request{QUrl(url)};
        request.setTransferTimeout(static_cast<int>(limite.count()));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(manager->get(request));
        co_await reply.get();
        if (reply->error() != QNetworkReply::NoError &&
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull())
            throw std::runtime_error("translation service unreachable");
        Resposta resposta;
        resposta.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        resposta.corpo = reply->readAll();
        resposta.assinatura = reply->rawHeader("x-i18n-assinatura");
        co_return resposta;
    };
    return servico;
}

} // namespace plimor
