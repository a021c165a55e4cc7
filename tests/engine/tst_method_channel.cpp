/*
 * Sends method calls between the two messengers of one HostEngine and checks what comes back. In
 * most tests the handler sits on the program side and the caller on the library side. Calls and
 * replies cross through the event loop, so a test first sends and then lets the loop run until the
 * reply callback has stored its answer. The rule behind many of the tests is that a call gets
 * exactly one reply: a handler that refuses, throws, is replaced, drops its result or loses its
 * engine still leads to an answer, and later answers are ignored.
 */
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "support/test_main/test_main.h"

#include <QThread>
#include <QtTest/QTest>

#include <optional>
#include <thread>

using namespace plimor;

namespace {

const QString channelName = QStringLiteral("com.plimor.app/test");

// Answers every call with its own arguments.
MethodCallHandler echo()
{
    // Returning the arguments unchanged lets a test recognise which call a reply belongs to, and
    // which of two handlers answered.
    return [](const MethodCall &call, MethodResult result) { result.success(call.arguments); };
}

} // namespace

class MethodChannelTest : public QObject {
    Q_OBJECT

private:
    // Turns the callback into a return value by running the event loop until the reply is there.
    // After two seconds without one it returns nothing, so the tests check the optional before
    // they read it.
    std::optional<MethodReply> call(MethodChannel &channel, const QString &method, const QVariant &arguments = {})
    {
        std::optional<MethodReply> reply;
        channel.invokeMethod(method, arguments, [&reply](const MethodReply &answer) { reply = answer; });
        if (!QTest::qWaitFor([&reply] { return reply.has_value(); }, 2000))
            return std::nullopt;
        return reply;
    }

private Q_SLOTS:
    void valuesTravelUnchanged_data()
    {
        QTest::addColumn<QVariant>("value");
        // Mixes numbers, text and a null inside a list with a map inside a map, so that each level
        // has to keep its types.
        QVariantMap nested{{QStringLiteral("list"), QVariantList{1, 2.5, QStringLiteral("x"), QVariant()}},
                           {QStringLiteral("inner"), QVariantMap{{QStringLiteral("flag"), false}}}};
        QTest::newRow("null") << QVariant();
        QTest::newRow("bool") << QVariant(true);
        QTest::newRow("integer") << QVariant(42);
        // This is 2^53 + 1, which a double cannot hold. A detour through floating point would give
        // 9007199254740992.
        QTest::newRow("64-bit integer") << QVariant(qint64(9007199254740993LL));
        // A whole number in a double must not come back as an integer; the type comparison below
        // is what notices it.
        QTest::newRow("integral double stays a double") << QVariant(3.0);
        QTest::newRow("double") << QVariant(-0.125);
        QTest::newRow("text") << QVariant(QStringLiteral("Olá, 世界 🎧"));
        QTest::newRow("empty text") << QVariant(QString());
        // The length is given because the bytes begin with a zero, where a constructor that looks
        // for the terminator would stop at once.
        QTest::newRow("bytes with zeros") << QVariant(QByteArray("\x00\x01\xff\x00", 4));
        QTest::newRow("list") << QVariant(QVariantList{1, QStringLiteral("two"), QByteArray("3")});
        QTest::newRow("nested map") << QVariant(nested);
    }
    void valuesTravelUnchanged()
    {
        QFETCH(QVariant, value);
        HostEngine engine;
        // Keeps what the handler received, so the way there and the way back are checked
        // separately.
        QVariant seen;
        MethodChannel(engine.programMessenger(), channelName)
            .setMethodCallHandler([&seen](const MethodCall &call, MethodResult result) {
                seen = call.arguments;
                result.success(call.arguments);
            });
        MethodChannel library(engine.libraryMessenger(), channelName);
        const auto reply = call(library, QStringLiteral("echo"), value);
        QVERIFY(reply);
        QVERIFY(reply->isSuccess());
        // Types are compared on their own, because QVariant can treat numbers of different types
        // as equal: 3 and 3.0 would pass the value comparison.
        QCOMPARE(seen.metaType(), value.metaType());
        QCOMPARE(reply->value().metaType(), value.metaType());
        QCOMPARE(reply->value(), value);
    }

    void errorReplyCarriesCodeMessageAndDetails()
    {
        HostEngine engine;
        // A map instead of plain text shows that the details of an error keep their structure, as
        // the value of a success does.
        const QVariantMap details{{QStringLiteral("limit"), 2}};
        MethodChannel(engine.programMessenger(), channelName)
            .setMethodCallHandler([details](const MethodCall &, MethodResult result) {
                result.error(QStringLiteral("microphone_gain_invalid"),
                             QStringLiteral("Expected finite gain from 0 to 2"), details);
            });
        MethodChannel library(engine.libraryMessenger(), channelName);
        const auto reply = call(library, QStringLiteral("plimorMicrophoneGainConfigure"));
        QVERIFY(reply);
        QCOMPARE(reply->kind(), MethodReply::Kind::Error);
        QCOMPARE(reply->error().code, QStringLiteral("microphone_gain_invalid"));
        QCOMPARE(reply->error().message, QStringLiteral("Expected finite gain from 0 to 2"));
        QCOMPARE(reply->error().details, QVariant(details));
    }

    void unansweredMethodsAndMissingHandlers_data()
    {
        QTest::addColumn<bool>("handlerInstalled");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        // The two rows differ in kind as well as in code, so a caller can tell a channel without a
        // handler from a handler that does not know the method.
        QTest::newRow("method the handler does not answer")
            << true << int(MethodReply::Kind::NotImplemented) << ChannelError::notImplemented;
        QTest::newRow("no handler on the channel")
            << false << int(MethodReply::Kind::MissingHandler) << ChannelError::missingHandler;
    }
    void unansweredMethodsAndMissingHandlers()
    {
        QFETCH(bool, handlerInstalled);
        QFETCH(int, kind);
        QFETCH(QString, code);
        HostEngine engine;
        if (handlerInstalled)
            MethodChannel(engine.programMessenger(), channelName)
                .setMethodCallHandler([](const MethodCall &call, MethodResult result) {
                    if (call.method == QStringLiteral("known"))
                        result.success();
                    else
                        result.notImplemented();
                });
        MethodChannel library(engine.libraryMessenger(), channelName);
        // The installed handler knows only "known", so this name takes its notImplemented branch.
        const auto reply = call(library, QStringLiteral("enableSpeakerphone"));
        QVERIFY(reply);
        QCOMPARE(int(reply->kind()), kind);
        QCOMPARE(reply->error().code, code);
        // The message has to name the method in both cases, including the one where no handler
        // ever saw the call.
        QVERIFY(reply->error().message.contains(QStringLiteral("enableSpeakerphone")));
    }

    void aHandlerInstalledOnFirstNeedAnswersTheCallThatNeededIt_data()
    {
        QTest::addColumn<bool>("hookInstalls");
        QTest::addColumn<int>("kind");
        QTest::newRow("the hook installs the handler") << true << int(MethodReply::Kind::Success);
        QTest::newRow("the hook has none for the channel") << false << int(MethodReply::Kind::MissingHandler);
    }
    void aHandlerInstalledOnFirstNeedAnswersTheCallThatNeededIt()
    {
        QFETCH(bool, hookInstalls);
        QFETCH(int, kind);
        HostEngine engine;
        Messenger &program = engine.programMessenger();
        QStringList asked;
        // The hook runs when a call arrives for a channel without a handler. Every request is
        // noted, so the test can see how often the messenger had to ask.
        program.setMissingHandlerHook([&](const QString &channel) {
            asked.append(channel);
            if (hookInstalls)
                program.setMethodCallHandler(channel, echo());
        });
        MethodChannel library(engine.libraryMessenger(), channelName);
        const auto first = call(library, QStringLiteral("getSources"), 3);
        QVERIFY(first);
        // If the hook installed the echo, the very call that triggered it is answered with its 3;
        // otherwise it fails as a missing handler.
        QCOMPARE(int(first->kind()), kind);
        if (hookInstalls)
            QCOMPARE(first->value(), QVariant(3));
        // A second call, made only to see whether the hook is asked again.
        QVERIFY(call(library, QStringLiteral("getSources")));
        // Once installed, the handler answers alone.
        const QStringList expected = hookInstalls ? QStringList{channelName} : QStringList{channelName, channelName};
        // Without an installed handler the hook is asked for every call, which gives two entries
        // for two calls.
        QCOMPARE(asked, expected);
    }

    void callsAndRepliesNeverRunInsideTheCaller()
    {
        HostEngine engine;
        bool handled = false;
        MethodChannel(engine.programMessenger(), channelName)
            .setMethodCallHandler([&handled](const MethodCall &, MethodResult result) {
                handled = true;
                result.success(1);
            });
        bool replied = false;
        MethodChannel(engine.libraryMessenger(), channelName)
            .invokeMethod(QStringLiteral("now"), {}, [&replied](const MethodReply &) { replied = true; });
        // Nothing has run the event loop since invokeMethod, so neither the handler nor the
        // callback may have been entered. A caller can therefore finish its own work before either
        // of them runs.
        QVERIFY(!handled);
        QVERIFY(!replied);
        QTRY_VERIFY(replied);
        QVERIFY(handled);
    }

    void callsAndRepliesKeepTheirOrder()
    {
        HostEngine engine;
        QList<int> handledOrder;
        QList<int> replyOrder;
        MethodChannel(engine.programMessenger(), channelName)
            .setMethodCallHandler([&handledOrder](const MethodCall &call, MethodResult result) {
                handledOrder.append(call.arguments.toInt());
                result.success(call.arguments);
            });
        MethodChannel library(engine.libraryMessenger(), channelName);
        QList<int> expected;
        // All hundred calls are sent before the event loop runs, so they are waiting at the same
        // time and could overtake one another if order were not kept.
        for (int i = 0; i < 100; ++i) {
            expected.append(i);
            library.invokeMethod(QStringLiteral("n"), i,
                                 [&replyOrder](const MethodReply &reply) { replyOrder.append(reply.value().toInt()); });
        }
        QTRY_COMPARE(replyOrder.size(), 100);
        // Calls and replies are compared separately, as either direction could change the order by
        // itself.
        QCOMPARE(handledOrder, expected);
        QCOMPARE(replyOrder, expected);
    }

    // A handler that is replaced or removed can no longer answer: its open
    // calls fail at once, calls already on their way reach whatever handler
    // is installed when they arrive, and a late answer is ignored.
    void replacingAHandlerEndsItsOpenCalls()
    {
        HostEngine engine;
        MethodChannel program(engine.programMessenger(), channelName);
        // Keeping a copy of the result without answering holds the call open after the handler has
        // returned.
        std::optional<MethodResult> held;
        program.setMethodCallHandler([&held](const MethodCall &, MethodResult result) { held = result; });
        MethodChannel library(engine.libraryMessenger(), channelName);
        std::optional<MethodReply> first;
        library.invokeMethod(QStringLiteral("slow"), {}, [&first](const MethodReply &reply) { first = reply; });
        // The first call must have reached the old handler before the replacement, or it would
        // count as one still on its way.
        QTRY_VERIFY(held.has_value());

        std::optional<MethodReply> second;
        // The event loop does not run between this call and the replacement, so the call is still
        // queued and arrives at the echo handler.
        library.invokeMethod(QStringLiteral("queued"), {}, [&second](const MethodReply &reply) { second = reply; });
        program.setMethodCallHandler(echo());
        // The first call was already failed by the replacement, so this answer comes second and
        // must not change the reply.
        held->success(QStringLiteral("too late"));

        QTRY_VERIFY(first.has_value() && second.has_value());
        QCOMPARE(first->kind(), MethodReply::Kind::Error);
        QCOMPARE(first->error().code, ChannelError::handlerRemoved);
        QVERIFY(second->isSuccess());
        // The replacement counts as the answer, so the old handler can learn from its result that
        // nobody is waiting any more.
        QVERIFY(held->isAnswered());
    }

    void removingAHandlerEndsItsOpenCalls()
    {
        HostEngine engine;
        MethodChannel program(engine.programMessenger(), channelName);
        std::optional<MethodResult> held;
        program.setMethodCallHandler([&held](const MethodCall &, MethodResult result) { held = result; });
        MethodChannel library(engine.libraryMessenger(), channelName);
        std::optional<MethodReply> open;
        library.invokeMethod(QStringLiteral("slow"), {}, [&open](const MethodReply &reply) { open = reply; });
        QTRY_VERIFY(held.has_value());
        // Unlike a replacement, this leaves the channel empty: the open call fails with
        // handlerRemoved, and a later one finds no handler at all.
        program.removeMethodCallHandler();
        QTRY_VERIFY(open.has_value());
        QCOMPARE(open->error().code, ChannelError::handlerRemoved);
        const auto later = call(library, QStringLiteral("again"));
        QVERIFY(later);
        QCOMPARE(later->kind(), MethodReply::Kind::MissingHandler);
    }

    void handlerGoesWithItsContext()
    {
        HostEngine engine;
        auto owner = std::make_unique<QObject>();
        // The second argument binds the handler to the object's lifetime, so a component need not
        // remove its handler by hand.
        MethodChannel(engine.programMessenger(), channelName).setMethodCallHandler(echo(), owner.get());
        QVERIFY(engine.programMessenger().hasMethodCallHandler(channelName));
        owner.reset();
        // The removal takes effect with the destruction itself, without a turn of the event loop.
        QVERIFY(!engine.programMessenger().hasMethodCallHandler(channelName));
        MethodChannel library(engine.libraryMessenger(), channelName);
        const auto reply = call(library, QStringLiteral("x"));
        QVERIFY(reply);
        QCOMPARE(reply->kind(), MethodReply::Kind::MissingHandler);
    }

    void aCallNeverWaitsForever_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("code");
        // The handler returns without keeping its result. When the last copy goes away unanswered,
        // the caller is told so.
        QTest::newRow("result dropped unanswered") << false << ChannelError::replyDropped;
        QTest::newRow("handler throws") << true << ChannelError::handlerFailed;
    }
    void aCallNeverWaitsForever()
    {
        QFETCH(bool, throws);
        QFETCH(QString, code);
        HostEngine engine;
        MethodChannel(engine.programMessenger(), channelName)
            .setMethodCallHandler([throws](const MethodCall &, MethodResult) {
                // The exception must end in an error reply and not escape into the event loop. The
                // result goes unanswered here too, yet the caller must see handlerFailed and not
                // replyDropped.
                if (throws)
                    throw std::runtime_error("broken");
            });
        MethodChannel library(engine.libraryMessenger(), channelName);
        const auto reply = call(library, QStringLiteral("x"));
        QVERIFY(reply);
        QCOMPARE(reply->kind(), MethodReply::Kind::Error);
        QCOMPARE(reply->error().code, code);
    }

    // A call still open when the engine goes is answered as it goes (or when
    // its side asks), so that whoever awaits it (a coroutine frame) is
    // resumed and freed.
    void anOpenCallIsAnsweredWhenTheEngineGoes_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<bool>("asked"); // answerOpenCalls before the engine goes
        // Three stages, each with and without the explicit request, make six rows.
        for (const bool asked : {false, true}) {
            const char *how = asked ? "asked, " : "";
            QTest::addRow("%snever delivered", how) << QStringLiteral("queued") << false << asked;
            QTest::addRow("%sheld by the handler", how) << QStringLiteral("held") << false << asked;
            // The handler answered in time, so its value must reach the caller even though the
            // delivery was still pending.
            QTest::addRow("%sanswered, reply not yet delivered", how) << QStringLiteral("answered") << true << asked;
        }
    }
    void anOpenCallIsAnsweredWhenTheEngineGoes()
    {
        QFETCH(QString, stage);
        QFETCH(bool, succeeds);
        QFETCH(bool, asked);
        // Declared outside the inner block so that it outlives the engine and can be used for a
        // late answer.
        std::optional<MethodResult> held;
        int replies = 0;
        std::optional<MethodReply> reply;
        {
            HostEngine engine;
            MethodChannel(engine.programMessenger(), channelName)
                .setMethodCallHandler([&held](const MethodCall &, MethodResult result) { held = result; });
            MethodChannel(engine.libraryMessenger(), channelName)
                .invokeMethod(QStringLiteral("x"), {}, [&](const MethodReply &answer) {
                    ++replies;
                    reply = answer;
                });
            // The queued row skips the wait, so the event loop does not run and the handler never
            // sees the call.
            if (stage != u"queued")
                QTRY_VERIFY(held.has_value());
            // The answer is given but cannot be delivered yet, because nothing runs the event loop
            // between here and the end of the block.
            if (stage == u"answered")
                held->success(5);
            // In all three stages the callback must not have run so far, so a later count of one
            // comes from the ending itself.
            QCOMPARE(replies, 0);
            if (asked) {
                // Runs the callbacks of open calls before it returns. The engine's destruction
                // afterwards must not answer them again, which the count after the block checks.
                engine.libraryMessenger().answerOpenCalls();
                QCOMPARE(replies, 1);
            }
        }
        // The engine is gone and no event loop has run since, so the reply must have been
        // delivered during its destruction at the latest.
        QCOMPARE(replies, 1);
        QCOMPARE(reply->isSuccess(), succeeds);
        // The queued and the held call end with the same code; the caller cannot tell whether the
        // handler ever saw the call.
        if (!succeeds)
            QCOMPARE(reply->error().code, ChannelError::replyDropped);
        // A late answer from a handler that outlived the engine goes nowhere.
        if (held)
            held->success(6);
        // Letting go of the last copy must not count as a dropped reply either, as the call is
        // already answered.
        held.reset();
        // Delivers anything the late answer may have posted, so that a second reply would be
        // counted.
        QCoreApplication::processEvents();
        QCOMPARE(replies, 1);
    }

    void firstReplyWins()
    {
        HostEngine engine;
        MethodChannel(engine.programMessenger(), channelName)
            .setMethodCallHandler([](const MethodCall &, MethodResult result) {
                // Three answers follow each other within one call. The 1 settles it, and neither
                // the error nor the 2 may replace it or add another reply.
                result.success(1);
                result.error(QStringLiteral("late"));
                result.success(2);
            });
        int replies = 0;
        QVariant value;
        MethodChannel(engine.libraryMessenger(), channelName)
            .invokeMethod(QStringLiteral("x"), {}, [&](const MethodReply &reply) {
                ++replies;
                value = reply.value();
            });
        QTRY_COMPARE(replies, 1);
        // Waits past the first reply, because a second one would arrive only with a later turn of
        // the event loop.
        QTest::qWait(20);
        QCOMPARE(replies, 1);
        QCOMPARE(value, QVariant(1));
    }

    void theProgramCallsTheLibrary()
    {
        HostEngine engine;
        QString link;
        // Here the handler sits on the library side and the call starts on the program side, which
        // shows that a channel works in both directions.
        MethodChannel(engine.libraryMessenger(), QStringLiteral("com.plimor.app/desktop"))
            .setMethodCallHandler([&link](const MethodCall &call, MethodResult result) {
                link = call.arguments.toString();
                result.success();
            });
        // The program sends deep links without waiting for a reply.
        MethodChannel(engine.programMessenger(), QStringLiteral("com.plimor.app/desktop"))
            .invokeMethod(QStringLiteral("deepLink"), QStringLiteral("plimor://channel/1/2"));
        QTRY_COMPARE(link, QStringLiteral("plimor://channel/1/2"));
    }

    void aWorkerThreadMayAnswer()
    {
        HostEngine engine;
        // The threads are collected so they can be joined; destroying a std::thread that was not
        // joined would end the process.
        std::vector<std::thread> workers;
        MethodChannel(engine.programMessenger(), channelName)
            .setMethodCallHandler([&workers](const MethodCall &call, MethodResult result) {
                // Call and result are copied, as the worker may run after the handler has
                // returned. The worker's copy of the result also keeps the call open until it
                // answers.
                workers.emplace_back([call, result] { result.success(call.arguments.toInt() * 2); });
            });
        MethodChannel library(engine.libraryMessenger(), channelName);
        QThread *replyThread = nullptr;
        QVariant value;
        library.invokeMethod(QStringLiteral("double"), 21, [&](const MethodReply &reply) {
            replyThread = QThread::currentThread();
            value = reply.value();
        });
        // Waits for the thread pointer, which the callback sets, and so keeps the event loop
        // running until the reply is delivered.
        QTRY_VERIFY(replyThread != nullptr);
        for (auto &worker : workers)
            worker.join();
        // The worker answers 21 with 42, but the callback must run on the thread that made the
        // call, so it needs no locking.
        QCOMPARE(replyThread, QThread::currentThread());
        QCOMPARE(value, QVariant(42));
    }

    void aWorkerThreadMayCall()
    {
        HostEngine engine;
        QThread *handlerThread = nullptr;
        MethodChannel(engine.programMessenger(), channelName)
            .setMethodCallHandler([&handlerThread](const MethodCall &call, MethodResult result) {
                handlerThread = QThread::currentThread();
                result.success(call.arguments);
            });
        Messenger &library = engine.libraryMessenger();
        std::optional<MethodReply> reply;
        // Uses the messenger directly, which takes the channel name with each call, instead of
        // sharing a MethodChannel with the worker.
        std::thread caller([&library, &reply] {
            library.invokeMethod(channelName, MethodCall{QStringLiteral("x"), 7},
                                 [&reply](const MethodReply &answer) { reply = answer; });
        });
        // The calling thread is finished before the event loop runs, so the reply must not depend
        // on that thread being alive.
        caller.join();
        QTRY_VERIFY(reply.has_value());
        // The handler runs on the engine's thread, whichever thread sent the call, so handlers
        // need not expect to be entered from elsewhere.
        QCOMPARE(handlerThread, QThread::currentThread());
        QCOMPARE(reply->value(), QVariant(7));
    }
};

PLIMOR_TEST_GUILESS_MAIN(MethodChannelTest)
#include "tst_method_channel.moc"
