#include "soak/soak_run.h"

#include "core/async/nonce.h"
#include "core/json/readers.h"
#include "core/models/ids.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/message_actions.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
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

#include <algorithm>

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
    // "device N", for the reports: a device keeps its name across the
    // accounts signed in on it.
    QString name;
    QString userId;
    FakeSession session;
    // What survives a restart of the program: its stored preferences and
    // the secret store.
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    TestNetworkInterfaces interfaces;
    std::shared_ptr<SocketGateway> gateway;
    std::unique_ptr<PlimorState> state;
    // The step under way; one at a time, as one person acts.
    std::optional<Completion<bool>> step;
    // The ids of the messages the client's gateway handed it.
    QSet<QString> heard;
    // The "s" of the last event its gateway passed on; 0 before any.
    qint64 lastSequence = 0;
    // READY events its gateway passed on since its last sign-in or start.
    int readies = 0;
    int sent = 0;
    // What happened to this device, in virtual time, for a report.
    QStringList journal;

    QString label() const { return u"%1 (%2)"_s.arg(name, userId); }

    // A new gateway session starts its numbers again, and the gateway passes
    // events on in order, so the last one is where the client stands.
    void noteSequence(const JsonMap &event)
    {
        if (event.value(u"s").isInteger())
            lastSequence = event.value(u"s").toInteger();
    }
};

// What a sign-out left behind to be checked: the tokens of the session it
// ended, and where the double's logs stood when it returned.
struct SignedOutSession {
    QString client;
    QString userId;
    QString family;
    QSet<QString> tokens;
    qsizetype requestsBefore = 0;
    int connectionsBefore = 0;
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

// A sign-out that could not reach the service still signs out here; the
// run counts it as done either way and checks what it left.
QCoro::Task<bool> logoutStep(PlimorState *state)
{
    try {
        co_await state->logout();
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> signInStep(PlimorState *state, JsonMap record)
{
    co_await state->session().acceptSession(record);
    co_await state->bootstrap();
    co_return state->session().signedIn();
}

// The program's start-up over what the last run stored.
QCoro::Task<bool> startStep(PlimorState *state)
{
    co_await state->initialize();
    co_return state->session().signedIn();
}

enum class SessionEvent { SignOutSameUser, SignOutOtherUser, Restart };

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
        // A program that starts again asks whether it is still current.
        _service->seed("GET", u"/client/version"_s, FakeReply::json(JsonMap()));
        countRenewals();
        notePages();
        const FakeSeededAccount account = _service->seedAccount();
        const QString guildId = account.guildIds.first();
        // Two text channels that all three accounts read, and the
        // conversation of the first two.
        _channels = account.channelIds.value(guildId).mid(0, 2);
        if (_options.devices)
            _channels.append(account.dmId);
        _users = {account.userId, account.friendId};
        if (_options.devices)
            _users.append(account.memberId);

        // The first account on two devices, then the other two.
        const QStringList devices =
            _options.devices ? QStringList{account.userId, account.userId, account.friendId, account.memberId}
                             : QStringList{account.userId, account.friendId};
        for (const QString &userId : devices) {
            if (!addClient(userId))
                return _figures;
        }
        if (_options.devices)
            planSessionEvents();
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
            // Found before the renewal spends the token it names.
            const QString family =
                _service->records().sessionFamilies.value(string(request.json().toMap()[u"refresh"]));
            FakeReply reply = renew(request);
            for (const auto &client : _clients) {
                if (!family.isEmpty() && client->session.family == family)
                    note(*client, u"renewal answered %1"_s.arg(reply.status));
            }
            return reply;
        });
    }

    // Which device a request came from, by its session.
    SoakClient *clientOf(const FakeRequest &request) const
    {
        const QByteArray authorization = request.header("Authorization");
        const auto token = _service->records().accessTokens.constFind(QString::fromUtf8(authorization.mid(7)));
        if (token == _service->records().accessTokens.constEnd())
            return nullptr;
        for (const auto &client : _clients) {
            if (client->session.family == token->family)
                return client.get();
        }
        return nullptr;
    }

    // Pages served and read marks taken, in the journal of the device that
    // asked.
    void notePages()
    {
        const FakeHandler page = _service->routeHandler("GET", u"/channels/{id}/messages"_s);
        _service->route("GET", u"/channels/{id}/messages"_s, [this, page](const FakeRequest &request) {
            FakeReply reply = page(request);
            if (SoakClient *client = clientOf(request))
                note(*client, u"page %1 %2 %3%4"_s.arg(request.param(u"id"_s), QString::fromLatin1(request.target))
                                  .arg(reply.status)
                                  .arg(reply.status == 200 ? u": "_s + pageSpan(reply.body) : QString()));
            return reply;
        });
        const FakeHandler remove = _service->routeHandler("DELETE", u"/channels/{id}/messages/{message}"_s);
        _service->route("DELETE", u"/channels/{id}/messages/{message}"_s, [this, remove](const FakeRequest &request) {
            FakeReply reply = remove(request);
            if (SoakClient *client = clientOf(request))
                note(*client, u"delete of %1 answered %2"_s.arg(request.param(u"message"_s)).arg(reply.status));
            return reply;
        });
        const FakeHandler ack = _service->routeHandler("POST", u"/channels/{id}/messages/{message}/ack"_s);
        _service->route("POST", u"/channels/{id}/messages/{message}/ack"_s, [this, ack](const FakeRequest &request) {
            FakeReply reply = ack(request);
            if (SoakClient *client = clientOf(request))
                note(*client,
                     u"ack %1 to %2 %3"_s.arg(request.param(u"id"_s), request.param(u"message"_s)).arg(reply.status));
            return reply;
        });
    }

    // The messages a page holds, as a count and the ids it spans.
    static QString pageSpan(const QByteArray &body)
    {
        const JsonList messages = objects(decodeJson(body));
        if (messages.isEmpty())
            return u"empty"_s;
        return u"%1 from %2 to %3"_s.arg(messages.size())
            .arg(string(messages.at(messages.size() - 1).toMap()[u"id"]), string(messages.at(0).toMap()[u"id"]));
    }

    // What a device holds of a channel when it opens it: the cached list,
    // or else the stored copy the opening restores, with every id it holds
    // so that a message it kept shows in the report.
    QString heldOnOpening(const SoakClient &client, const QString &channelId) const
    {
        PlimorState &state = *client.state;
        if (state.chat().messageCache().contains(channelId))
            return u"cache holds %1"_s.arg(state.chat().messages(channelId).size());
        const auto stored =
            client.preferences->values.constFind(u"messages.%1.%2"_s.arg(state.session().userId(), channelId));
        if (stored == client.preferences->values.constEnd())
            return u"no stored copy"_s;
        const QString *text = std::get_if<QString>(&*stored);
        QStringList ids;
        if (text) {
            for (const Json &message : objects(decodeJson(text->toUtf8())))
                ids.append(string(message.toMap()[u"id"]));
        }
        return u"stored copy restored: %1"_s.arg(ids.join(u' '));
    }

    bool addClient(const QString &userId)
    {
        auto client = std::make_unique<SoakClient>();
        client->name = u"device %1"_s.arg(_clients.size() + 1);
        await(client->preferences->load());
        makeState(*client);
        SoakClient &added = *client;
        _clients.push_back(std::move(client));
        return signIn(added, userId);
    }

    // A program over the device's stored preferences and secret store, with
    // a gateway of its own.
    void makeState(SoakClient &client)
    {
        StateServices services;
        services.clock = _clock.get();
        services.preferences = client.preferences;
        services.vault = client.vault;
        services.api = std::make_shared<HttpApi>(*_clock);
        services.api->setBaseUrl(_service->baseUrl());
        SocketGatewayConfig config;
        config.url = _service->gatewayUrl();
        config.networkInterfaces = &client.interfaces;
        config.random = [this](quint32 bound) { return random().below(bound); };
        services.gateway = client.gateway = std::make_shared<SocketGateway>(config, *_clock);
        services.voice = std::make_shared<RecordingVoice>();
        unwatchedServices(services);
        client.state = std::make_unique<PlimorState>(std::move(services));
        client.state->texts().setBuiltIn(StateTexts::loadBuiltIn());
        client.readies = 0;
        SoakClient *listener = &client;
        QObject::connect(
            client.gateway.get(), &SocketGateway::events, client.gateway.get(), [this, listener](const JsonMap &event) {
                listener->noteSequence(event);
                const QString type = string(event[u"t"]);
                const JsonMap data = object(event[u"d"]);
                if (type.startsWith(u"MESSAGE_"_s) || type == u"READY"_s)
                    note(*listener,
                         u"%1 s=%2 %3 in %4 %5"_s.arg(type)
                             .arg(event.value(u"s").toInteger())
                             .arg(string(data[u"id"]), string(data[u"channel_id"]), string(data[u"content"])));
                if (type.startsWith(u"REACTION_"_s))
                    note(*listener,
                         u"%1 s=%2 %3 %4 by %5, shown [%6]"_s.arg(type)
                             .arg(event.value(u"s").toInteger())
                             .arg(string(data[u"message_id"]), string(data[u"emoji"]), string(data[u"user_id"]),
                                  shownReactions(*listener, string(data[u"channel_id"]), string(data[u"message_id"]))));
                if (type == u"READ_STATE_UPDATE"_s)
                    note(*listener, u"%1 s=%2 %3 to %4 with %5"_s.arg(type)
                                        .arg(event.value(u"s").toInteger())
                                        .arg(string(data[u"channel_id"]), string(data[u"last_read_id"]))
                                        .arg(data[u"mention_count"].toInteger(0)));
                // Where the device's read states stand after
                // an event that may move them.
                if (type == u"MESSAGE_CREATE"_s || type == u"MESSAGE_DELETE"_s || type == u"READ_STATE_UPDATE"_s ||
                    type == u"READY"_s)
                    noteReadStates(*listener);
                if (event[u"t"] == Json(u"READY"_s))
                    ++listener->readies;
                if (event[u"t"] == Json(u"MESSAGE_CREATE"_s))
                    listener->heard.insert(string(object(event[u"d"])[u"id"]));
            });
    }

    void note(SoakClient &client, const QString &line)
    {
        client.journal.append(u"%1 %2"_s.arg(_clock->elapsed()).arg(line));
    }

    // The reactions a device shows on a message of a channel it holds.
    static QString shownReactions(const SoakClient &client, const QString &channelId, const QString &messageId)
    {
        if (!client.state)
            return {};
        for (const Message &message : client.state->chat().messages(channelId)) {
            if (message.id() == messageId)
                return reactionsText(message.record()[u"reactions"]);
        }
        return u"not held"_s;
    }

    // Each channel of the run as the device and the double see its read
    // state, in a line for the journal.
    void noteReadStates(SoakClient &client)
    {
        if (!client.state || !client.state->session().signedIn())
            return;
        QStringList states;
        for (const QString &channelId : std::as_const(_channels)) {
            const std::optional<Channel> channel = client.state->chat()._readableChannel(channelId);
            if (!channel)
                continue;
            const ReadState held = client.state->unread().readState(*channel);
            const JsonMap truth = _service->records().readStates.value(client.userId).value(channelId);
            states.append(u"%1 %2/%3 (double %4/%5)"_s.arg(channelId.right(2), held.lastReadId.right(6))
                              .arg(held.mentionCount.toInteger(0))
                              .arg(string(truth[u"last_read_id"]).right(6))
                              .arg(truth[u"mention_count"].toInteger(0)));
        }
        note(client, u"read states "_s + states.join(u", "_s));
    }

    // Moves the clock on until the work is done; false when it never was.
    bool runToEnd(Completion<bool> &work)
    {
        for (int round = 0; round < 600 && !work.isDone(); ++round)
            tick(100ms);
        return work.isDone();
    }

    // The outcome of finished work; false when it failed.
    bool outcome(Completion<bool> &work, const QString &what)
    {
        try {
            return result(work);
        } catch (const std::exception &error) {
            _figures.problems.append(what + u": "_s + QString::fromUtf8(error.what()));
            return false;
        }
    }

    // Once the gateway is ready, the person opens the first channel.
    bool openFirstChannel(SoakClient &client)
    {
        for (int round = 0; round < 600 && client.readies == 0; ++round)
            tick(100ms);
        if (client.readies == 0) {
            _figures.problems.append(u"client %1 never got READY"_s.arg(client.label()));
            return false;
        }
        const std::optional<Channel> first = client.state->chat()._readableChannel(_channels.first());
        if (!first) {
            _figures.problems.append(u"client %1 cannot read the channel"_s.arg(client.label()));
            return false;
        }
        note(client, u"select %1, %2"_s.arg(first->id(), heldOnOpening(client, first->id())));
        Completion<bool> selected = share(selectStep(_clock.get(), client.state.get(), *first));
        if (!runToEnd(selected) || !outcome(selected, u"client %1 did not open the channel"_s.arg(client.label()))) {
            _figures.problems.append(u"client %1 did not open the channel"_s.arg(client.label()));
            return false;
        }
        return true;
    }

    bool signIn(SoakClient &client, const QString &userId)
    {
        client.userId = userId;
        client.session = _service->signIn(userId);
        client.readies = 0;
        Completion<bool> signedIn = share(signInStep(client.state.get(), _service->sessionRecord(client.session)));
        if (!runToEnd(signedIn) || !outcome(signedIn, u"client %1 did not sign in"_s.arg(client.label()))) {
            _figures.problems.append(u"client %1 did not sign in"_s.arg(client.label()));
            return false;
        }
        return openFirstChannel(client);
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

    // The connection a client holds now, found by its sign-in, since two
    // devices share a user; -1 while it has none.
    int connectionOf(const SoakClient &client) const
    {
        FakeGateway &gateway = _service->gateway();
        for (int connection = gateway.connectionCount() - 1; connection >= 0; --connection) {
            if (gateway.isOpen(connection) && gateway.familyOf(connection) == client.session.family)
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
            const int connection = connectionOf(client);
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
        QString content = soakPrefix + u"%1 #%2"_s.arg(client.name).arg(++client.sent);
        // Some messages mention another account, whose mention count the
        // double then raises.
        if (random().chance(0.2)) {
            const QString other = random().pick(_users);
            if (other != client.userId)
                content += u" <@%1>"_s.arg(other);
        }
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
            gateway.armFault(connectionOf(*client), FakeFault::GatewayStall);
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
            note(client, u"select %1, %2"_s.arg(target, heldOnOpening(client, target)));
            return share(selectStep(_clock.get(), &state, *channel));
        }
        if (draw < 60)
            return send(client);
        if (draw < 68) {
            state.typing().typing();
            return share(done());
        }
        // Edits and deletes take one of the account's own messages the
        // client shows (the other device may be changing it too); reactions
        // any message of the run.
        QList<Message> own;
        QList<Message> anyone;
        for (const Message &message : state.chat().messages(open->id())) {
            if (!message.content().startsWith(soakPrefix))
                continue;
            anyone.append(message);
            if (message.author().id() == client.userId)
                own.append(message);
        }
        if (draw < 90 && !own.isEmpty()) {
            const Message message = random().pick(own);
            note(client, u"%1 %2"_s.arg(draw < 82 ? u"edit"_s : u"delete"_s, message.id()));
            if (draw < 82) {
                ++_figures.edits;
                return share(actionStep(_clock.get(), &state, message, u"edit"_s,
                                        message.content().section(u" edited"_s, 0, 0) +
                                            u" edited %1"_s.arg(random().below(1000))));
            }
            ++_figures.deletes;
            return share(actionStep(_clock.get(), &state, message, u"delete"_s, {}));
        }
        if (draw < 90 || anyone.isEmpty())
            return share(done());
        const Message message = random().pick(anyone);
        const QString emoji = random().pick(QStringList{u"👍"_s, u"🎉"_s});
        ++_figures.reactions;
        return share(actionStep(_clock.get(), &state, message,
                                random().chance(0.7) ? u"reaction"_s : u"removeReaction"_s, emoji));
    }

    // The person has the window in front and the open channel's newest
    // messages in view, so the conversation view marks what it shows read,
    // as it does whenever its rows change; a failed mark is tried again on
    // the next pass, as the view's next read check would.
    void readWhatIsShown(SoakClient &client)
    {
        if (client.state && client.state->session().signedIn() && client.state->navigation().channel())
            runInBackground(client.state->notifications().acknowledgeShown(), u"read acknowledgement"_s);
    }

    // Lets the sockets work a little, then moves the clock on. The person
    // reads on whatever the soak waits for: events that land while a step
    // is finishing, or before the next channel opens, were on screen too,
    // and the client left their mentions uncounted for that reason.
    void tick(Milliseconds by)
    {
        spinUntil([] { return false; }, 2);
        QCoreApplication::processEvents();
        for (auto &client : _clients)
            readWhatIsShown(*client);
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
            while (!_sessionEvents.isEmpty() && _sessionEvents.first().first <= faultsTaken())
                runSessionEvent(_sessionEvents.takeFirst().second);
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

    // Sign-outs and restarts, at points of the run drawn from the seed: at
    // least one of each kind in every run, and one more per 300 faults.
    void planSessionEvents()
    {
        const int each = 1 + _options.faults / 300;
        for (SessionEvent kind :
             {SessionEvent::SignOutSameUser, SessionEvent::SignOutOtherUser, SessionEvent::Restart}) {
            for (int index = 0; index < each; ++index)
                _sessionEvents.append({int(random().below(quint32(std::max(1, _options.faults)))), kind});
        }
        std::stable_sort(_sessionEvents.begin(), _sessionEvents.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
    }

    void runSessionEvent(SessionEvent kind)
    {
        SoakClient &client = *_clients.at(random().below(quint32(_clients.size())));
        // The person finishes what they were doing first.
        if (client.step) {
            runToEnd(*client.step);
            if (client.step->isDone())
                finishStep(client);
            else
                return;
        }
        note(client, kind == SessionEvent::Restart           ? u"restart"_s
                     : kind == SessionEvent::SignOutSameUser ? u"sign-out, then in again"_s
                                                             : u"sign-out, then in as another account"_s);
        switch (kind) {
        case SessionEvent::SignOutSameUser:
            signOutAndIn(client, client.userId);
            break;
        case SessionEvent::SignOutOtherUser: {
            QStringList others = _users;
            others.removeAll(client.userId);
            signOutAndIn(client, random().pick(others));
            break;
        }
        case SessionEvent::Restart:
            restart(client);
            break;
        }
    }

    void signOutAndIn(SoakClient &client, const QString &nextUserId)
    {
        SignedOutSession gone;
        gone.client = client.label();
        gone.userId = client.userId;
        gone.family = client.session.family;
        // Every token of the sign-in the double still honours, and the one
        // the client holds.
        const FakeRecords &records = _service->records();
        for (auto token = records.accessTokens.cbegin(); token != records.accessTokens.cend(); ++token) {
            if (token.value().family == gone.family)
                gone.tokens.insert(token.key());
        }
        for (auto refresh = records.sessionFamilies.cbegin(); refresh != records.sessionFamilies.cend(); ++refresh) {
            if (refresh.value() == gone.family)
                gone.tokens.insert(refresh.key());
        }
        if (const std::optional<QString> &held = client.state->session().refreshToken())
            gone.tokens.insert(*held);
        Completion<bool> out = share(logoutStep(client.state.get()));
        if (!runToEnd(out)) {
            _figures.problems.append(u"the sign-out of client %1 never returned"_s.arg(client.label()));
            return;
        }
        // What the client wrote before the sign-out returned may still be on
        // its way to the double: the sockets run on while the clock stands
        // still, so nothing new is started meanwhile.
        spinUntil([] { return false; }, 100);
        QCoreApplication::processEvents();
        gone.requestsBefore = _service->requests().size();
        gone.connectionsBefore = _service->gateway().connectionCount();
        _signedOut.append(gone);
        ++_figures.signOuts;
        if (client.state->session().signedIn())
            _figures.problems.append(u"client %1 is still signed in after its sign-out"_s.arg(client.label()));
        if (!signIn(client, nextUserId))
            return;
        ++_figures.signIns;
        if (nextUserId != gone.userId) {
            // Late replies of the old session land first.
            for (int round = 0; round < 20; ++round)
                tick(100ms);
            checkForgotten(client, gone);
        }
    }

    // Nothing of the account signed out on this device is left, once
    // another one signed in: not in memory, not in the stored preferences,
    // not in the secret store.
    void checkForgotten(SoakClient &client, const SignedOutSession &gone)
    {
        const FakeRecords &records = _service->records();
        PlimorState &state = *client.state;
        const QString who = u"client %1, after %2 signed out"_s.arg(client.label(), gone.userId);
        if (state.session().userId() != client.userId)
            _figures.problems.append(u"%1, is signed in as %2"_s.arg(who, state.session().userId()));
        if (state.session().refreshToken() && gone.tokens.contains(*state.session().refreshToken()))
            _figures.problems.append(u"%1, holds its refresh token"_s.arg(who));
        for (const QString &channelId : std::as_const(_channels)) {
            const qsizetype held = state.chat().messages(channelId).size();
            if (held > 0 && !records.canSee(client.userId, channelId))
                _figures.problems.append(
                    u"%1, holds %2 messages of channel %3, which only it could read"_s.arg(who).arg(held).arg(
                        channelId));
        }
        for (const Channel &conversation : state.directMessages().dms()) {
            if (!records.canSee(client.userId, conversation.id()))
                _figures.problems.append(u"%1, lists its conversation %2"_s.arg(who, conversation.id()));
        }
        const QRegularExpression userInKey(u"(?<![0-9])%1(?![0-9])"_s.arg(gone.userId));
        for (auto stored = client.preferences->values.cbegin(); stored != client.preferences->values.cend(); ++stored) {
            if (stored.key().contains(userInKey))
                _figures.problems.append(u"%1, stores its preference \"%2\""_s.arg(who, stored.key()));
            if (const QString *text = std::get_if<QString>(&stored.value())) {
                for (const QString &token : gone.tokens) {
                    if (!token.isEmpty() && text->contains(token))
                        _figures.problems.append(u"%1, stores its token in \"%2\""_s.arg(who, stored.key()));
                }
            }
        }
        const std::optional<QString> vaulted = await(client.vault->read());
        if (vaulted && gone.tokens.contains(*vaulted))
            _figures.problems.append(u"%1, keeps its refresh token in the secret store"_s.arg(who));
    }

    // The program closes and starts again over what it stored.
    void restart(SoakClient &client)
    {
        client.state->dispose();
        tick(100ms);
        client.state.reset();
        client.gateway.reset();
        makeState(client);
        Completion<bool> started = share(startStep(client.state.get()));
        if (!runToEnd(started) || !outcome(started, u"client %1 did not start again"_s.arg(client.label()))) {
            _figures.problems.append(u"client %1 did not come back signed in after its restart"_s.arg(client.label()));
            return;
        }
        ++_figures.restarts;
        if (client.state->session().userId() != client.userId)
            _figures.problems.append(
                u"client %1 came back from its restart as %2"_s.arg(client.label(), client.state->session().userId()));
        openFirstChannel(client);
    }

    // No request carrying a signed-out session's token reached the double
    // after the sign-out returned, on the REST API or the gateway.
    void checkSignedOutSessions()
    {
        const QList<FakeRequest> &requests = _service->requests();
        FakeGateway &gateway = _service->gateway();
        for (const SignedOutSession &gone : std::as_const(_signedOut)) {
            for (qsizetype index = gone.requestsBefore; index < requests.size(); ++index) {
                const FakeRequest &request = requests.at(index);
                const QByteArray authorization = request.header("Authorization");
                bool carries = authorization.startsWith("Bearer ") &&
                               gone.tokens.contains(QString::fromUtf8(authorization.mid(7)));
                const Json body = request.body.isEmpty() ? Json() : request.json();
                carries = carries || (body.isMap() && gone.tokens.contains(string(body.toMap()[u"refresh"])));
                if (carries)
                    _figures.problems.append(
                        u"client %1 sent %2 %3 with the session of %4 after its sign-out returned"_s.arg(
                            gone.client, QString::fromLatin1(request.method), QString::fromLatin1(request.target),
                            gone.userId));
            }
            for (int connection = gone.connectionsBefore; connection < gateway.connectionCount(); ++connection) {
                for (const JsonMap &frame : gateway.frames(connection)) {
                    if (gone.tokens.contains(string(object(frame.value(u"d"))[u"token"])))
                        _figures.problems.append(
                            u"client %1 opened gateway connection %2 with the session of %3 after its sign-out"_s
                                .arg(gone.client)
                                .arg(connection)
                                .arg(gone.userId));
                }
            }
        }
    }

    void finishStep(SoakClient &client)
    {
        try {
            if (!result(*client.step))
                ++_givenUp;
        } catch (const std::exception &error) {
            _figures.problems.append(
                u"a step of client %1 failed: %2"_s.arg(client.label(), QString::fromUtf8(error.what())));
        }
        client.step.reset();
    }

    // Where each client stands, for a run that stopped making progress.
    void describeClients()
    {
        for (const auto &client : _clients) {
            _figures.problems.append(u"client %1: signed in %2, gateway connected %3, stopped %4, connection %5, "
                                     "step under way %6, last request %7, heard up to s=%8 of %9"_s.arg(client->label())
                                         .arg(client->state->session().signedIn())
                                         .arg(client->gateway->isConnected())
                                         .arg(client->gateway->isStopped())
                                         .arg(connectionOf(*client))
                                         .arg(client->step && !client->step->isDone())
                                         .arg(lastRequestOf(client->userId))
                                         .arg(client->lastSequence)
                                         .arg(sessionSequenceOf(*client)));
        }
    }

    // Where the double sent a message's event to a client, for a report.
    QString wireTrace(const SoakClient &client, const QString &messageId) const
    {
        FakeGateway &gateway = _service->gateway();
        QStringList seen;
        for (int connection = 0; connection < gateway.connectionCount(); ++connection) {
            if (gateway.familyOf(connection) != client.session.family)
                continue;
            for (const JsonMap &frame : gateway.sentFrames(connection)) {
                if (frame.value(u"t").toText() == u"MESSAGE_CREATE" &&
                    string(object(frame.value(u"d"))[u"id"]) == messageId)
                    seen.append(u"%1%2 s=%3"_s.arg(connection)
                                    .arg(gateway.isOpen(connection) ? u"(open)"_s : u""_s)
                                    .arg(frame.value(u"s").toInteger()));
            }
        }
        return u" sent on %1; last connection %2"_s.arg(seen.join(u", "_s)).arg(connectionOf(client));
    }

    // The last sequence number the double gave the session of a client's
    // current connection; -1 while it has none.
    qint64 sessionSequenceOf(const SoakClient &client) const
    {
        FakeGateway &gateway = _service->gateway();
        const int connection = connectionOf(client);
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
            if (!client->gateway->isConnected() || connectionOf(*client) < 0)
                return false;
            // The double's last event may still be on the wire (or held by a
            // stall): the client has not settled until it has heard it.
            if (client->lastSequence != sessionSequenceOf(*client))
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
            checkMessages(*client);
            checkReadStates(*client);
            if (!client->state->session().signedIn())
                _figures.problems.append(u"client %1 was signed out"_s.arg(client->label()));
            int open = 0;
            FakeGateway &gateway = _service->gateway();
            for (int connection = 0; connection < gateway.connectionCount(); ++connection)
                open += gateway.isOpen(connection) && gateway.familyOf(connection) == client->session.family ? 1 : 0;
            if (open != 1 || !client->gateway->isConnected())
                _figures.problems.append(
                    u"client %1 holds %2 live gateway connections"_s.arg(client->label()).arg(open));
        }
        checkSignedOutSessions();

        FakeGateway &gateway = _service->gateway();
        // Every sign-in and start opens a connection of its own and
        // identifies afresh.
        const int sessionsStarted = int(_clients.size()) + _figures.signIns + _figures.restarts;
        _figures.reconnects = gateway.connectionCount() - sessionsStarted;
        _figures.resumes = gateway.resumeCount();
        _figures.freshIdentifies = gateway.identifyCount() - sessionsStarted;
        _figures.forcedUnauthorized =
            _figures.faults.value(FakeFault::UnauthorizedOnce) + _figures.faults.value(FakeFault::ExpireToken);
        // One renewal per forced wave, for each of the two ways a client
        // hears of it (a refused call, a refused gateway session), one per
        // natural expiry of a token on the clock and one per start: more is
        // a loop. Every client hears a forced wave, since it ends every
        // token the double gave.
        const int tokenLifetimes = int(_figures.virtualMs / (900 * 1000)) + 1;
        const int bound = 2 * _figures.forcedUnauthorized * int(_clients.size()) +
                          int(_clients.size()) * tokenLifetimes + _figures.restarts;
        if (_figures.renewals > bound)
            _figures.problems.append(u"%1 renewals for %2 forced 401s: the renewal loops"_s.arg(_figures.renewals)
                                         .arg(_figures.forcedUnauthorized));
        checkLog();
        if (!_figures.problems.isEmpty())
            printJournals();
        if (!_figures.problems.isEmpty()) {
            // What went wrong in the background, to tell a mend where to look.
            for (const QString &line : std::as_const(_log.lines)) {
                if (line.startsWith(u"Plimor "_s) && line.contains(u" failed: "_s))
                    _figures.problems.append(u"log: "_s + line.left(160));
            }
        }
    }

    // For a failed run, what happened to the messages the problems name on
    // every device, and the pages, steps and sessions of the devices they
    // name: a disagreement's cause lies in their order.
    void printJournals() const
    {
        static const QRegularExpression idPattern(u"\\b\\d{18}\\b"_s);
        QSet<QString> ids;
        for (const QString &problem : _figures.problems) {
            for (auto match = idPattern.globalMatch(problem); match.hasNext();)
                ids.insert(match.next().captured());
        }
        const QString problems = _figures.problems.join(u'\n');
        // SOAK_JOURNAL shows every line of the devices named, the events of
        // every message included.
        const bool whole = qEnvironmentVariableIsSet("SOAK_JOURNAL");
        for (const auto &client : _clients) {
            const bool named = problems.contains(client->label());
            for (const QString &line : std::as_const(client->journal)) {
                bool show = named && (whole || !line.contains(u"MESSAGE_"_s));
                for (const QString &id : std::as_const(ids))
                    show = show || line.contains(id);
                if (show)
                    qWarning("journal of %s: %s", qPrintable(client->label()), qPrintable(line));
            }
        }
    }

    void disagree(const QString &problem)
    {
        ++_figures.disagreeing;
        _figures.problems.append(problem);
    }

    // The channel on screen against the double: every message once, in
    // its order, with its last edit and reactions, and none it deleted.
    // Another channel is read again whenever it is opened.
    void checkMessages(SoakClient &client)
    {
        FakeRecords &records = _service->records();
        int seen = 0;
        int lost = 0;
        int doubled = 0;
        PlimorState &state = *client.state;
        const std::optional<Channel> &onScreen = state.navigation().channel();
        const QString channelId = onScreen ? onScreen->id() : QString();
        if (_channels.contains(channelId)) {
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
                                                 client.label(), id, string(record[u"content"]), channelId,
                                                 client.heard.contains(id) ? u"heard"_s : u"never heard"_s) +
                                             wireTrace(client, id));
                    continue;
                }
                seen += soak ? 1 : 0;
                if (times > 1) {
                    ++doubled;
                    _figures.problems.append(u"client %1 shows %2 %3 times"_s.arg(client.label(), id).arg(times));
                }
                for (const Message &message : shown) {
                    if (message.id() != id)
                        continue;
                    if (message.content() != string(record[u"content"]))
                        disagree(u"client %1 shows %2 as \"%3\", not \"%4\""_s.arg(
                            client.label(), id, message.content(), string(record[u"content"])));
                    const QString held = reactionsText(message.record()[u"reactions"]);
                    const QString truthReactions =
                        reactionsText(records.messageFor(record, client.userId)[u"reactions"]);
                    if (held != truthReactions)
                        disagree(u"client %1 shows the reactions of %2 as [%3], the double holds [%4]"_s.arg(
                            client.label(), id, held, truthReactions));
                    break;
                }
            }
            QSet<QString> held;
            for (const JsonMap &record : truth)
                held.insert(string(record[u"id"]));
            QString previous;
            for (const Message &message : shown) {
                if (!held.contains(message.id()))
                    disagree(u"client %1 still shows %2 \"%3\", which the double no longer has"_s.arg(
                        client.label(), message.id(), message.content()));
                if (!previous.isEmpty() && compareIds(previous, message.id()) >= 0)
                    disagree(u"client %1 shows %2 after %3"_s.arg(client.label(), message.id(), previous));
                previous = message.id();
            }
        }
        _figures.seen.append(seen);
        _figures.lost.append(lost);
        _figures.doubled.append(doubled);
    }

    // Reactions as "emoji count [me]" in emoji order, whatever order a list
    // holds them in.
    static QString reactionsText(const Json &reactions)
    {
        QStringList entries;
        for (const Json &entry : objects(reactions)) {
            const JsonMap reaction = entry.toMap();
            const qint64 count = reaction[u"count"].toInteger(0);
            if (count <= 0)
                continue;
            entries.append(u"%1 %2%3"_s.arg(string(reaction[u"emoji"]))
                               .arg(count)
                               .arg(reaction[u"me"].isTrue() ? u" me"_s : u""_s));
        }
        entries.sort();
        return entries.join(u", "_s);
    }

    // How far the client's account has read each channel of the run, and
    // its mentions there, against the double's read states.
    void checkReadStates(SoakClient &client)
    {
        FakeRecords &records = _service->records();
        PlimorState &state = *client.state;
        for (const QString &channelId : std::as_const(_channels)) {
            if (!records.canSee(client.userId, channelId))
                continue;
            const std::optional<Channel> channel = state.chat()._readableChannel(channelId);
            if (!channel) {
                disagree(u"client %1 does not list channel %2"_s.arg(client.label(), channelId));
                continue;
            }
            const ReadState held = state.unread().readState(*channel);
            const JsonMap truth = records.readStates.value(client.userId).value(channelId);
            const QString lastRead = string(truth[u"last_read_id"]);
            const qint64 mentions = truth[u"mention_count"].toInteger(0);
            if (held.lastReadId != lastRead || held.mentionCount.toInteger(0) != mentions)
                disagree(u"client %1 has read channel %2 to %3 with %4 mentions; the double says %5 with %6"_s
                             .arg(client.label(), channelId, held.lastReadId)
                             .arg(held.mentionCount.toInteger(0))
                             .arg(lastRead)
                             .arg(mentions));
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
        for (const SignedOutSession &gone : std::as_const(_signedOut))
            tokens.unite(gone.tokens);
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
    // The accounts of the run, each signed in on one device at least.
    QStringList _users;
    QList<std::pair<int, SessionEvent>> _sessionEvents;
    QList<SignedOutSession> _signedOut;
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
    lines << u"edits: %1, deletes: %2, reactions: %3"_s.arg(edits).arg(deletes).arg(reactions);
    lines << u"sign-outs: %1 (signed in again: %2), restarts: %3"_s.arg(signOuts).arg(signIns).arg(restarts);
    for (qsizetype index = 0; index < seen.size(); ++index)
        lines << u"client %1: seen %2, lost %3, doubled %4"_s.arg(index + 1)
                     .arg(seen.at(index))
                     .arg(lost.value(index))
                     .arg(doubled.value(index));
    lines << u"accepted twice: %1"_s.arg(acceptedTwice);
    lines << u"disagreeing: %1"_s.arg(disagreeing);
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
