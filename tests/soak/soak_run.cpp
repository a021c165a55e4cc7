#include "soak/soak_run.h"

#include "core/async/nonce.h"
#include "core/json/readers.h"
#include "core/models/ids.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "state/chat/chat_state.h"
#include "state/chat/message_actions.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/realtime/typing_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "support/async_test.h"
#include "support/fake_service/fake_service.h"
#include "support/memory_preference_store.h"
#include "support/memory_vault.h"
#include "support/recording_clock.h"
#include "support/state_doubles.h"
#include "support/test_network_interfaces.h"

#include <QCoreApplication>
#include <QMutex>
#include <QRegularExpression>

#include <functional>
#include <memory>

namespace plimor::test {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Everything the program would have written to its log during a run.
QMutex logMutex;
QStringList *logLines = nullptr;
QtMessageHandler previousHandler = nullptr;

void recordLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&logMutex);
        if (logLines)
            logLines->append(message);
    }
    // Only problems reach the test's output; a soak's debug lines would
    // drown it.
    if (type != QtDebugMsg && type != QtInfoMsg && previousHandler)
        previousHandler(type, context, message);
}

class LogCapture {
public:
    LogCapture()
    {
        QMutexLocker lock(&logMutex);
        logLines = &lines;
        previousHandler = qInstallMessageHandler(recordLog);
    }
    ~LogCapture()
    {
        QMutexLocker lock(&logMutex);
        qInstallMessageHandler(previousHandler);
        logLines = nullptr;
    }
    QStringList lines;
};

// The routes the driver's steps reach, where REST faults are armed.
const QList<std::pair<QByteArray, QString>> &faultedRoutes()
{
    static const QList<std::pair<QByteArray, QString>> routes = {
        {"POST", u"/channels/{id}/messages"_s},
        {"POST", u"/channels/{id}/messages"_s},
        {"POST", u"/channels/{id}/messages"_s},
        {"PATCH", u"/channels/{id}/messages/{message}"_s},
        {"DELETE", u"/channels/{id}/messages/{message}"_s},
        {"PUT", u"/channels/{id}/messages/{message}/reactions/{emoji}/@me"_s},
        {"GET", u"/channels/{id}/messages"_s},
    };
    return routes;
}

const QString soakPrefix = u"soak "_s;

struct SoakClient {
    QString userId;
    FakeSession session;
    TestNetworkInterfaces interfaces;
    std::shared_ptr<SocketGateway> gateway;
    std::unique_ptr<PlimorState> state;
    // The step under way; one at a time, as one person acts.
    std::optional<Completion<bool>> step;
    // The ids of the messages the client's gateway handed it.
    QSet<QString> heard;
    // The "s" of the last event its gateway passed on; 0 before any.
    qint64 lastSequence = 0;
    int sent = 0;

    // A new gateway session starts its numbers again, and the gateway passes
    // events on in order, so the last one is where the client stands.
    void noteSequence(const JsonMap &event)
    {
        if (event.value(u"s").isInteger())
            lastSequence = event.value(u"s").toInteger();
    }
};

// The seconds a refusal asks the client to wait, from its body or its
// "error" object; none when it asks nothing.
std::optional<qint64> retryAfter(const ApiError &error)
{
    for (const JsonMap &record : {error.body, object(error.body[u"error"])}) {
        if (record[u"retry_after"].isNumber())
            return qint64(record[u"retry_after"].toNumber());
    }
    return std::nullopt;
}

// Runs one attempt of a step again, as a person does after a failure,
// until it goes through; false when it never did.
QCoro::Task<bool> retried(Clock *clock, std::function<QCoro::Task<>()> attempt)
{
    for (int tries = 0; tries < 12; ++tries) {
        Milliseconds wait = 1000ms;
        try {
            co_await attempt();
            co_return true;
        } catch (const ApiError &error) {
            if (error.status == 404 || error.status == 403)
                co_return false;
            if (const std::optional<qint64> seconds = retryAfter(error))
                wait = Milliseconds(*seconds * 1000 + 100);
        } catch (const std::exception &) {}
        co_await sleepFor(*clock, wait);
    }
    co_return false;
}

// Named before the await: g++ 12 copies a temporary made inside a co_await
// expression bitwise and destroys it twice.
QCoro::Task<bool> sendStep(Clock *clock, PlimorState *state, QString content, QString nonce)
{
    std::function<QCoro::Task<>()> attempt = [state, content, nonce]() -> QCoro::Task<> {
        MessageActions::SendOptions options;
        options.nonce = nonce;
        return state->messageActions().sendMessage(content, std::nullopt, options);
    };
    const bool sent = co_await retried(clock, std::move(attempt));
    co_return sent;
}

QCoro::Task<bool> actionStep(Clock *clock, PlimorState *state, Message message, QString action, QString value)
{
    std::function<QCoro::Task<>()> attempt = [state, message, action, value]() -> QCoro::Task<> {
        MessageActions::ActionValue argument;
        if (!value.isEmpty())
            argument = value;
        return state->messageActions().messageAction(message, action, argument);
    };
    const bool done = co_await retried(clock, std::move(attempt));
    co_return done;
}

QCoro::Task<bool> selectStep(Clock *clock, PlimorState *state, Channel channel)
{
    // A page that did not load leaves an error on screen, and the person
    // opens the channel again.
    std::function<QCoro::Task<>()> attempt = [state, channel]() -> QCoro::Task<> {
        co_await state->chat().selectChannel(channel);
        if (state->errorText())
            throw std::runtime_error("the channel's page did not load");
    };
    const bool selected = co_await retried(clock, std::move(attempt));
    co_return selected;
}

QCoro::Task<bool> done()
{
    co_return true;
}

class SoakRun {
public:
    explicit SoakRun(const SoakOptions &options) : _options(options) {}

    SoakFigures run()
    {
        _figures.seed = _options.seed;
        _clock = std::make_unique<RecordingClock>();
        _service = std::make_unique<FakeService>(*_clock);
        if (!_service->start()) {
            _figures.problems.append(u"the double found no port"_s);
            return _figures;
        }
        _service->setFaultSeed(_options.seed);
        countRenewals();
        const FakeSeededAccount account = _service->seedAccount();
        const QString guildId = account.guildIds.first();
        _channels = account.channelIds.value(guildId).mid(0, 2);

        for (const QString &userId : {account.userId, account.friendId}) {
            if (!addClient(userId))
                return _figures;
        }
        drive();
        if (_options.heldLastEvent > 0ms)
            holdLastEvent();
        settle();
        check();
        for (auto &client : _clients)
            client->state.reset();
        _clients.clear();
        _service.reset();
        return _figures;
    }

private:
    FakeFaultRandom &random() { return _service->faultRandom(); }

    void countRenewals()
    {
        const FakeHandler renew = _service->routeHandler("POST", u"/auth/refresh"_s);
        _service->route("POST", u"/auth/refresh"_s, [this, renew](const FakeRequest &request) {
            ++_figures.renewals;
            return renew(request);
        });
    }

    bool addClient(const QString &userId)
    {
        auto client = std::make_unique<SoakClient>();
        client->userId = userId;
        auto preferences = std::make_shared<MemoryPreferenceStore>();
        await(preferences->load());
        StateServices services;
        services.clock = _clock.get();
        services.preferences = preferences;
        services.vault = std::make_shared<MemoryVault>();
        services.api = std::make_shared<HttpApi>(*_clock);
        services.api->setBaseUrl(_service->baseUrl());
        SocketGatewayConfig config;
        config.url = _service->gatewayUrl();
        config.networkInterfaces = &client->interfaces;
        config.random = [this](quint32 bound) { return random().below(bound); };
        services.gateway = client->gateway = std::make_shared<SocketGateway>(config, *_clock);
        services.voice = std::make_shared<RecordingVoice>();
        services.callEngine = std::make_shared<RecordingCallEngine>();
        services.alerts = std::make_shared<RecordingDesktopAlerts>();
        services.soundboardPlayer = std::make_shared<RecordingSoundboard>();
        services.audioDucking = std::make_shared<RecordingDucking>();
        services.noiseSuppression = std::make_shared<RecordingNoise>();
        services.updater = std::make_shared<ManifestUpdater>();
        services.systemLanguages = [] { return QStringList{u"en-US"_s}; };
        services.traySender = [](JsonMap) -> QCoro::Task<> { co_return; };
        client->state = std::make_unique<PlimorState>(std::move(services));
        client->state->texts().setBuiltIn(StateTexts::loadBuiltIn());

        int ready = 0;
        SoakClient *listener = client.get();
        QObject::connect(client->gateway.get(), &SocketGateway::events, client->gateway.get(),
                         [&ready, listener](const JsonMap &event) {
                             listener->noteSequence(event);
                             if (event[u"t"] == Json(u"READY"_s))
                                 ++ready;
                         });
        client->session = _service->signIn(userId);
        PlimorState &state = *client->state;
        try {
            await(state.session().acceptSession(_service->sessionRecord(client->session)));
            await(state.bootstrap());
        } catch (const std::exception &error) {
            _figures.problems.append(u"client %1 did not sign in: %2"_s.arg(userId, QString::fromUtf8(error.what())));
            return false;
        }
        if (!spinUntil([&] { return ready > 0; })) {
            _figures.problems.append(u"client %1 never got READY"_s.arg(userId));
            return false;
        }
        QObject::disconnect(client->gateway.get(), &SocketGateway::events, client->gateway.get(), nullptr);
        QObject::connect(client->gateway.get(), &SocketGateway::events, client->gateway.get(),
                         [listener](const JsonMap &event) {
                             listener->noteSequence(event);
                             if (event[u"t"] == Json(u"MESSAGE_CREATE"_s))
                                 listener->heard.insert(string(object(event[u"d"])[u"id"]));
                         });
        _clock->advance(0ms);
        const std::optional<Channel> first = state.chat()._readableChannel(_channels.first());
        if (!first) {
            _figures.problems.append(u"client %1 cannot read the channel"_s.arg(userId));
            return false;
        }
        await(state.chat().selectChannel(*first));
        _clients.push_back(std::move(client));
        return true;
    }

    int faultsTaken() const
    {
        int total = 0;
        const FakeFaultCounts counts = _service->faultCounts();
        for (int count : counts)
            total += count;
        return total;
    }

    int armedRestFaults() const
    {
        int armed = 0;
        QSet<QString> seen;
        for (const auto &[method, path] : faultedRoutes()) {
            if (!seen.contains(QString::fromLatin1(method) + path)) {
                seen.insert(QString::fromLatin1(method) + path);
                armed += _service->armedFaults(method, path);
            }
        }
        return armed;
    }

    int armedGatewayFaults() const
    {
        FakeGateway &gateway = _service->gateway();
        int armed = 0;
        for (int connection = 0; connection < gateway.connectionCount(); ++connection)
            armed += gateway.isOpen(connection) ? gateway.armedFaults(connection) : 0;
        return armed;
    }

    // The connection a user's client holds now; -1 while it has none.
    int connectionOf(const QString &userId) const
    {
        FakeGateway &gateway = _service->gateway();
        for (int connection = gateway.connectionCount() - 1; connection >= 0; --connection) {
            if (gateway.isOpen(connection) && gateway.userOf(connection) == userId)
                return connection;
        }
        return -1;
    }

    void armFaults()
    {
        const QList<FakeFault> rest = allRestFaults();
        const QList<FakeFault> onGateway = allGatewayFaults();
        if (armedRestFaults() < 2 && random().chance(0.5)) {
            const auto &[method, path] = random().pick(faultedRoutes());
            _service->armFault(method, path, random().pick(rest));
        }
        if (armedGatewayFaults() == 0 && random().chance(0.3)) {
            const SoakClient &client = *_clients.at(random().below(quint32(_clients.size())));
            const int connection = connectionOf(client.userId);
            if (connection < 0)
                return;
            const FakeFault fault = random().pick(onGateway);
            FakeGateway &gateway = _service->gateway();
            if (fault == FakeFault::DelayResumed || fault == FakeFault::RefuseResume) {
                // Taken by the resume that follows a cut.
                gateway.armNextConnection(fault);
                gateway.armFault(connection, FakeFault::GatewayDropBeforeFrame);
            } else {
                gateway.armFault(connection, fault);
            }
        }
    }

    Completion<bool> send(SoakClient &client)
    {
        ++_figures.sent;
        const QString content = soakPrefix + u"%1 #%2"_s.arg(client.userId).arg(++client.sent);
        // The composer's nonce: the author and the next nonce of the clock,
        // made once per draft and kept by its retries.
        const QString nonce = client.userId + u"-"_s + nextNonce(*_clock);
        return share(sendStep(_clock.get(), client.state.get(), content, nonce));
    }

    // Ends the step under way, then runs this one to its end.
    void runStep(SoakClient &client, const std::function<Completion<bool>()> &start)
    {
        for (int round = 0; round < 600 && client.step && !client.step->isDone(); ++round)
            tick(100ms);
        if (client.step && client.step->isDone())
            finishStep(client);
        if (client.step)
            return;
        client.step = start();
        for (int round = 0; round < 600 && !client.step->isDone(); ++round)
            tick(100ms);
    }

    // Both clients open the first channel; then one of them sends a message
    // whose events the double holds on both gateway connections for longer
    // than the settling needs to see the clients quiet.
    void holdLastEvent()
    {
        for (auto &client : _clients) {
            runStep(*client, [&] {
                const std::optional<Channel> channel = client->state->chat()._readableChannel(_channels.first());
                return channel ? share(selectStep(_clock.get(), client->state.get(), *channel)) : share(done());
            });
        }
        FakeGateway &gateway = _service->gateway();
        gateway.setStallTime(_options.heldLastEvent);
        for (auto &client : _clients)
            gateway.armFault(connectionOf(client->userId), FakeFault::GatewayStall);
        runStep(*_clients.front(), [&] { return send(*_clients.front()); });
    }

    // One person's next step, drawn from the seed.
    Completion<bool> nextStep(SoakClient &client)
    {
        PlimorState &state = *client.state;
        const std::optional<Channel> &open = state.navigation().channel();
        const quint32 draw = random().below(100);
        if (!open || draw < 8) {
            const QString target = _channels.at(random().below(quint32(_channels.size())));
            const std::optional<Channel> channel = state.chat()._readableChannel(target);
            if (!channel)
                return share(done());
            return share(selectStep(_clock.get(), &state, *channel));
        }
        if (draw < 60) {
            ++_figures.sent;
            return send(client);
        }
        if (draw < 68) {
            state.typing().typing();
            return share(done());
        }
        // Edits, deletes and reactions take one of the person's own
        // messages the client shows.
        QList<Message> own;
        for (const Message &message : state.chat().messages(open->id())) {
            if (message.content().startsWith(soakPrefix) && message.author().id() == client.userId)
                own.append(message);
        }
        if (own.isEmpty())
            return share(done());
        const Message message = random().pick(own);
        if (draw < 82)
            return share(
                actionStep(_clock.get(), &state, message, u"edit"_s,
                           message.content().section(u" edited"_s, 0, 0) + u" edited %1"_s.arg(random().below(1000))));
        if (draw < 90)
            return share(actionStep(_clock.get(), &state, message, u"delete"_s, {}));
        return share(actionStep(_clock.get(), &state, message, u"reaction"_s, u"👍"_s));
    }

    // Lets the sockets work a little, then moves the clock on.
    void tick(Milliseconds by)
    {
        spinUntil([] { return false; }, 2);
        QCoreApplication::processEvents();
        _clock->advance(by);
        ++_figures.steps;
    }

    void drive()
    {
        const int limit = _options.faults * 200 + 2000;
        while (faultsTaken() < _options.faults) {
            if (_figures.steps > limit) {
                _figures.problems.append(
                    u"the faults were not all taken: %1 of %2"_s.arg(faultsTaken()).arg(_options.faults));
                describeClients();
                break;
            }
            armFaults();
            for (auto &client : _clients) {
                if (client->step && !client->step->isDone())
                    continue;
                if (client->step)
                    finishStep(*client);
                client->step = nextStep(*client);
            }
            tick(100ms);
        }
        _figures.faultTotal = faultsTaken();
        _figures.faults = _service->faultCounts();
        _service->clearFaults();
    }

    void finishStep(SoakClient &client)
    {
        try {
            if (!result(*client.step))
                ++_givenUp;
        } catch (const std::exception &error) {
            _figures.problems.append(
                u"a step of client %1 failed: %2"_s.arg(client.userId, QString::fromUtf8(error.what())));
        }
        client.step.reset();
    }

    // Where each client stands, for a run that stopped making progress.
    void describeClients()
    {
        for (const auto &client : _clients) {
            _figures.problems.append(u"client %1: signed in %2, gateway connected %3, stopped %4, connection %5, "
                                     "step under way %6, last request %7, heard up to s=%8 of %9"_s.arg(client->userId)
                                         .arg(client->state->session().signedIn())
                                         .arg(client->gateway->isConnected())
                                         .arg(client->gateway->isStopped())
                                         .arg(connectionOf(client->userId))
                                         .arg(client->step && !client->step->isDone())
                                         .arg(lastRequestOf(client->userId))
                                         .arg(client->lastSequence)
                                         .arg(sessionSequenceOf(client->userId)));
        }
    }

    // Where the double sent a message's event to a user, for a report.
    QString wireTrace(const QString &userId, const QString &messageId) const
    {
        FakeGateway &gateway = _service->gateway();
        QStringList seen;
        for (int connection = 0; connection < gateway.connectionCount(); ++connection) {
            if (gateway.userOf(connection) != userId)
                continue;
            for (const JsonMap &frame : gateway.sentFrames(connection)) {
                if (frame.value(u"t").toText() == u"MESSAGE_CREATE" &&
                    string(object(frame.value(u"d"))[u"id"]) == messageId)
                    seen.append(u"%1%2 s=%3"_s.arg(connection)
                                    .arg(gateway.isOpen(connection) ? u"(open)"_s : u""_s)
                                    .arg(frame.value(u"s").toInteger()));
            }
        }
        return u" sent on %1; last connection %2"_s.arg(seen.join(u", "_s)).arg(connectionOf(userId));
    }

    // The last sequence number the double gave the session of a user's
    // current connection; -1 while it has none.
    qint64 sessionSequenceOf(const QString &userId) const
    {
        FakeGateway &gateway = _service->gateway();
        const int connection = connectionOf(userId);
        return connection < 0 ? -1 : gateway.sequenceOf(gateway.sessionOf(connection));
    }

    QString lastRequestOf(const QString &userId) const
    {
        for (auto request = _service->requests().crbegin(); request != _service->requests().crend(); ++request) {
            if (_service->authenticatedUser(*request) == userId || request->body.contains(userId.toUtf8()))
                return QString::fromLatin1(request->method + ' ' + request->target);
        }
        return {};
    }

    bool settled() const
    {
        for (const auto &client : _clients) {
            if (client->step && !client->step->isDone())
                return false;
            if (!client->gateway->isConnected() || connectionOf(client->userId) < 0)
                return false;
            // The double's last event may still be on the wire (or held by a
            // stall): the client has not settled until it has heard it.
            if (client->lastSequence != sessionSequenceOf(client->userId))
                return false;
        }
        return _service->heldCount() == 0;
    }

    void settle()
    {
        // Every step ends and both clients come back; then the service must
        // stay quiet for a while, so that late replays and reloads have
        // landed.
        int quiet = 0;
        qsizetype requests = -1;
        for (int round = 0; round < 600 && quiet < 10; ++round) {
            tick(500ms);
            for (auto &client : _clients) {
                if (client->step && client->step->isDone())
                    finishStep(*client);
            }
            const bool still = settled() && requests == _service->requests().size();
            quiet = still ? quiet + 1 : 0;
            requests = _service->requests().size();
        }
        if (quiet < 10) {
            _figures.problems.append(u"the clients did not settle"_s);
            describeClients();
        }
        _figures.virtualMs = _clock->elapsed();
    }

    void check()
    {
        FakeRecords &records = _service->records();
        // What the double holds: the truth each client is held to.
        QHash<QString, int> accepted;
        for (const QString &channelId : std::as_const(_channels)) {
            for (const JsonMap &record : records.messages.value(channelId)) {
                const QString content = string(record[u"content"]).section(u" edited"_s, 0, 0);
                if (content.startsWith(soakPrefix))
                    ++accepted[content];
            }
        }
        for (auto entry = accepted.cbegin(); entry != accepted.cend(); ++entry) {
            if (entry.value() > 1) {
                ++_figures.acceptedTwice;
                _figures.problems.append(u"the double took \"%1\" %2 times"_s.arg(entry.key()).arg(entry.value()));
            }
        }
        _figures.accepted = int(accepted.size() + _deletedIds().size());

        for (const auto &client : _clients) {
            int seen = 0;
            int lost = 0;
            int doubled = 0;
            PlimorState &state = *client->state;
            // The channel on screen is held to the double; another one is
            // read again whenever it is opened.
            const std::optional<Channel> &onScreen = state.navigation().channel();
            for (const QString &channelId : std::as_const(_channels)) {
                if (!onScreen || onScreen->id() != channelId)
                    continue;
                const QList<JsonMap> truth = records.messages.value(channelId);
                const QList<Message> shown = state.chat().messages(channelId);
                QHash<QString, int> shownCount;
                for (const Message &message : shown)
                    ++shownCount[message.id()];
                const QString oldest = shown.isEmpty() ? QString() : shown.first().id();
                for (const JsonMap &record : truth) {
                    const QString id = string(record[u"id"]);
                    if (!string(record[u"thread_root_id"]).isEmpty())
                        continue;
                    const bool soak = string(record[u"content"]).startsWith(soakPrefix);
                    if (!oldest.isEmpty() && compareIds(id, oldest) < 0)
                        continue;
                    const int times = shownCount.value(id);
                    if (times == 0) {
                        lost += soak ? 1 : 0;
                        _figures.problems.append(u"client %1 lacks %2 \"%3\" in channel %4 (%5 its event)"_s.arg(
                                                     client->userId, id, string(record[u"content"]), channelId,
                                                     client->heard.contains(id) ? u"heard"_s : u"never heard"_s) +
                                                 wireTrace(client->userId, id));
                        continue;
                    }
                    seen += soak ? 1 : 0;
                    if (times > 1) {
                        ++doubled;
                        _figures.problems.append(u"client %1 shows %2 %3 times"_s.arg(client->userId, id).arg(times));
                    }
                    for (const Message &message : shown) {
                        if (message.id() == id && message.content() != string(record[u"content"])) {
                            _figures.problems.append(u"client %1 shows %2 as \"%3\", not \"%4\""_s.arg(
                                client->userId, id, message.content(), string(record[u"content"])));
                            break;
                        }
                    }
                }
                QSet<QString> held;
                for (const JsonMap &record : truth)
                    held.insert(string(record[u"id"]));
                QString previous;
                for (const Message &message : shown) {
                    if (!held.contains(message.id()))
                        _figures.problems.append(
                            u"client %1 still shows %2 \"%3\", which the double no longer has"_s.arg(
                                client->userId, message.id(), message.content()));
                    if (!previous.isEmpty() && compareIds(previous, message.id()) >= 0)
                        _figures.problems.append(
                            u"client %1 shows %2 after %3"_s.arg(client->userId, message.id(), previous));
                    previous = message.id();
                }
            }
            _figures.seen.append(seen);
            _figures.lost.append(lost);
            _figures.doubled.append(doubled);

            if (!state.session().signedIn())
                _figures.problems.append(u"client %1 was signed out"_s.arg(client->userId));
            int open = 0;
            FakeGateway &gateway = _service->gateway();
            for (int connection = 0; connection < gateway.connectionCount(); ++connection)
                open += gateway.isOpen(connection) && gateway.userOf(connection) == client->userId ? 1 : 0;
            if (open != 1 || !client->gateway->isConnected())
                _figures.problems.append(
                    u"client %1 holds %2 live gateway connections"_s.arg(client->userId).arg(open));
        }

        FakeGateway &gateway = _service->gateway();
        _figures.reconnects = gateway.connectionCount() - int(_clients.size());
        _figures.resumes = gateway.resumeCount();
        _figures.freshIdentifies = gateway.identifyCount() - int(_clients.size());
        _figures.forcedUnauthorized =
            _figures.faults.value(FakeFault::UnauthorizedOnce) + _figures.faults.value(FakeFault::ExpireToken);
        // One renewal per forced wave, for each of the two ways a client
        // hears of it (a refused call, a refused gateway session), and one per
        // natural expiry of a token on the clock: more is a loop.
        const int tokenLifetimes = int(_figures.virtualMs / (900 * 1000)) + 1;
        const int bound = 2 * _figures.forcedUnauthorized + int(_clients.size()) * tokenLifetimes;
        if (_figures.renewals > bound)
            _figures.problems.append(u"%1 renewals for %2 forced 401s: the renewal loops"_s.arg(_figures.renewals)
                                         .arg(_figures.forcedUnauthorized));
        checkLog();
        if (!_figures.problems.isEmpty()) {
            // What went wrong in the background, to tell a mend where to look.
            for (const QString &line : std::as_const(_log.lines)) {
                if (line.startsWith(u"Plimor "_s) && line.contains(u" failed: "_s))
                    _figures.problems.append(u"log: "_s + line.left(160));
            }
        }
    }

    QSet<QString> _deletedIds() const
    {
        QSet<QString> gone;
        for (const QString &channelId : std::as_const(_channels)) {
            QSet<QString> held;
            for (const JsonMap &record : _service->records().messages.value(channelId))
                held.insert(string(record[u"id"]));
            for (const FakeRequest &request : _service->requests()) {
                const QStringList segments = request.rawApiPath().split(u'/');
                if (request.method == "DELETE" && segments.size() == 5 && segments.at(2) == channelId &&
                    !held.contains(segments.at(4)))
                    gone.insert(segments.at(4));
            }
        }
        return gone;
    }

    void checkLog()
    {
        QSet<QString> tokens;
        for (const FakeRequest &request : _service->requests()) {
            const QByteArray authorization = request.header("Authorization");
            if (authorization.startsWith("Bearer "))
                tokens.insert(QString::fromUtf8(authorization.mid(7)));
            const Json body = request.body.isEmpty() ? Json() : request.json();
            if (body.isMap() && body.toMap()[u"refresh"].isText())
                tokens.insert(string(body.toMap()[u"refresh"]));
        }
        for (const auto &client : _clients) {
            tokens.insert(client->session.access);
            tokens.insert(client->session.refresh);
        }
        static const QRegularExpression jwt(u"eyJ[A-Za-z0-9_-]{8,}\\.eyJ"_s);
        for (const QString &line : std::as_const(_log.lines)) {
            bool carries = line.contains(jwt) || line.contains(u"Bearer "_s);
            for (const QString &token : std::as_const(tokens))
                carries = carries || (!token.isEmpty() && line.contains(token));
            if (carries)
                _figures.problems.append(u"the log carries a token: "_s + line.left(200));
        }
    }

    SoakOptions _options;
    SoakFigures _figures;
    LogCapture _log;
    std::unique_ptr<RecordingClock> _clock;
    std::unique_ptr<FakeService> _service;
    std::vector<std::unique_ptr<SoakClient>> _clients;
    QStringList _channels;
    int _givenUp = 0;
};

} // namespace

QString SoakFigures::report() const
{
    QStringList lines;
    lines << u"seed: %1"_s.arg(seed);
    lines << u"faults injected: %1"_s.arg(faultTotal);
    for (FakeFault fault : allRestFaults() + allGatewayFaults())
        lines << u"  %1: %2"_s.arg(fakeFaultName(fault)).arg(faults.value(fault));
    lines << u"messages sent: %1"_s.arg(sent);
    lines << u"messages accepted: %1"_s.arg(accepted);
    for (qsizetype index = 0; index < seen.size(); ++index)
        lines << u"client %1: seen %2, lost %3, doubled %4"_s.arg(index + 1)
                     .arg(seen.at(index))
                     .arg(lost.value(index))
                     .arg(doubled.value(index));
    lines << u"accepted twice: %1"_s.arg(acceptedTwice);
    lines << u"renewals: %1 (forced 401s: %2)"_s.arg(renewals).arg(forcedUnauthorized);
    lines << u"reconnects: %1"_s.arg(reconnects);
    lines << u"resumes: %1"_s.arg(resumes);
    lines << u"fresh identifies: %1"_s.arg(freshIdentifies);
    lines << u"steps: %1, virtual time: %2 s"_s.arg(steps).arg(virtualMs / 1000);
    lines << u"problems: %1"_s.arg(problems.size());
    for (const QString &problem : problems.mid(0, 40))
        lines << u"  "_s + problem;
    return lines.join(u'\n');
}

SoakFigures runSoak(const SoakOptions &options)
{
    SoakRun run(options);
    return run.run();
}

} // namespace plimor::test
