#pragma once

// The adult check of an account: the store path forwards the operating
// system's age signal, the document path sends a document photograph and a
// selfie, packed together, straight to the age service, and confirms the
// receipt through the REST API. Image bytes are wiped on every path.

#include "core/async/clock.h"
#include "core/json/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace plimor {

class HttpApi;

// Every byte of the block overwritten with 0, in place: a block other
// holders share is wiped for all of them rather than copied first (writing
// through `data()` would detach and wipe only the copy). Nothing for none.
// Callers wipe once no reader of the block is left.
void eraseAgeBytes(QByteArray &bytes) noexcept;

// "ZUI2", the document's length and bytes, the selfie's length and bytes;
// lengths unsigned 32-bit big-endian. A new buffer; the inputs stay as they
// are.
QByteArray ageEnvelope(const QByteArray &document, const QByteArray &selfie);

// Where the envelope may go and whose clock bounds the exchange: the
// service's two web hosts and the process clock, unless a test says other.
struct AgeUploadTarget {
    QList<QString> hosts;
    Clock *clock = nullptr;
    static AgeUploadTarget service();
};

// Whether the images may go to `url`: https on one of `hosts`, no user
// information, and a path inside "/idade/" that stays there once resolved
// (no dot segments, plain or encoded, no encoded slash or backslash, no
// empty segment).
bool ageServiceAddressAllowed(const QString &url, const QList<QString> &hosts);

inline constexpr qint64 largestAgeReplyBytes = 16384;
inline constexpr Milliseconds ageUploadHeadLimit{150'000};
inline constexpr Milliseconds ageUploadChunkLimit{30'000};

// POSTs the envelope to the start reply's "service_url" with its "ticket"
// as the bearer credential, and returns the reply object. Throws FormatError
// "age_service" for a refused address (before any byte leaves), a status
// other than 200 or a reply over 16384 bytes; RequestTimeout,
// TransportError and JsonDecodeError as they come.
QCoro::Task<JsonMap> sendAgeImages(JsonMap start, QByteArray envelope, AgeUploadTarget target);
QCoro::Task<JsonMap> sendAgeImages(JsonMap start, QByteArray envelope);

using AgeImageSender = std::function<QCoro::Task<JsonMap>(JsonMap start, QByteArray envelope)>;

// The operating system's age signal, read over "plimor/age_signals". Only
// Android and iOS answer it; everywhere else it is never called.
class AgeSignals {
public:
    using ChannelCall = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

    AgeSignals() = default;
    AgeSignals(ChannelCall channel, bool platformHasSignals);

    bool platformHasSignals() const { return _platformHasSignals; }
    // Never throws: every failure is {"status": "unavailable"}.
    QCoro::Task<JsonMap> read(QString nonce, QString userId) const;

private:
    ChannelCall _channel;
    bool _platformHasSignals = false;
};

class AgeVerificationController {
public:
    AgeVerificationController(HttpApi &api, std::function<bool()> isCurrent, AgeSignals storeSignals = AgeSignals(),
                              AgeImageSender sendImages = AgeImageSender());
    ~AgeVerificationController();
    AgeVerificationController(const AgeVerificationController &) = delete;
    AgeVerificationController &operator=(const AgeVerificationController &) = delete;

    const JsonMap &consent() const { return _consent; }
    std::int64_t remainingToday() const { return _remainingToday; }

    // The consent start; failures reach the caller.
    QCoro::Task<JsonMap> loadConsent();
    // An outcome; never throws.
    QCoro::Task<QString> store(QString userId);
    // An outcome; never throws. The two images, and the envelope made of
    // them, are zero-filled in place on every path, for every holder.
    QCoro::Task<QString> document(QByteArray documentJpeg, QByteArray selfieJpeg);

private:
    QCoro::Task<QString> documentSteps(QByteArray documentJpeg, QByteArray selfieJpeg, QByteArray *envelope);

    HttpApi &_api;
    std::function<bool()> _isCurrent;
    AgeSignals _signals;
    AgeImageSender _sendImages;
    JsonMap _consent;
    std::int64_t _remainingToday = 0;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

} // namespace plimor
