/*
 * Merges three sources into one verdict on this client's release: the service's reply to a check,
 * the REST client's "outdated" error, and the manifest the updater holds. A status change raises
 * the revision and then notifies listeners. The generation counter lets an "outdated" error that
 * arrives during a check win over that check's reply. The update actions go either to the updater
 * or to the store page. Code that resumes after a wait and touches members looks at the shared
 * alive flag first, because the object may be gone by then.
 */
#include "state/session/client_version_state.h"

#include "core/build_constants.h"
#include "core/json/readers.h"
#include "core/platform_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "services/desktop_updater.h"
#include "state/change_batcher.h"
#include "state/state_services.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

QString statusName(ClientVersionStatus status)
{
    switch (status) {
    case ClientVersionStatus::current:
        return u"current"_s;
    case ClientVersionStatus::outdated:
        return u"outdated"_s;
    case ClientVersionStatus::unsupported:
        return u"unsupported"_s;
    case ClientVersionStatus::unknown:
        break;
    }
    return u"unknown"_s;
}

// Built outside the coroutines: g++ 12 cannot keep a braced list of
// literals in a coroutine frame.
QString versionPath()
{
    return apiPath({u"client", u"version"});
}

// An unknown latest release gives an empty string, so a comparison of labels also notices the
// first one to appear.
QString latestLabel(const ClientVersionInfo &info)
{
    return info.latest ? info.latest->label() : QString();
}

} // namespace

ClientVersionState::ClientVersionState(StateServices &services, ChangeBatcher &batcher)
    : _services(services),
      _batcher(batcher),
      _distributionChannel(build::distributionChannel)
{}

QCoro::Task<> ClientVersionState::checkClientVersion()
{
    if (_batcher.isDisposed() || _busy)
        co_return;
    _busy = true;
    // Copied before the wait: _clientOutdated raises the counter, so a check begun at generation 3
    // is dropped when its reply finds 4.
    const qint64 generation = _generation;
    const std::shared_ptr<bool> alive = _alive;
    JsonMap query{{u"platform"_s, build::platform}};
    if (const std::optional<QString> channel = clientVersionChannel(build::distributionChannel))
        query.insert(u"channel"_s, *channel);
    query.insert(u"version"_s, builtInRelease().label());
    std::optional<Json> reply;
    try {
        reply = co_await _services.rest().request(HttpMethod::Get, versionPath(), Json(), query);
    } catch (...) {
        // A failed check leaves the status as it was.
    }
    if (!*alive)
        co_return;
    // Released before the checks below, so that a failed or overtaken check does not block the
    // next one.
    _busy = false;
    if (!reply || _batcher.isDisposed() || generation != _generation)
        co_return;
    _clientVersion = ClientVersionInfo::fromJson(*reply);
    // The reply has just replaced the whole record, so the updater's newer release must be folded
    // in again before listeners look.
    _useUpdaterVersion();
    ++_revision;
    _batcher.notifyListeners();
}

void ClientVersionState::_clientOutdated(const JsonMap &error)
{
    if (_batcher.isDisposed())
        return;
    ++_generation;
    const ClientVersionInfo parsed = ClientVersionInfo::fromJson(error);
    ClientVersionInfo next;
    next.status = ClientVersionStatus::unsupported;
    // An error object that names no minimum must not erase the one learned earlier.
    next.minimum = parsed.minimum ? parsed.minimum : _clientVersion.minimum;
    next.latest = _clientVersion.latest;
    next.reason = parsed.reason;
    if (next.reason.isEmpty() && error[u"message"].isText())
        next.reason = error[u"message"].toText().trimmed();
    _clientVersion = next;
    ++_revision;
    _batcher.notifyListeners();
}

void ClientVersionState::_useUpdaterVersion()
{
    // Unsupported is the stronger verdict; going on could turn it into a mere "outdated".
    if (_clientVersion.status == ClientVersionStatus::unsupported)
        return;
    const std::optional<JsonMap> manifest = _services.updater->manifest();
    if (!manifest)
        return;
    const std::optional<ClientRelease> release = ClientRelease::fromJson(*manifest);
    if (!release || *release <= builtInRelease())
        return;
    // With 1.4 built in and 1.6 already known as latest, a manifest for 1.5 changes nothing; one
    // for 1.7 would become the latest.
    if (_clientVersion.latest && *release <= *_clientVersion.latest)
        return;
    _clientVersion.status = ClientVersionStatus::outdated;
    _clientVersion.latest = release;
}

void ClientVersionState::_updaterVersionChanged()
{
    if (_batcher.isDisposed())
        return;
    // _useUpdaterVersion returns no result, so the status and label are compared before and after.
    // An unchanged pair raises no revision and wakes no listener.
    const QString before = statusName(_clientVersion.status) + u' ' + latestLabel(_clientVersion);
    _useUpdaterVersion();
    if (statusName(_clientVersion.status) + u' ' + latestLabel(_clientVersion) == before)
        return;
    ++_revision;
    _batcher.notifyListeners();
}

std::optional<ClientUpdateRoute> ClientVersionState::updateRoute() const
{
    return clientUpdateRoute(_distributionChannel);
}

QCoro::Task<> ClientVersionState::runClientUpdate()
{
    const std::optional<ClientUpdateRoute> route = updateRoute();
    if (_actionRunning || !route)
        co_return;
    _actionRunning = true;
    _batcher.notifyListeners();
    const std::shared_ptr<bool> alive = _alive;
    // Held back until the running flag is cleared and listeners are told; leaving at once would
    // block every later run.
    std::exception_ptr failure;
    try {
        if (*route == ClientUpdateRoute::backgroundInstaller) {
            const UpdateCheck retryFailed{.retryFailedInstall = true};
            if (_services.updater->stage() == UpdateStage::ready)
                co_await restartForUpdate();
            else
                co_await _services.updater->check(retryFailed);
        } else {
            // A browser that does not open is a failure the notice shows, not
            // a store page the person is left waiting for.
            const QUrl store(u"https://apps.apple.com/app/id"_s + build::appStoreNumber);
            const bool opened = co_await _services.openUrl(store);
            if (!opened)
                throw PlatformError(u"browser_unavailable"_s, u"The store page could not be opened."_s);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    _actionRunning = false;
    if (!_batcher.isDisposed())
        _batcher.notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> ClientVersionState::restartForUpdate()
{
    // Returns without an error, so runClientUpdate ends normally and the ready update stays for
    // another try.
    if (hooks.inCallOrVoice())
        co_return;
    co_await _services.updater->install();
}

void ClientVersionState::dismissClientUpdate()
{
    _noticeDismissed = true;
    ++_revision;
    _batcher.notifyListeners();
}

} // namespace plimor
