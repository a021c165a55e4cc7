// The file half of HttpApi: multipart uploads and streamed downloads of
// URLs that come from service data, so each URL is vetted before use.

#include "data/http/api_path.h"
#include "data/http/file_rules.h"
#include "data/http/http_api.h"
#include "data/http/http_api_state.h"

#include "core/json/readers.h"
#include "core/rules/media_rules.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plimor {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr Milliseconds uploadHeadLimit = 120s;
constexpr Milliseconds fileHeadLimit = 20s;
constexpr Milliseconds memoryChunkGap = 20s;
constexpr Milliseconds fileChunkGap = 30s;
constexpr Milliseconds errorBodyLimit = 20s;
// What the network layer may buffer ahead of a download that writes slowly.
constexpr qint64 downloadBufferSize = 1024 * 1024;

using detail::HttpApiState;
using State = std::shared_ptr<HttpApiState>;

// Files are off limits to a standing-only session altogether.
void checkStandingForFiles(const HttpApiState &state)
{
    state.checkStanding(false, u"Account standing and appeals only."_s);
}

// A quoted form-data parameter: quotes and line breaks would end it early.
QByteArray formParameter(const QString &value)
{
    QString escaped = value;
    escaped.replace(QRegularExpression(u"\r\n|\r|\n"_s), u"%0D%0A"_s);
    escaped.replace(u'"', u"%22"_s);
    return '"' + escaped.toUtf8() + '"';
}

int defaultPort(const QUrl &url)
{
    return url.scheme() == u"https" ? 443 : url.scheme() == u"http" ? 80 : -1;
}

bool isUnderBase(const QUrl &url, const QUrl &base)
{
    return url.scheme() == base.scheme() && url.host() == base.host() &&
           url.port(defaultPort(url)) == base.port(defaultPort(base)) &&
           url.path(QUrl::FullyEncoded).startsWith(base.path(QUrl::FullyEncoded) + u'/');
}

std::runtime_error fileFailure(const QString &action, const QString &path, const QString &reason)
{
    return std::runtime_error(u"Cannot %1 %2: %3"_s.arg(action, path, reason).toStdString());
}

[[noreturn]] void throwTransportFailure(const detail::ReplyHandle &reply)
{
    if (!reply)
        throw TransportError(u"The request was abandoned"_s);
    throw TransportError(reply->errorString(), reply->error());
}

QCoro::Task<JsonMap> uploadFile(State state, QString path, HttpApi::UploadFile file, JsonMap fields)
{
    ensureStaysOnPath(path);
    const std::optional<QString> token = state->accessToken;
    checkStandingForFiles(*state);
    if (state->compressMedia) {
        // Every file, whatever its name: the hook tells a picture by its
        // content. The composer has sized its attachments already, so they
        // are only cleaned here.
        const std::optional<QString> purpose = mediaPurposeForUpload(path);
        const QString sizing = purpose && *purpose != u"attachment" ? *purpose : QString();
        // Held here: the hook may be replaced while it runs.
        const auto compress = state->compressMedia;
        file = co_await compress(std::move(file), sizing);
        state->ensureAlive();
    }
    if (state->accessToken != token)
        throw ApiError(u"unauthorized"_s, u"Upload session changed"_s, 401);
    state->ensureOpen();

    const QNetworkRequest request = state->prepare(state->uri(path, std::nullopt));
    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    for (const JsonEntry &field : fields) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=" + formParameter(field.key));
        part.setBody(string(field.value, u"null"_s).toUtf8());
        multipart->append(part);
    }
    QHttpPart filePart;
    const QString partName = path == u"/help/tickets" ? u"screenshot"_s : u"file"_s;
    filePart.setRawHeader("Content-Disposition",
                          "form-data; name=" + formParameter(partName) + "; filename=" + formParameter(file.fileName));
    filePart.setRawHeader("Content-Type", mimeForUpload(file.fileName, file.bytes).toUtf8());
    filePart.setBody(file.bytes);
    multipart->append(filePart);

    detail::ReplyHandle reply(state->client->post(request, multipart.get()));
    multipart.release()->setParent(reply.get());

    const bool headArrived =
        co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Head, uploadHeadLimit, state->clock);
    state->ensureAlive();
    if (!headArrived)
        throw RequestTimeout();
    co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Finished, std::nullopt, state->clock);
    state->ensureAlive();
    if (!reply || detail::hasTransportFailure(*reply.get()))
        throwTransportFailure(reply);
    const Json decoded = state->decode(detail::replyStatus(*reply.get()), reply->readAll());
    if (const JsonMap *map = decoded.asMap())
        co_return *map;
    co_return JsonMap();
}

// Sends a GET for a vetted file URL and waits for the reply head.
QCoro::Task<detail::ReplyHandle> sendFileRequest(State state, QUrl url, bool underBase)
{
    state->ensureOpen();
    // The token is for the service alone, never for a host named in data.
    detail::HeaderSet headers;
    headers.clientHeaders = false;
    headers.token = underBase;
    QNetworkRequest request = state->prepare(url, headers);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    detail::ReplyHandle reply(state->client->get(request));
    reply->setReadBufferSize(downloadBufferSize);
    const bool headArrived =
        co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Head, fileHeadLimit, state->clock);
    state->ensureAlive();
    if (!headArrived)
        throw RequestTimeout();
    if (!reply || detail::replyStatus(*reply.get()) == 0 || detail::hasTransportFailure(*reply.get()))
        throwTransportFailure(reply);
    co_return std::move(reply);
}

// Lets an unwanted reply go. An error reply's short body is read to its end:
// aborting it while Qt still delivers the error it saw makes Qt report a
// fault of its own.
QCoro::Task<> discardBody(State state, detail::ReplyHandle reply)
{
    if (reply && detail::replyStatus(*reply.get()) >= 400)
        co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Finished, errorBodyLimit, state->clock);
    reply.reset();
}

// The reply of a vetted file request, its body still unread.
QCoro::Task<detail::ReplyHandle> fileResponse(State state, QString urlText, qint64 limit)
{
    checkStandingForFiles(*state);
    const QUrl base(state->baseUrl);
    // A bare absolute path lands on the service host.
    const QUrl url = base.resolved(QUrl(urlText));
    const bool underBase = isUnderBase(url, base);
    if (!url.userInfo().isEmpty())
        throw FormatError("Unsafe file URL");
    if (url.scheme() != u"https") {
        // Plain http only for a local service under its own base URL or its
        // content folder (a development set-up, the demo's catalogue
        // pictures); with an https base nothing passes here.
        const bool loopback = url.host() == u"127.0.0.1" || url.host() == u"localhost";
        const bool content = url.scheme() == base.scheme() && url.host() == base.host() &&
                             url.port(defaultPort(url)) == base.port(defaultPort(base)) &&
                             url.path(QUrl::FullyEncoded).startsWith(u"/assets/conteudo/");
        if (!(underBase || content) || !loopback)
            throw FormatError("Unsafe file URL");
    }

    detail::ReplyHandle reply = co_await sendFileRequest(state, url, underBase);
    if (detail::replyStatus(*reply.get()) == 401 && underBase && state->onUnauthorized) {
        co_await discardBody(state, std::move(reply));
        state->ensureAlive();
        // Fails with "session_expired" unless a new token came.
        co_await HttpApiState::renewAfterUnauthorized(state, detail::FailedRenewal::SessionExpired);
        reply = co_await sendFileRequest(state, url, underBase);
    }
    const int status = detail::replyStatus(*reply.get());
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A redirect is never followed: it lands here as a failure too.
    if (status == 200 && (!length.isValid() || length.toLongLong() <= limit))
        co_return std::move(reply);
    co_await discardBody(state, std::move(reply));
    throw ApiError(u"file_unavailable"_s, u"HTTP "_s + QString::number(status), status);
}

// The next piece of a file body, empty at its end.
QCoro::Task<QByteArray> nextChunk(State state, QNetworkReply *reply, Milliseconds gap)
{
    QPointer<QNetworkReply> guard(reply);
    if (!co_await detail::ReplyWait(reply, detail::ReplyStage::Data, gap, state->clock))
        throw RequestTimeout();
    state->ensureAlive();
    if (!guard)
        throw TransportError(u"The request was abandoned"_s);
    QByteArray chunk = guard->readAll();
    if (chunk.isEmpty() && detail::hasTransportFailure(*guard))
        throw TransportError(guard->errorString(), guard->error());
    co_return chunk;
}

QCoro::Task<QByteArray> downloadBody(State state, QString url, qint64 maxBytes)
{
    detail::ReplyHandle reply = co_await fileResponse(state, std::move(url), maxBytes);
    QList<QByteArray> chunks;
    qint64 total = 0;
    for (;;) {
        QByteArray chunk = co_await nextChunk(state, reply.get(), memoryChunkGap);
        if (chunk.isEmpty())
            break;
        total += chunk.size();
        // Checked on every chunk, so an endless body is cut off early.
        if (total > maxBytes)
            throw FormatError("File too large");
        chunks.append(std::move(chunk));
    }
    QByteArray body;
    body.reserve(total);
    for (const QByteArray &chunk : std::as_const(chunks))
        body.append(chunk);
    co_return body;
}

QCoro::Task<> downloadFile(State state, QString url, QString targetPath)
{
    detail::ReplyHandle reply = co_await fileResponse(state, std::move(url), HttpApi::fileDownloadLimit);
    const QString partialPath = targetPath + HttpApi::partialSuffix;
    QFile partial(partialPath);
    std::exception_ptr failure;
    try {
        // Unbuffered: every chunk reaches the file as it arrives.
        if (!partial.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw fileFailure(u"write"_s, partialPath, partial.errorString());
        qint64 total = 0;
        for (;;) {
            const QByteArray chunk = co_await nextChunk(state, reply.get(), fileChunkGap);
            if (chunk.isEmpty())
                break;
            total += chunk.size();
            if (total > HttpApi::fileDownloadLimit)
                throw FormatError("File too large");
            if (partial.write(chunk) != chunk.size())
                throw fileFailure(u"write"_s, partialPath, partial.errorString());
        }
        if (!partial.flush())
            throw fileFailure(u"write"_s, partialPath, partial.errorString());
        partial.close();
        // rename() replaces the target in one step: a reader sees the old
        // file or the new one, and a failure leaves the old one in place.
        if (std::rename(QFile::encodeName(partialPath).constData(), QFile::encodeName(targetPath).constData()) != 0)
            throw fileFailure(u"replace"_s, targetPath, QString::fromLocal8Bit(std::strerror(errno)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        reply.reset();
        partial.close();
        QFile::remove(partialPath);
        std::rethrow_exception(failure);
    }
}

} // namespace

QCoro::Task<JsonMap> HttpApi::upload(QString path, QString fileName, QByteArray bytes, JsonMap fields)
{
    UploadFile file;
    file.bytes = std::move(bytes);
    file.fileName = std::move(fileName);
    return uploadFile(_state, std::move(path), std::move(file), std::move(fields));
}

QCoro::Task<QByteArray> HttpApi::download(QString url, qint64 maxBytes)
{
    return downloadBody(_state, std::move(url), maxBytes);
}

QCoro::Task<> HttpApi::downloadTo(QString url, QString targetPath)
{
    return downloadFile(_state, std::move(url), std::move(targetPath));
}

namespace {

QString mediaTarget(const QString &baseUrl, const QString &url)
{
    QString target = serviceMediaUrl(QUrl(baseUrl), url);
    if (target.isEmpty())
        throw ApiError(u"unsafe_url"_s, u"The file is not on the service"_s);
    return target;
}

} // namespace

QCoro::Task<QByteArray> HttpApi::downloadMedia(QString url, qint64 maxBytes)
{
    const QString target = mediaTarget(_state->baseUrl, url);
    co_return co_await downloadBody(_state, target, maxBytes);
}

QCoro::Task<> HttpApi::downloadMediaTo(QString url, QString targetPath)
{
    const QString target = mediaTarget(_state->baseUrl, url);
    co_await downloadFile(_state, target, std::move(targetPath));
}

} // namespace plimor
