/*
 * Runs each read, write or delete of the token as its own asynchronous keychain job, built by
 * makeJob and started once its finished signal is connected. The answer comes through the done
 * callback, and the qa flag picks the service name that keeps the two slots apart.
 */
#include "runner/desktop/secret_store.h"

#include <qt6keychain/keychain.h>

namespace plimor {

namespace {
const QString refreshAccount = QStringLiteral("refresh");

// The job deletes itself after finishing, so callers must not delete it or keep the pointer.
template <typename Job>
Job *makeJob(const QString &service)
{
    auto *job = new Job(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(refreshAccount);
    return job;
}
} // namespace

// The QA name is built from _service because the parameter has been moved from by then; this
// relies on _service being declared first.
SecretStore::SecretStore(QString service) : _service(std::move(service)), _qaService(_service + QStringLiteral(".qa"))
{}

void SecretStore::read(bool qa, QObject *context, std::function<void(ReadResult)> done) const
{
    auto *job = makeJob<QKeychain::ReadPasswordJob>(serviceFor(qa));
    // If context is destroyed first, the connection goes with it and done is not called.
    QObject::connect(job, &QKeychain::Job::finished, context, [done = std::move(done)](QKeychain::Job *finished) {
        auto *reader = static_cast<QKeychain::ReadPasswordJob *>(finished);
        // Starts as Failed, so an error other than a missing entry is not taken for Missing.
        ReadResult result;
        if (reader->error() == QKeychain::NoError) {
            result.outcome = Outcome::Found;
            result.data = reader->binaryData();
        } else if (reader->error() == QKeychain::EntryNotFound) {
            result.outcome = Outcome::Missing;
        }
        done(result);
    });
    job->start();
}

void SecretStore::write(bool qa, const QByteArray &data, QObject *context, std::function<void(bool)> done) const
{
    auto *job = makeJob<QKeychain::WritePasswordJob>(serviceFor(qa));
    job->setBinaryData(data);
    QObject::connect(job, &QKeychain::Job::finished, context, [done = std::move(done)](QKeychain::Job *finished) {
        done(finished->error() == QKeychain::NoError);
    });
    job->start();
}

void SecretStore::remove(bool qa, QObject *context, std::function<void(bool)> done) const
{
    auto *job = makeJob<QKeychain::DeletePasswordJob>(serviceFor(qa));
    QObject::connect(job, &QKeychain::Job::finished, context, [done = std::move(done)](QKeychain::Job *finished) {
        done(finished->error() == QKeychain::NoError || finished->error() == QKeychain::EntryNotFound);
    });
    job->start();
}

} // namespace plimor
