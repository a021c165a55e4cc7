/*
 * Runs event streams between the two messengers of one HostEngine, with the producer on the
 * program side and the listener on the library side. A listen request crosses to the producer,
 * which is handed a sink, and what it puts into the sink comes back as signals of the listener's
 * EventStream. Everything crosses through the event loop, so the tests wait for the listen before
 * they use the sink. They go through the ways a stream can end and check who is told: a listener
 * that leaves cancels the producer, while a producer that ends its own stream hears no cancel.
 */
#include "engine/event_channel.h"
#include "engine/host_engine.h"
#include "support/test_main/test_main.h"

#include <QSignalSpy>
#include <QtTest/QTest>

#include <optional>
#include <thread>

using namespace plimor;

namespace {

const QString channelName = QStringLiteral("FlutterWebRTC.Event");

// A producer that keeps the sink it was given and counts listens and cancels.
struct Producer {
    // Empty until the first listen arrives, so a test has to wait for listens to rise before it
    // dereferences this.
    std::optional<EventSink> sink;
    QVariant listenArguments;
    int listens = 0;
    int cancels = 0;
    // When set, the handler returns it and thereby turns the listener away; empty means that the
    // listen is accepted.
    std::optional<ChannelError> refusal;

    // Both functions capture this, so the producer has to stay at its address while the handler
    // can still be called.
    StreamHandler handler()
    {
        return StreamHandler{[this](const QVariant &arguments, EventSink newSink) -> std::optional<ChannelError> {
                                 ++listens;
                                 listenArguments = arguments;
                                 // The sink is kept even when the listen is refused, so that a
                                 // test can check that it was made inactive.
                                 sink = newSink;
                                 return refusal;
                             },
                             [this] { ++cancels; }};
    }
};

// What a stream received, in order, as text: "v:<value>", "e:<code>", "end".
void record(EventStream *stream, QStringList &log)
{
    // The log is captured by reference and has to stay alive as long as the stream can deliver to
    // it.
    QObject::connect(stream, &EventStream::received,
                     [&log](const QVariant &event) { log.append(QStringLiteral("v:") + event.toString()); });
    QObject::connect(stream, &EventStream::failed,
                     [&log](const ChannelError &error) { log.append(QStringLiteral("e:") + error.code); });
    QObject::connect(stream, &EventStream::ended, [&log] { log.append(QStringLiteral("end")); });
}

} // namespace

class EventChannelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aStreamRunsFromListenToItsEnd()
    {
        HostEngine engine;
        Producer producer;
        // The EventChannel is a temporary. The handler belongs to the messenger and stays
        // installed after the channel object is gone.
        EventChannel(engine.programMessenger(), channelName).setStreamHandler(producer.handler());
        QObject owner;
        EventStream *stream =
            EventChannel(engine.libraryMessenger(), channelName).receive(QStringLiteral("pc-1"), &owner);
        QStringList log;
        // Connecting after receive() loses nothing, because the listen has not left the event loop
        // yet.
        record(stream, log);
        QTRY_COMPARE(producer.listens, 1);
        QCOMPARE(producer.listenArguments, QVariant(QStringLiteral("pc-1")));

        producer.sink->success(QStringLiteral("onDeviceChange"));
        // An error does not end the stream, so the value sent after it must still arrive.
        producer.sink->error(QStringLiteral("ice_failed"), QStringLiteral("lost"));
        producer.sink->success(QStringLiteral("after error"));
        producer.sink->endOfStream();
        // Sent through a sink that has already ended, so it must not become a fifth entry.
        producer.sink->success(QStringLiteral("after end"));
        // No event is delivered inside the producer's call; the four entries appear once the event
        // loop runs.
        QVERIFY(log.isEmpty());
        QTRY_COMPARE(log.size(), 4);
        QCOMPARE(log, (QStringList{QStringLiteral("v:onDeviceChange"), QStringLiteral("e:ice_failed"),
                                   QStringLiteral("v:after error"), QStringLiteral("end")}));
        QVERIFY(!stream->isActive());
        QVERIFY(!producer.sink->isActive());
        // Gives a wrongly delivered fifth event or a stray cancel time to show up before the
        // counts are checked again.
        QTest::qWait(20);
        QCOMPARE(log.size(), 4);
        QCOMPARE(producer.cancels, 0);
    }

    void aListenerThatGoesAwayStopsReceiving_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("cancelled") << false;
        QTest::newRow("destroyed") << true;
    }
    void aListenerThatGoesAwayStopsReceiving()
    {
        QFETCH(bool, destroy);
        HostEngine engine;
        Producer producer;
        EventChannel(engine.programMessenger(), channelName).setStreamHandler(producer.handler());
        // Held by pointer so that one row can destroy it in the middle of the test. The stream
        // goes with its owner and must not be used after that.
        auto owner = std::make_unique<QObject>();
        EventStream *stream = EventChannel(engine.libraryMessenger(), channelName).receive({}, owner.get());
        QTRY_COMPARE(producer.listens, 1);
        // This value is still queued when the listener leaves. It must be dropped, although it was
        // sent while the stream was active.
        producer.sink->success(QStringLiteral("on its way"));
        QStringList seen;
        QObject::connect(stream, &EventStream::received,
                         [&seen](const QVariant &event) { seen.append(event.toString()); });
        if (destroy)
            owner.reset();
        else
            stream->cancel();
        // The cancel reaches the producer through the event loop, so it has to be awaited. Once it
        // has arrived, the sink must be inactive too.
        QTRY_COMPARE(producer.cancels, 1);
        QVERIFY(!producer.sink->isActive());
        producer.sink->success(QStringLiteral("too late"));
        QTest::qWait(20);
        QVERIFY(seen.isEmpty());
        // A value sent after the cancel must not cause a second one.
        QCOMPARE(producer.cancels, 1);
    }

    void refusalsReachTheListener_data()
    {
        QTest::addColumn<bool>("handlerInstalled");
        QTest::addColumn<QString>("code");
        QTest::newRow("producer refuses") << true << QStringLiteral("no_stream");
        QTest::newRow("no producer") << false << ChannelError::missingHandler;
    }
    void refusalsReachTheListener()
    {
        QFETCH(bool, handlerInstalled);
        QFETCH(QString, code);
        HostEngine engine;
        Producer producer;
        // Set in both rows, but it matters only where the handler is installed; without one, the
        // messenger's own code is expected.
        producer.refusal = ChannelError{QStringLiteral("no_stream"), QStringLiteral("Not now"), {}};
        if (handlerInstalled)
            EventChannel(engine.programMessenger(), channelName).setStreamHandler(producer.handler());
        QObject owner;
        EventStream *stream = EventChannel(engine.libraryMessenger(), channelName).receive({}, &owner);
        QSignalSpy failed(stream, &EventStream::failed);
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().value<ChannelError>().code, code);
        if (handlerInstalled)
            QVERIFY(!producer.sink->isActive());
    }

    void aProducerInstalledOnFirstNeedHearsTheListenThatNeededIt()
    {
        HostEngine engine;
        Producer producer;
        Messenger &program = engine.programMessenger();
        // The hook gets the name of a channel that has no handler and installs one. The listen
        // that triggered it must then be delivered with its arguments, not reported as failed.
        program.setMissingHandlerHook(
            [&](const QString &channel) { EventChannel(program, channel).setStreamHandler(producer.handler()); });
        QObject owner;
        QStringList log;
        record(EventChannel(engine.libraryMessenger(), channelName).receive(QStringLiteral("pc-1"), &owner), log);
        QTRY_COMPARE(producer.listens, 1);
        QCOMPARE(producer.listenArguments, QVariant(QStringLiteral("pc-1")));
        producer.sink->success(QStringLiteral("ready"));
        QTRY_COMPARE(log, QStringList{QStringLiteral("v:ready")});
    }

    void aNewListenerReplacesTheOld()
    {
        HostEngine engine;
        Producer producer;
        EventChannel(engine.programMessenger(), channelName).setStreamHandler(producer.handler());
        QObject owner;
        EventChannel library(engine.libraryMessenger(), channelName);
        EventStream *first = library.receive({}, &owner);
        QSignalSpy firstEvents(first, &EventStream::received);
        QTRY_COMPARE(producer.listens, 1);
        // Copied now, because the second listen overwrites the producer's stored sink.
        const EventSink firstSink = *producer.sink;
        EventStream *second = library.receive({}, &owner);
        QSignalSpy secondEvents(second, &EventStream::received);
        // The old stream is inactive as soon as receive() returns, before the producer has heard
        // of the change.
        QVERIFY(!first->isActive());
        QTRY_COMPARE(producer.listens, 2);
        // The producer hears one cancel for the old listener and a second listen for the new one.
        QCOMPARE(producer.cancels, 1);
        // The 1 goes into the replaced sink and must vanish, so the 2 is the only event that
        // arrives.
        firstSink.success(1);
        producer.sink->success(2);
        QTRY_COMPARE(secondEvents.size(), 1);
        QCOMPARE(secondEvents.first().first(), QVariant(2));
        QCOMPARE(firstEvents.size(), 0);
        // The replaced listener's own end must not cancel its successor.
        delete first;
        QTest::qWait(20);
        QCOMPARE(producer.cancels, 1);
        QVERIFY(producer.sink->isActive());
    }

    void aProducerThatGoesAwayEndsTheStream()
    {
        HostEngine engine;
        Producer producer;
        auto plugin = std::make_unique<QObject>();
        // The second argument ties the handler's lifetime to the plugin object, so destroying the
        // plugin removes the producer.
        EventChannel(engine.programMessenger(), channelName).setStreamHandler(producer.handler(), plugin.get());
        QObject owner;
        EventStream *stream = EventChannel(engine.libraryMessenger(), channelName).receive({}, &owner);
        QSignalSpy ended(stream, &EventStream::ended);
        QTRY_COMPARE(producer.listens, 1);
        plugin.reset();
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(!stream->isActive());
        // The producer is already gone, so its cancel function must not be called.
        QCOMPARE(producer.cancels, 0);
    }

    void eventsFromAProducerThreadArriveInOrder()
    {
        HostEngine engine;
        Producer producer;
        EventChannel(engine.programMessenger(), channelName).setStreamHandler(producer.handler());
        QObject owner;
        EventStream *stream = EventChannel(engine.libraryMessenger(), channelName).receive({}, &owner);
        QList<int> received;
        // Records where the slot ran, since the values are sent from another thread.
        QThread *deliveryThread = nullptr;
        QObject::connect(stream, &EventStream::received, [&](const QVariant &event) {
            received.append(event.toInt());
            deliveryThread = QThread::currentThread();
        });
        QTRY_COMPARE(producer.listens, 1);
        // The worker gets its own copy of the sink and does not touch the producer, which belongs
        // to this thread.
        const EventSink sink = *producer.sink;
        std::thread worker([sink] {
            for (int i = 0; i < 500; ++i)
                sink.success(i);
            sink.endOfStream();
        });
        // The event loop does not run during the join, so all 500 values and the end are queued by
        // now. That is also why the spy may be created afterwards.
        worker.join();
        QSignalSpy ended(stream, &EventStream::ended);
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(received.size(), 500);
        // Each value equals its position, so one comparison finds lost, repeated and swapped
        // events alike.
        for (int i = 0; i < 500; ++i)
            QCOMPARE(received.at(i), i);
        QCOMPARE(deliveryThread, QThread::currentThread());
    }
};

PLIMOR_TEST_GUILESS_MAIN(EventChannelTest)
#include "tst_event_channel.moc"
