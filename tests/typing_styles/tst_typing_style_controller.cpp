// The typing-style controller on a manual clock, its requests answered by
// hand in the order the test chooses.

#include "core/argument_error.h"
#include "core/async/async.h"
#include "core/format_error.h"
#include "core/json/json.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"
#include "typing_styles/typing_style_controller.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Every request the controller makes, held open until the test answers it.
struct ScriptedRequests {
    // One call of the controller. Copies of reply share one result: the test completes the copy in
    // the list, and the coroutine waiting on its own copy goes on.
    struct Request {
        QString method;
        QString path;
        // Without a value for a request that sends no body, which is not the same as an empty map.
        std::optional<JsonMap> body;
        Completion<JsonMap> reply;
    };
    // In the order the controller asked, so an index is the number of the request since the list
    // was last cleared.
    QList<Request> requests;

    // The function keeps a pointer to this object, which therefore has to outlive the controller
    // that calls it.
    PedidoDigitando function()
    {
        return [this](QString method, QString path, std::optional<JsonMap> body) -> QCoro::Task<JsonMap> {
            Completion<JsonMap> reply;
            // The request is listed before the first wait, so a test sees it as soon as the
            // controller's call returns. After the wait only the local reply is used, so an answer
            // may come when the function object is already gone.
            requests.append(Request{method, path, body, reply});
            co_return co_await reply;
        };
    }
    // The index must be that of a request with a body, such as a batch; a load has none.
    QStringList askedIds(qsizetype index) const
    {
        QStringList ids;
        for (const Json &id : requests[index].body->value(u"ids").toList())
            ids.append(id.toText());
        return ids;
    }
};

// A complete record as the service answers it, which the damaged rows below then break in one
// place.
JsonMap ownRecord(qint64 revision, const QString &phrase = u"codando"_s, int options = 1)
{
    JsonList opcoes;
    // Only the first option is unlocked and the names are in English alone. With options = 2 this
    // gives peca0, unlocked, and peca1, locked.
    for (int i = 0; i < options; ++i) {
        opcoes.append(JsonMap{{u"id"_s, u"peca%1"_s.arg(i)},
                              {u"edicao"_s, u"2026.01.15.1"_s},
                              {u"nomes"_s, JsonMap{{u"en"_s, u"Piece %1"_s.arg(i)}}},
                              {u"liberado"_s, i == 0}});
    }
    return JsonMap{{u"estilo"_s, JsonMap{{u"id"_s, u"meu"_s}, {u"frase"_s, phrase}, {u"itens"_s, JsonList()}}},
                   {u"revisao"_s, revision},
                   {u"opcoes"_s, opcoes},
                   {u"pode_personalizar"_s, true}};
}

// Leaves "itens" out, so a batch entry has to be accepted without it.
JsonMap styleJson(const QString &id, const QString &phrase)
{
    return JsonMap{{u"id"_s, id}, {u"frase"_s, phrase}};
}

// numberedIds(32, 8) gives estilo32 to estilo39.
QStringList numberedIds(int from, int count)
{
    QStringList ids;
    for (int i = from; i < from + count; ++i)
        ids.append(u"estilo%1"_s.arg(i));
    return ids;
}

} // namespace

class TypingStyleControllerTest : public QObject {
    Q_OBJECT

private:
    // Moves only when a test advances it, so the waits below take no real time. It is not set back
    // between tests, which therefore count on differences and not on absolute times.
    ManualClock clock;
    ScriptedRequests api;
    // Declared after the clock and the requests it uses, so it is destroyed before them.
    std::unique_ptr<ControleDigitando> controller;
    int notifications = 0;

    // Brings the controller to the loaded state: the given revision, the phrase "codando" and one
    // option. The list is cleared afterwards, so a test's own first request has index 0.
    void loaded(qint64 revision = 4)
    {
        // Start, answer, then await, in this order. Awaiting first would not end, since nobody
        // else answers the request.
        QCoro::Task<> load = controller->carregar();
        api.requests.last().reply.setValue(ownRecord(revision));
        test::await(std::move(load));
        api.requests.clear();
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test runs all cases on one object, so what an earlier case left in the list and the
        // counter is cleared here.
        api.requests.clear();
        notifications = 0;
        controller = std::make_unique<ControleDigitando>(u"plimor"_s, api.function(), clock);
        controller->addListener([this] { ++notifications; });
    }

    void cleanup() { controller.reset(); }

    void onlyTheTwoProductsAreKnown()
    {
        // The other accepted product besides the "plimor" that init() uses.
        QCOMPARE(ControleDigitando(u"vexlor"_s, api.function(), clock).produto(), u"vexlor"_s);
        try {
            ControleDigitando(u"outro"_s, api.function(), clock);
            QFAIL("an unknown product was taken");
        } catch (const ArgumentError &error) {
            // The error names the argument that was refused, not its value.
            QCOMPARE(error.name, u"produto"_s);
        }
    }

    void loadingAndSavingApplyTheWholeRecord()
    {
        // The task runs up to its request without being awaited, so the busy state and the request
        // can be checked at once.
        QCoro::Task<> load = controller->carregar();
        QVERIFY(controller->ocupado());
        QCOMPARE(api.requests.size(), 1);
        QCOMPARE(api.requests[0].method, u"GET"_s);
        // The product query is the request function's to add, once.
        QCOMPARE(api.requests[0].path, u"/digitando/me"_s);
        QVERIFY(!api.requests[0].body);
        // A second load while one runs is not repeated.
        test::await(controller->carregar());
        QCOMPARE(api.requests.size(), 1);

        // The phrase comes with a space on both sides and must be stored without them.
        api.requests[0].reply.setValue(ownRecord(4, u" codando "_s, 2));
        test::await(std::move(load));
        QVERIFY(controller->carregado());
        QVERIFY(!controller->ocupado());
        QVERIFY(controller->podePersonalizar());
        QCOMPARE(controller->revisao(), 4);
        QCOMPARE(controller->meuEstilo().frase(), u"codando"_s);
        QCOMPARE(controller->opcoes().size(), 2);
        QVERIFY(controller->opcoes()[0].liberado);
        QVERIFY(!controller->opcoes()[1].liberado);
        // The record names the piece in English only, so asking for Japanese has to fall back to
        // that name.
        QCOMPARE(controller->opcoes()[1].nome(u"ja"_s), u"Piece 1"_s);

        // The style has no id, and none may appear in the body below.
        const EstiloDigitando chosen({}, u"no café"_s, {ItemDigitando(u"peca0"_s, u"2026.01.15.1"_s)});
        QCoro::Task<> save = controller->salvar(chosen);
        QCOMPARE(api.requests.size(), 2);
        QCOMPARE(api.requests[1].method, u"POST"_s);
        QCOMPARE(api.requests[1].path, u"/digitando/me"_s);
        // Comparing the encoded text also fixes the order of the keys. The 4 is the revision
        // loaded before, which tells the service what the change is based on; the reply then
        // brings 5.
        QCOMPARE(encodeJson(*api.requests[1].body),
                 QByteArray(R"({"frase":"no café","itens":[{"id":"peca0","edicao":"2026.01.15.1"}],"revisao":4})"));
        api.requests[1].reply.setValue(ownRecord(5, u"no café"_s));
        test::await(std::move(save));
        QCOMPARE(controller->revisao(), 5);
        QCOMPARE(controller->meuEstilo().frase(), u"no café"_s);
        QVERIFY(!controller->ocupado());
    }

    // Each row damages one thing in a record of revision 9. The controller holds revision 4, so a
    // record applied in part would show.
    void aDamagedRecordChangesNothing_data()
    {
        QTest::addColumn<JsonMap>("reply");
        JsonMap noRevision = ownRecord(9);
        noRevision.remove(u"revisao");
        JsonMap textRevision = ownRecord(9);
        textRevision.insert(u"revisao"_s, u"9"_s);
        JsonMap fractionalRevision = ownRecord(9);
        // Equal in value to 9 but held as a floating-point number: the type is checked, not just
        // the value.
        fractionalRevision.insert(u"revisao"_s, 9.0);
        JsonMap noStyle = ownRecord(9);
        noStyle.remove(u"estilo");
        // In the user's own record a refused phrase rejects the whole reply. In a batch it costs
        // only its own entry.
        JsonMap unsafePhrase = ownRecord(9, u"<script>"_s);
        JsonMap optionNotMap = ownRecord(9);
        optionNotMap.insert(u"opcoes"_s, JsonList{u"peca0"_s});
        JsonMap namesNotText = ownRecord(9);
        namesNotText.insert(u"opcoes"_s, JsonList{JsonMap{{u"id"_s, u"peca0"_s},
                                                          {u"edicao"_s, u"2026.01.15.1"_s},
                                                          {u"nomes"_s, JsonMap{{u"en"_s, 3}}}}});
        QTest::newRow("revision missing") << noRevision;
        QTest::newRow("revision as text") << textRevision;
        QTest::newRow("fractional revision") << fractionalRevision;
        QTest::newRow("style missing") << noStyle;
        QTest::newRow("unsafe phrase") << unsafePhrase;
        QTest::newRow("option not a map") << optionNotMap;
        QTest::newRow("names not texts") << namesNotText;
    }

    void aDamagedRecordChangesNothing()
    {
        QFETCH(JsonMap, reply);
        loaded(4);
        // Loading and saving take the same reply. The second round starts from the state that the
        // first had to leave untouched.
        for (const bool saving : {false, true}) {
            QCoro::Task<> running =
                saving ? controller->salvar(EstiloDigitando({}, u"novo"_s)) : controller->carregar();
            // The list grows by one each round, so the newest request is the one to answer.
            api.requests.last().reply.setValue(reply);
            QVERIFY_THROWS_EXCEPTION(FormatError, test::await(std::move(running)));
            // The busy state must end on the error path too, or the controller would refuse later
            // saves.
            QVERIFY(!controller->ocupado());
            QVERIFY(controller->carregado());
            // Revision, phrase and options are all checked because the damage sits in a different
            // part in each row: good parts read before it must not have been stored.
            QCOMPARE(controller->revisao(), 4);
            QCOMPARE(controller->meuEstilo().frase(), u"codando"_s);
            QCOMPARE(controller->opcoes().size(), 1);
        }
    }

    void aFailedFirstLoadLeavesItUnloaded()
    {
        QCoro::Task<> load = controller->carregar();
        // The request's own exception has to reach whoever awaits the load, unlike in a batch,
        // where it is swallowed.
        api.requests[0].reply.setError(std::make_exception_ptr(std::runtime_error("offline")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(std::move(load)));
        QVERIFY(!controller->carregado());
        QVERIFY(!controller->ocupado());
        // A failed load does not count as one: saving stays refused, as there is no revision to
        // send.
        QVERIFY_THROWS_EXCEPTION(DigitandoIndisponivel, test::await(controller->salvar(EstiloDigitando())));
    }

    void aLongOptionListIsCut()
    {
        QCoro::Task<> load = controller->carregar();
        api.requests[0].reply.setValue(ownRecord(1, {}, 100));
        test::await(std::move(load));
        QCOMPARE(controller->opcoes().size(), ControleDigitando::maxOpcoes);
        // Of peca0 to peca99 the first 96 stay, so the cut is made at the end of the list. The
        // empty phrase of this record is accepted.
        QCOMPARE(controller->opcoes().last().item.id(), u"peca95"_s);
    }

    void savingIsRefusedWithoutARequest()
    {
        // Before any load.
        QVERIFY_THROWS_EXCEPTION(DigitandoIndisponivel, test::await(controller->salvar(EstiloDigitando())));
        QVERIFY(api.requests.isEmpty());
        // During a load.
        QCoro::Task<> load = controller->carregar();
        QVERIFY_THROWS_EXCEPTION(DigitandoIndisponivel, test::await(controller->salvar(EstiloDigitando())));
        // Still only the load's request: the refused save neither sent one nor disturbed the load,
        // which finishes normally below.
        QCOMPARE(api.requests.size(), 1);
        api.requests[0].reply.setValue(ownRecord(1));
        test::await(std::move(load));
        // After disposal.
        controller->dispose();
        QVERIFY_THROWS_EXCEPTION(DigitandoIndisponivel, test::await(controller->salvar(EstiloDigitando())));
        QCOMPARE(api.requests.size(), 1);
    }

    void aLoadAnsweredAfterDisposalIsDropped()
    {
        QCoro::Task<> load = controller->carregar();
        controller->dispose();
        // Counted after the disposal, so that a notification made when the load started is not
        // mistaken for one caused by its reply.
        const int before = notifications;
        api.requests[0].reply.setValue(ownRecord(7));
        // The await ends without an exception although the record is thrown away.
        test::await(std::move(load));
        QVERIFY(!controller->carregado());
        QCOMPARE(controller->revisao(), 0);
        QCOMPARE(notifications, before);
    }

    void batchesAskForThirtyTwoNewValidIds()
    {
        QStringList ids = numberedIds(0, 40);
        // Three entries that must not be asked for: a name with a capital, one of 97 characters
        // and a repeat of estilo0. The list now has 43 entries with 40 different valid ids.
        ids.insert(3, u"Estrela"_s);
        ids.insert(5, u"a"_s.repeated(97));
        ids.insert(7, u"estilo0"_s);
        QCoro::Task<> first = controller->resolver(ids);
        QCOMPARE(api.requests.size(), 1);
        QCOMPARE(api.requests[0].path, u"/digitando/estilos"_s);
        // The limit of 32 counts what is left after the filtering, so the batch runs from estilo0
        // to estilo31 in the caller's order.
        QCOMPARE(api.askedIds(0), numberedIds(0, 32));
        // Pending ids are not asked twice; the other eight go now.
        QCoro::Task<> second = controller->resolver(ids);
        QCOMPARE(api.requests.size(), 2);
        QCOMPARE(api.askedIds(1), numberedIds(32, 8));

        // The answer names one id of the 32. The others, like all eight of the second batch, are
        // stored as plain lines.
        api.requests[0].reply.setValue(JsonMap{{u"estilos"_s, JsonList{styleJson(u"estilo1"_s, u"oi"_s)}}});
        api.requests[1].reply.setValue(JsonMap());
        test::await(std::move(first));
        test::await(std::move(second));
        QCOMPARE(controller->consultar(u"estilo1"_s)->frase(), u"oi"_s);
        // Two different results: an id that was asked and not answered has an empty style, while
        // an id that was refused has no entry at all.
        QVERIFY(controller->consultar(u"estilo39"_s)->vazio());
        QVERIFY(!controller->consultar(u"Estrela"_s));
        QVERIFY(!controller->consultar(u"a"_s.repeated(97)));
        // Everything valid is cached now: nothing is asked again.
        test::await(controller->resolver(ids));
        QCOMPARE(api.requests.size(), 2);
    }

    void aBatchKeepsOnlyWhatItAskedFor()
    {
        QCoro::Task<> batch = controller->resolver({u"ana"_s, u"bia"_s, u"caio"_s});
        // One good entry, one that was not asked for, one with a refused phrase and one that is no
        // map. A bad entry must not spoil the good one beside it.
        const JsonList styles{styleJson(u"ana"_s, u"cantando"_s), styleJson(u"intrusa"_s, u"não pedi"_s),
                              styleJson(u"bia"_s, u"<b>"_s), u"not a map"_s};
        api.requests[0].reply.setValue(JsonMap{{u"estilos"_s, styles}});
        test::await(std::move(batch));
        // One notification for the whole batch, not one for each id.
        QCOMPARE(notifications, 1);
        QCOMPARE(controller->consultar(u"ana"_s)->frase(), u"cantando"_s);
        QVERIFY(!controller->consultar(u"intrusa"_s));
        // A damaged entry and an omitted id both get the plain line.
        QVERIFY(controller->consultar(u"bia"_s)->vazio());
        QVERIFY(controller->consultar(u"caio"_s)->vazio());

        // A plain line from an answered batch lasts 60 seconds. At 59 it still spares a request;
        // at 60 exactly it has expired and the id is asked for again.
        clock.advance(59s);
        test::await(controller->resolver({u"caio"_s}));
        QCOMPARE(api.requests.size(), 1);
        clock.advance(1s);
        QVERIFY(!controller->consultar(u"caio"_s));
        QCoro::Task<> again = controller->resolver({u"caio"_s});
        QCOMPARE(api.requests.size(), 2);
        api.requests[1].reply.setValue(JsonMap());
        // The last request is answered and awaited so that no task is left waiting when the test
        // ends.
        test::await(std::move(again));
    }

    void aFailedBatchWaitsTenSecondsQuietly()
    {
        QCoro::Task<> batch = controller->resolver({u"ana"_s});
        api.requests[0].reply.setError(std::make_exception_ptr(std::runtime_error("offline")));
        // The error does not reach the caller and listeners are not told: a style that could not
        // be fetched just shows as the plain line.
        test::await(std::move(batch));
        QCOMPARE(notifications, 0);
        QVERIFY(controller->consultar(u"ana"_s)->vazio());
        // After a failure the plain line lasts 10 seconds and not 60: no request at 9 seconds, a
        // new one at 10.
        clock.advance(9s);
        test::await(controller->resolver({u"ana"_s}));
        QCOMPARE(api.requests.size(), 1);
        clock.advance(1s);
        QCoro::Task<> again = controller->resolver({u"ana"_s});
        QCOMPARE(api.requests.size(), 2);
        api.requests[1].reply.setValue(JsonMap{{u"estilos"_s, JsonList{styleJson(u"ana"_s, u"voltei"_s)}}});
        test::await(std::move(again));
        QCOMPARE(controller->consultar(u"ana"_s)->frase(), u"voltei"_s);
    }

    void anInvalidationDropsTheBatchOnItsWay()
    {
        QCoro::Task<> batch = controller->resolver({u"ana"_s});
        controller->invalidar();
        // Listeners are told at once, since what they show may be out of date, even though no
        // reply has come yet.
        QCOMPARE(notifications, 1);
        // The pending id was released: a new batch asks for it again.
        QCoro::Task<> fresh = controller->resolver({u"ana"_s});
        QCOMPARE(api.requests.size(), 2);
        // The old reply arrives while the new request is still open. It must neither be stored nor
        // notify, or a style from before the invalidation would show.
        api.requests[0].reply.setValue(JsonMap{{u"estilos"_s, JsonList{styleJson(u"ana"_s, u"velho"_s)}}});
        test::await(std::move(batch));
        QVERIFY(!controller->consultar(u"ana"_s));
        QCOMPARE(notifications, 1);
        api.requests[1].reply.setValue(JsonMap{{u"estilos"_s, JsonList{styleJson(u"ana"_s, u"novo"_s)}}});
        test::await(std::move(fresh));
        QCOMPARE(controller->consultar(u"ana"_s)->frase(), u"novo"_s);
    }

    // A failure normally stores a plain line for ten seconds. Here it belongs to a batch that was
    // already dropped, so storing it would hold back the next request for the id.
    void aFailureAfterAnInvalidationCachesNothing()
    {
        QCoro::Task<> batch = controller->resolver({u"ana"_s});
        controller->invalidar();
        api.requests[0].reply.setError(std::make_exception_ptr(std::runtime_error("offline")));
        test::await(std::move(batch));
        QVERIFY(!controller->consultar(u"ana"_s));
    }

    void theOldestInsertedEntryIsEvicted()
    {
        // Answers the newest request, so each call must cause one: with ids that are all cached it
        // would answer an old request again. The empty reply stores plain lines.
        const auto resolve = [this](const QStringList &ids) {
            QCoro::Task<> batch = controller->resolver(ids);
            api.requests.last().reply.setValue(JsonMap());
            test::await(std::move(batch));
        };
        resolve({u"estilo0"_s});
        // Longer than the 60 seconds an entry lasts. The entries added below are stored after this
        // step, so they are still fresh.
        clock.advance(61s);
        // estilo0 has expired; asked again it is overwritten in place, so it
        // stays the oldest entry.
        for (int from = 1; from < 128; from += 32)
            resolve(numberedIds(from, std::min(32, 128 - from)));
        // The batches above began at 1, 33, 65 and 97, the last with 31 ids. With estilo0 that
        // makes 128 entries, and this refresh adds none, so nothing is evicted yet.
        resolve({u"estilo0"_s});
        QVERIFY(controller->consultar(u"estilo0"_s));
        QVERIFY(controller->consultar(u"estilo127"_s));
        // The 129th id is one more than the cache holds, so one entry has to go.
        resolve({u"estilo128"_s});
        // estilo0 goes although it was refreshed last: the order is that of the first insertion,
        // not of the latest write or read.
        QVERIFY(!controller->consultar(u"estilo0"_s));
        QVERIFY(controller->consultar(u"estilo1"_s));
        QVERIFY(controller->consultar(u"estilo128"_s));
    }

    void disposalEndsEverything()
    {
        QCoro::Task<> batch = controller->resolver({u"ana"_s});
        controller->dispose();
        QVERIFY(!controller->vivo());
        api.requests[0].reply.setValue(JsonMap{{u"estilos"_s, JsonList{styleJson(u"ana"_s, u"oi"_s)}}});
        test::await(std::move(batch));
        QVERIFY(!controller->consultar(u"ana"_s));
        // After disposal these calls end quietly, without a request or an exception, whereas
        // salvar() throws.
        test::await(controller->resolver({u"bia"_s}));
        test::await(controller->carregar());
        controller->invalidar();
        QCOMPARE(api.requests.size(), 1);
        // Neither dispose() nor the invalidation after it may reach a listener.
        QCOMPARE(notifications, 0);
    }

    // The controller goes here without dispose(), while two of its coroutines still wait. Once
    // resumed, they must find out that it is gone before they use its members.
    void repliesAfterDestructionTouchNothing()
    {
        QCoro::Task<> batch = controller->resolver({u"ana"_s});
        QCoro::Task<> load = controller->carregar();
        controller.reset();
        // Request 0 is the batch and request 1 the load, in the order they were started.
        api.requests[0].reply.setValue(JsonMap());
        api.requests[1].reply.setError(std::make_exception_ptr(std::runtime_error("offline")));
        test::await(std::move(batch));
        // The load's error still belongs to whoever awaits the task, even with the controller
        // gone.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(std::move(load)));
    }
};

PLIMOR_TEST_GUILESS_MAIN(TypingStyleControllerTest)
#include "tst_typing_style_controller.moc"
