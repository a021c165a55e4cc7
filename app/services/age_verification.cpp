/*
 * Checks a user's age either with a store signal or with two photographs, and answers with a short
 * outcome string. The controller's consent request comes first: the store route takes its nonce,
 * and the photograph route compares its consent version with a fresh start reply. That second
 * route packs both images into one envelope, posts it with a ticket to the address the reply
 * names, and trades the returned receipt for the outcome. The coroutines keep a weak reference to
 * the controller's life and test it after waits before they touch its members again.
 */
#include "services/age_verification.h"

#include "core/build_constants.h"
#include "core/format_error.h"
#include "core/json/readers.h"
#include "core/rules/plain_url_path.h"
#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "data/http/http_errors.h"
#include "data/http/network_reply.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>
#include <QtEndian>

#include <sodium.h>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

const QString unavailableOutcome = u"unavailable"_s;

void appendAgeLength(QByteArray &envelope, qsizetype length)
{
    // Most significant byte first, as 32 bits: a length of 258 is written as 00 00 01 02.
    char bytes[4];
    qToBigEndian(quint32(length), bytes);
    envelope.append(bytes, 4);
}

// Qt resolves dot segments before it sends, and a server may decode the
// path or drop a segment's ";" parameters before it resolves, so a path that
// only reads as under "/idade/" could take the images and the ticket
// elsewhere: every segment must be a plain name.
bool agePathStaysInFolder(const QUrl &url)
{
    return url.path(QUrl::FullyEncoded).startsWith(u"/idade/") && plainUrlPath(url);
}

// Gives the parsed address only when every rule holds. The host is lowered before the lookup, so
// the entries of `hosts` must be lower case already.
std::optional<QUrl> ageServiceUrl(const QString &text, const QList<QString> &hosts)
{
    // Strict parsing refuses malformed text; the default mode would repair it and check an address
    // other than the one given.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || !url.userInfo().isEmpty() ||
        !hosts.contains(url.host().toLower()) || !agePathStaysInFolder(url))
        return std::nullopt;
    return url;
}

// The number of attempts left today; absent or null is 0, any other
// non-number a malformed reply.
std::int64_t remainingFrom(const JsonMap &reply)
{
    const JsonMap limits = object(reply.value(u"limits"));
    const Json remaining = limits.value(u"remaining_today");
    if (remaining.isMissing())
        return 0;
    if (!remaining.isNumber())
        throw FormatError("age_limits");
    // A fraction is cut toward zero, so 2.7 leaves 2 attempts.
    return remaining.isInteger() ? remaining.toInteger() : std::int64_t(remaining.toNumber());
}

struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

// Zeroes the block itself, so every QByteArray sharing it reads zeros afterwards; the size stays
// as it was.
void eraseAgeBytes(QByteArray &bytes) noexcept
{
    if (bytes.isEmpty())
        return;
    // A block over foreign memory (fromRawData) is not ours to write.
    if (!bytes.data_ptr().isMutable()) {
        // Only this reference is dropped; the foreign bytes stay as they are.
        bytes = QByteArray();
        return;
    }
    // constData() does not detach. data() on a shared array would make a fresh copy and zero that,
    // leaving the images in the old block.
    sodium_memzero(const_cast<char *>(bytes.constData()), size_t(bytes.size()));
}

QByteArray ageEnvelope(const QByteArray &document, const QByteArray &selfie)
{
    QByteArray envelope;
    // One allocation of the final size: a growing buffer would leave copies
    // of the images behind in freed memory.
    envelope.reserve(12 + document.size() + selfie.size());
    // The layout is tag, document length, document, selfie length, selfie; the 12 above is three
    // 4-byte fields. A 3-byte document and a 2-byte selfie give 17 bytes, with the document at
    // offset 8, the second length at 11 and the selfie at 15.
    envelope.append("ZUI2", 4);
    appendAgeLength(envelope, document.size());
    envelope.append(document);
    appendAgeLength(envelope, selfie.size());
    envelope.append(selfie);
    return envelope;
}

bool ageServiceAddressAllowed(const QString &url, const QList<QString> &hosts)
{
    return ageServiceUrl(url, hosts).has_value();
}

AgeUploadTarget AgeUploadTarget::service()
{
    AgeUploadTarget target;
    // Lowered here because the address check lowers only the host of the URL.
    target.hosts = {build::webHost.toLower(), build::webAlternateHost.toLower()};
    return target;
}

QCoro::Task<JsonMap> sendAgeImages(JsonMap start, QByteArray envelope)
{
    QCoro::Task<JsonMap> sending = sendAgeImages(std::move(start), std::move(envelope), AgeUploadTarget::service());
    co_return co_await std::move(sending);
}

QCoro::Task<JsonMap> sendAgeImages(JsonMap start, QByteArray envelope, AgeUploadTarget target)
{
    // The address comes from a reply, so it is checked before a connection is opened and before
    // the ticket or the images leave.
    const std::optional<QUrl> url = ageServiceUrl(string(start.value(u"service_url")), target.hosts);
    if (!url)
        throw FormatError("age_service");
    Clock &clock = target.clock ? *target.clock : Clock::instance();

    // A client of its own: no cookies, no cache, no session of the REST API.
    // Deleted on the event loop, as the reply it owns may be emitting.
    std::unique_ptr<QNetworkAccessManager, LaterDeleter> manager(new QNetworkAccessManager());
    manager->setCookieJar(nullptr);
    manager->setCache(nullptr);
    QNetworkRequest request(*url);
    // A redirect is not followed: it arrives as a 3xx status and fails the test for 200 below, so
    // the ticket and the images go to no other address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Zero turns off Qt's own transfer timer; the waits below set the limits, on `clock`.
    request.setTransferTimeout(0);
    request.setRawHeader("Authorization", "Bearer " + string(start.value(u"ticket")).toUtf8());
    request.setRawHeader("Content-Type", "application/octet-stream");
    // Declared after the manager, so it is released before the manager that owns the reply.
    detail::ReplyHandle reply(manager->post(request, envelope));

    if (!co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Head, ageUploadHeadLimit, clock))
        throw RequestTimeout();
    if (!reply)
        throw TransportError(u"The upload was dropped."_s);
    // Without a status no HTTP answer arrived, which is a transport failure and not a refusal by
    // the service.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw TransportError(reply->errorString(), int(reply->error()));
    if (status.toInt() != 200)
        throw FormatError("age_service");

    QByteArray body;
    while (true) {
        // Asks for at most one byte over the limit, enough to tell a full body from one too large.
        // With a limit of 10 and 8 bytes held it asks for 3, and an eleventh byte ends the upload
        // with an error.
        body += reply->read(largestAgeReplyBytes + 1 - body.size());
        if (body.size() > largestAgeReplyBytes)
            throw FormatError("age_service");
        // Both conditions are needed: a finished reply may still hold unread bytes.
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        if (reply->bytesAvailable() > 0)
            continue;
        // The limit covers one wait for more data, not the whole body.
        if (!co_await detail::ReplyWait(reply.get(), detail::ReplyStage::Data, ageUploadChunkLimit, clock))
            throw RequestTimeout();
        if (!reply)
            throw TransportError(u"The upload was dropped."_s);
    }
    // A connection lost midway also finishes the reply, so the error is tested before the partial
    // body is parsed.
    if (reply->error() != QNetworkReply::NoError)
        throw TransportError(reply->errorString(), int(reply->error()));
    co_return object(decodeJson(body));
}

AgeSignals::AgeSignals(ChannelCall channel, bool platformHasSignals)
    : _channel(std::move(channel)),
      _platformHasSignals(platformHasSignals)
{}

// Failures of the channel do not reach the caller: an exception or a reply that is not a map gives
// the status "unavailable".
QCoro::Task<JsonMap> AgeSignals::read(QString nonce, QString userId) const
{
    JsonMap unavailable{{u"status"_s, u"unavailable"_s}};
    if (!_platformHasSignals || !_channel)
        co_return unavailable;
    // A copy in the coroutine's own frame, so the call does not depend on this object during the
    // wait.
    ChannelCall channel = _channel;
    QVariantMap arguments;
    arguments.insert(u"user_id"_s, userId);
    arguments.insert(u"nonce"_s, nonce);
    QVariant reply;
    try {
        reply = co_await channel(u"check"_s, QVariant(arguments));
    } catch (...) {
        reply = QVariant();
    }
    if (reply.typeId() != QMetaType::QVariantMap)
        co_return unavailable;
    JsonMap signal;
    const QVariantMap map = reply.toMap();
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        // Text is tested first because a QString also counts as convertible to a number: "12"
        // stays text, while a boolean true becomes 1. Nested maps and values that convert to
        // neither are dropped.
        if (entry.value().typeId() == QMetaType::QString)
            signal.insert(entry.key(), entry.value().toString());
        else if (entry.value().canConvert<qlonglong>() && entry.value().typeId() != QMetaType::QVariantMap)
            signal.insert(entry.key(), entry.value().toLongLong());
    }
    co_return signal;
}

AgeVerificationController::AgeVerificationController(HttpApi &api, std::function<bool()> isCurrent,
                                                     AgeSignals storeSignals, AgeImageSender sendImages)
    : _api(api),
      _isCurrent(std::move(isCurrent)),
      _signals(std::move(storeSignals)),
      _sendImages(sendImages ? std::move(sendImages) : AgeImageSender([](JsonMap start, QByteArray envelope) {
          return sendAgeImages(std::move(start), std::move(envelope));
      }))
{}

AgeVerificationController::~AgeVerificationController() = default;

QCoro::Task<JsonMap> AgeVerificationController::loadConsent()
{
    std::weak_ptr<int> life = _life;
    const Json body(JsonMap{{u"purpose"_s, u"store"_s}});
    const Json reply = co_await _api.request(HttpMethod::Post, u"/age/verify/start"_s, body);
    if (life.expired())
        throw ApiError(unavailableOutcome, u"The verification page closed."_s);
    JsonMap consent = object(reply);
    // Read before either member is assigned, so a malformed count throws and leaves the earlier
    // consent and count in place.
    const std::int64_t remaining = remainingFrom(consent);
    _consent = consent;
    _remainingToday = remaining;
    co_return consent;
}

QCoro::Task<QString> AgeVerificationController::store(QString userId)
{
    std::weak_ptr<int> life = _life;
    const std::function<bool()> isCurrent = _isCurrent;
    if (!isCurrent())
        co_return unavailableOutcome;
    const JsonMap consent = _consent;
    // A start reply that already carries an outcome settles the check, and the store is not asked.
    if (!consent.value(u"outcome").isMissing())
        co_return string(consent.value(u"outcome"));
    const AgeSignals storeSignals = _signals;
    JsonMap signal = co_await storeSignals.read(string(consent.value(u"nonce")), userId);
    // The page may have closed or changed during the read; `_api` below is reached only when the
    // controller still exists.
    if (life.expired() || !isCurrent())
        co_return unavailableOutcome;
    if (!storeSignals.platformHasSignals())
        co_return u"store_needs_document"_s;
    JsonMap forwarded = signal.copy();
    forwarded.insert(u"platform"_s, u"ios"_s);
    forwarded.insert(u"nonce"_s, consent.value(u"nonce"));
    const Json body(forwarded);
    try {
        // No member is used after this wait, so the controller may go away during it. A failed
        // request or an unreadable reply falls through to the document route.
        const Json reply = co_await _api.request(HttpMethod::Post, u"/age/verify/store"_s, body);
        co_return string(object(reply).value(u"outcome"));
    } catch (...) {}
    co_return u"store_needs_document"_s;
}

// Owns the cleanup for the photograph route: the steps run inside a try, so the three buffers are
// wiped after success, early return or exception alike.
QCoro::Task<QString> AgeVerificationController::document(QByteArray documentJpeg, QByteArray selfieJpeg)
{
    QByteArray envelope;
    QString outcome;
    try {
        // The envelope is filled through a pointer so that it can still be wiped here when a later
        // step throws.
        outcome = co_await documentSteps(documentJpeg, selfieJpeg, &envelope);
    } catch (const ApiError &error) {
        outcome = error.code == u"rate_limited" ? u"rate_limited"_s : unavailableOutcome;
    } catch (...) {
        outcome = unavailableOutcome;
    }
    eraseAgeBytes(envelope);
    // The wipe is in place, so a copy the caller kept of either photograph, sharing the same
    // block, is zeroed too.
    eraseAgeBytes(documentJpeg);
    eraseAgeBytes(selfieJpeg);
    co_return outcome;
}

QCoro::Task<QString> AgeVerificationController::documentSteps(QByteArray documentJpeg, QByteArray selfieJpeg,
                                                              QByteArray *envelope)
{
    std::weak_ptr<int> life = _life;
    const std::function<bool()> isCurrent = _isCurrent;
    const auto stillCurrent = [&life, &isCurrent] { return !life.expired() && isCurrent(); };
    if (!stillCurrent())
        co_return unavailableOutcome;
    HttpApi &api = _api;
    // A second start, with its own purpose: the ticket used below comes from this reply, not from
    // the one loadConsent stored.
    const Json body(JsonMap{{u"purpose"_s, u"document_selfie"_s}});
    const Json started = co_await api.request(HttpMethod::Post, u"/age/verify/start"_s, body);
    const JsonMap start = object(started);
    if (!stillCurrent())
        co_return unavailableOutcome;
    if (!start.value(u"outcome").isMissing())
        co_return string(start.value(u"outcome"));
    // The user agreed to the version loadConsent fetched. If it has changed since, the route stops
    // before the images are packed or sent.
    if (start.value(u"consent_version") != _consent.value(u"consent_version"))
        co_return u"consent_changed"_s;
    // Updated before the ticket is tested, so the count is current even when no ticket was given.
    _remainingToday = remainingFrom(start);
    if (start.value(u"ticket").isMissing())
        co_return unavailableOutcome;
    *envelope = ageEnvelope(documentJpeg, selfieJpeg);
    const AgeImageSender sendImages = _sendImages;
    // Passes a QByteArray that shares the envelope's block, so no second copy of the images is
    // made by this call.
    const JsonMap reply = co_await sendImages(start, *envelope);
    if (!stillCurrent())
        co_return unavailableOutcome;
    const QString receipt = string(reply.value(u"receipt"));
    if (receipt.isEmpty())
        co_return unavailableOutcome;
    // The upload alone decides nothing: the outcome comes from the API's answer to this receipt.
    const Json receiptBody(JsonMap{{u"receipt"_s, reply.value(u"receipt")}});
    const Json confirmed = co_await api.request(HttpMethod::Post, u"/age/verify/receipt"_s, receiptBody);
    if (!stillCurrent())
        co_return unavailableOutcome;
    co_return string(object(confirmed).value(u"outcome"));
}

} // namespace plimor
