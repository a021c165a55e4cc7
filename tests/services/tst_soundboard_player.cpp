/*
 * Checks how a soundboard player turns a sound event into a download, a cache entry and a start on
 * a clip. SoundFixture joins a fake file service, one playback slot, policy values the tests can
 * change and a text journal, and it builds players whose clips write to that journal instead of
 * making sound. A test serves files, plays events, and then compares the journal and the request
 * counts, which together show what was fetched and what was started or stopped, in order. Players
 * of one test share the slot and the journal, so takeovers between them show up as well. Some
 * effects arrive through the event loop, so tests spin until they appear before comparing.
 */
#include "core/build_constants.h"
#include "services/media_soundboard_player.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"
#include "support/tone_wav.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <limits>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// A sound player that only notes what reached it, in one journal that every
// player of a test shares: "<who> play <bytes> <volume>" and "<who> stop".
class JournalClip final : public AudioClipPlayer {
    Q_OBJECT

public:
    // The journal is borrowed, not owned, so it must outlive the clip. In these tests it belongs
    // to the fixture, which is reset in cleanup after the test's local players are gone.
    JournalClip(QString who, QStringList *journal) : _who(std::move(who)), _journal(journal) {}

    // Holds every start until `release`, as a slow decoder would.
    bool hold = false;

    // The entry is written before the wait, so a test can see that a held start has begun. The
    // volume is the one set before the call: 4 bytes after setVolume(0.25) gives "a play 4 0.25",
    // and a volume of 1.0 prints as "1".
    QCoro::Task<> play(QByteArray bytes, QString) override
    {
        // QString::arg fills the lowest-numbered marker left, so the order of these calls must
        // follow the order of the markers.
        _journal->append(u"%1 play %2 %3"_s.arg(_who).arg(bytes.size()).arg(_volume));
        if (hold)
            co_await qCoro(this, &JournalClip::released);
    }
    // Writes an entry even when nothing is playing and does not wake a held start. A second stop
    // is therefore visible in the journal, and a held play still needs `release`.
    QCoro::Task<> stop() override
    {
        _journal->append(_who + u" stop"_s);
        co_return;
    }
    // Only stores the value. A change made while a sound plays leaves no journal entry.
    void setVolume(double volume) override { _volume = volume; }
    qint64 durationMs() const override { return 0; }
    qint64 positionMs() const override { return 0; }

    // Wakes a play that is already waiting. A signal emitted before the wait begins is lost, so
    // tests first look for the journal entry.
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();

private:
    QString _who;
    QStringList *_journal;
    double _volume = 1;
};

// The policy knobs a test turns while sounds play.
struct SoundPolicy {
    bool enabled = true;
    double volume = 1;
    QHash<QString, double> userVolumes;

    // The functions read the members through `this` whenever they are asked, so a test can change
    // a value without calling setPolicy again. The object must stay at its address for as long as
    // a player holds them. A user without an entry counts as volume 1.
    SoundboardPlayer::Policy policy()
    {
        return {[this] { return enabled; }, [this] { return volume; },
                [this](const QString &userId) { return userVolumes.value(userId, 1.0); }};
    }
};

// The double, one slot for the test's players, and the journal.
struct SoundFixture {
    ServiceFixture service;
    SoundboardPlayback playback;
    SoundPolicy policy;
    QStringList journal;
    bool holdClips = false;
    // Becomes null by itself when the player destroys the clip, and points at the newest clip made
    // for any player of the fixture.
    QPointer<JournalClip> lastClip;

    std::unique_ptr<MediaSoundboardPlayer> player(const QString &who)
    {
        // The factory copies `who` but reaches the journal and the flag through the fixture, so
        // the fixture must outlive the player.
        auto made = std::make_unique<MediaSoundboardPlayer>(service.api(), playback, [this, who] {
            auto clip = std::make_unique<JournalClip>(who, &journal);
            // The flag is copied when the clip is made. Changing holdClips later leaves an
            // existing clip as it was.
            clip->hold = holdClips;
            lastClip = clip.get();
            return clip;
        });
        made->setPolicy(policy.policy());
        return made;
    }

    QString url(const QString &name) { return service.service().baseUrl() + u"/files/"_s + name; }
    int requests(const QString &name) { return fakeFileRequests(service.service(), u"/files/"_s + name); }
    void serve(const QString &name, QByteArray bytes) { addFakeFile(service.service(), name, std::move(bytes)); }
};

// The default user is the one whose volume the tests below change, so an event built without a
// user id is affected by those settings.
JsonMap soundEvent(const QString &url, const QString &userId = u"7"_s)
{
    return JsonMap{{u"user_id"_s, userId}, {u"url"_s, url}};
}

} // namespace

class SoundboardPlayerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SoundFixture> fixture;

private Q_SLOTS:
    // Qt Test runs init and cleanup around each data row, so the cache, journal, request counts
    // and slot start afresh for every row.
    void init()
    {
        fixture = std::make_unique<SoundFixture>();
        QVERIFY(fixture->service.start());
    }
    void cleanup()
    {
        fixture->service.stop();
        fixture.reset();
    }

    void theVolumeIsTheProductOfBothFactors_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("userVolume");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("requests");
        // 0.5 times 0.5 gives 0.25. The 4 is the byte count of "RIFF".
        QTest::newRow("both halve") << true << 0.5 << 0.5 << QStringList{u"a play 4 0.25"_s} << 1;
        QTest::newRow("clamped to one") << true << 3.0 << 1.0 << QStringList{u"a play 4 1"_s} << 1;
        // A product that is not a number falls back to full volume. The user's 0.5 is lost with
        // it, so the entry says 1 and not 0.5.
        QTest::newRow("unknown volume is audible")
            << true << std::numeric_limits<double>::quiet_NaN() << 0.5 << QStringList{u"a play 4 1"_s} << 1;
        // A zero factor suppresses the start but not the download, hence one request and an empty
        // journal. Only the disabled row below stops before the request.
        QTest::newRow("volume zero skips") << true << 0.0 << 1.0 << QStringList() << 1;
        QTest::newRow("muted user skips") << true << 1.0 << 0.0 << QStringList() << 1;
        QTest::newRow("disabled asks for nothing") << false << 1.0 << 1.0 << QStringList() << 0;
    }
    void theVolumeIsTheProductOfBothFactors()
    {
        QFETCH(bool, enabled);
        QFETCH(double, volume);
        QFETCH(double, userVolume);
        QFETCH(QStringList, expected);
        QFETCH(int, requests);
        fixture->serve(u"s.wav"_s, "RIFF");
        fixture->policy.enabled = enabled;
        fixture->policy.volume = volume;
        fixture->policy.userVolumes.insert(u"7"_s, userVolume);
        auto player = fixture->player(u"a"_s);
        await(player->play(soundEvent(fixture->url(u"s.wav"_s))));
        QCOMPARE(fixture->journal, expected);
        QCOMPARE(fixture->requests(u"s.wav"_s), requests);
    }

    // A sound whose download is still under way when something overtakes
    // it never starts; the newer sound, if any, plays alone.
    void anOvertakenSoundNeverStarts_data()
    {
        QTest::addColumn<QString>("overtaking");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("newer play") << u"play"_s << QStringList{u"a play 3 1"_s};
        QTest::newRow("stop") << u"stop"_s << QStringList();
        QTest::newRow("disabled") << u"disable"_s << QStringList();
        QTest::newRow("disposed") << u"dispose"_s << QStringList();
    }
    void anOvertakenSoundNeverStarts()
    {
        QFETCH(QString, overtaking);
        QFETCH(QStringList, expected);
        // The stalled file and the quick one differ in size, so the byte count in the journal
        // tells which of them started.
        fixture->serve(u"slow.wav"_s, QByteArray(64 * 1024, 'x'));
        fixture->serve(u"quick.wav"_s, "abc");
        stallFakeFile(fixture->service.service(), u"slow.wav"_s);
        auto player = fixture->player(u"a"_s);
        // Not awaited here, because the response is held back and waiting would block the test
        // before it could overtake the sound.
        Completion<bool> slow = share(player->play(soundEvent(fixture->url(u"slow.wav"_s))));
        // The request must have reached the service before the overtaking step. Otherwise the row
        // could pass on a play that was cancelled before its download began.
        QVERIFY(spinUntil([&] { return fixture->requests(u"slow.wav"_s) == 1; }));
        if (overtaking == u"play")
            await(player->play(soundEvent(fixture->url(u"quick.wav"_s))));
        else if (overtaking == u"stop")
            player->stop();
        else if (overtaking == u"disable")
            fixture->policy.enabled = false;
        else
            player->dispose();
        // Lets the stalled response finish, so the late bytes do arrive and the player has to
        // discard them.
        fixture->service.service().releaseHeld();
        QVERIFY(spinUntil([&] { return slow.isDone(); }));
        // Being overtaken is an ordinary outcome: the play returns false and does not throw.
        QVERIFY(!result(slow));
        QCOMPARE(fixture->journal, expected);
        // The bytes of an overtaken download are not kept, so a later play of the same URL has to
        // fetch them again.
        QVERIFY(!player->isCached(fixture->url(u"slow.wav"_s)));
    }

    // A sound still starting when a newer one claims the slot is stopped
    // again once its start returns, before the newer one plays.
    void aSoundOvertakenWhileStartingIsStopped()
    {
        fixture->serve(u"a.wav"_s, "a");
        fixture->serve(u"b.wav"_s, "bb");
        // Must be set before the player makes its clip, since the clip copies the flag at that
        // moment.
        fixture->holdClips = true;
        auto player = fixture->player(u"a"_s);
        Completion<bool> first = share(player->play(soundEvent(fixture->url(u"a.wav"_s))));
        QVERIFY(spinUntil([&] { return !fixture->journal.isEmpty(); }));
        // Both sounds go through this clip. Clearing the flag does not wake the first start, which
        // is already waiting, but it keeps the second from waiting for a release that would not
        // come.
        fixture->lastClip->hold = false;
        Completion<bool> second = share(player->play(soundEvent(fixture->url(u"b.wav"_s))));
        // The newer play has neither stopped nor started anything yet, as the first start has not
        // returned.
        QCOMPARE(fixture->journal, QStringList{u"a play 1 1"_s});
        fixture->lastClip->release();
        QVERIFY(spinUntil([&] { return first.isDone() && second.isDone(); }));
        // The clip did begin the first sound, yet its play reports false because a newer one had
        // claimed the slot by the time the start returned.
        QVERIFY(!result(first));
        QVERIFY(result(second));
        // The first start's own check stops it, then the claim stops the
        // player once more before the newer sound.
        QCOMPARE(fixture->journal, (QStringList{u"a play 1 1"_s, u"a stop"_s, u"a stop"_s, u"a play 2 1"_s}));
        QCOMPARE(fixture->playback.active(), fixture->playback.owner());
    }

    // One sound in the whole application: a second player's sound stops
    // the first player's before it starts.
    void playersShareOneSlot()
    {
        fixture->serve(u"a.wav"_s, "aa");
        fixture->serve(u"b.wav"_s, "bbb");
        auto first = fixture->player(u"a"_s);
        auto second = fixture->player(u"b"_s);
        await(first->play(soundEvent(fixture->url(u"a.wav"_s))));
        await(second->play(soundEvent(fixture->url(u"b.wav"_s))));
        QCOMPARE(fixture->journal, (QStringList{u"a play 2 1"_s, u"a stop"_s, u"b play 3 1"_s}));
        QCOMPARE(fixture->playback.active(), fixture->playback.owner());

        // The first player's claim was taken over: its stop silences nothing.
        first->stop();
        // Compared at once against the three entries above: a player that no longer holds the slot
        // must not add a stop of its own.
        QCOMPARE(fixture->journal.size(), 3);
        second->stop();
        // The stop of the clip runs as a task, so its entry is awaited here and not expected as
        // soon as stop() returns.
        QVERIFY(spinUntil([&] { return fixture->journal.size() == 4; }));
        QCOMPARE(fixture->journal.last(), u"b stop"_s);
        QCOMPARE(fixture->playback.active(), SoundboardPlayback::none);
    }

    void downloadsStopAtOneMebibyte_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("plays");
        // The limit is inclusive: a file of exactly downloadLimit bytes plays and is cached, and
        // one more byte makes the download fail.
        QTest::newRow("exactly the limit") << int(MediaSoundboardPlayer::downloadLimit) << true;
        QTest::newRow("one byte over") << int(MediaSoundboardPlayer::downloadLimit) + 1 << false;
    }
    void downloadsStopAtOneMebibyte()
    {
        QFETCH(int, size);
        QFETCH(bool, plays);
        fixture->serve(u"big.wav"_s, QByteArray(size, 'x'));
        auto player = fixture->player(u"a"_s);
        const QString url = fixture->url(u"big.wav"_s);
        if (plays) {
            await(player->play(soundEvent(url)));
            QCOMPARE(fixture->journal, QStringList{u"a play %1 1"_s.arg(size)});
        } else {
            // Too large a file ends the play with an exception, unlike an overtaken sound, which
            // returns false. Nothing starts and nothing is cached.
            QVERIFY_THROWS_EXCEPTION(std::exception, await(player->play(soundEvent(url))));
            QCOMPARE(fixture->journal, QStringList());
        }
        QCOMPARE(player->isCached(url), plays);
    }

    // Sixteen sounds stay in memory; the oldest-fetched goes first.
    void theSeventeenthSoundEvictsTheOldest()
    {
        auto player = fixture->player(u"a"_s);
        for (int i = 1; i <= 17; ++i) {
            fixture->serve(u"%1.wav"_s.arg(i), "x");
            // Awaiting each play makes the order of fetching the order of the numbers, which is
            // what the eviction below depends on.
            await(player->play(soundEvent(fixture->url(u"%1.wav"_s.arg(i)))));
        }
        QVERIFY(!player->isCached(fixture->url(u"1.wav"_s)));
        // A play from memory adds no request, and it does not make the sound younger either: 2 is
        // evicted next although it was played a moment ago. The order is by fetch, not by last
        // use.
        await(player->play(soundEvent(fixture->url(u"2.wav"_s))));
        QCOMPARE(fixture->requests(u"2.wav"_s), 1);
        // Fetched a second time because it was evicted. That makes 1 the newest entry and leaves 3
        // to 17 and 1 in memory, sixteen in total.
        await(player->play(soundEvent(fixture->url(u"1.wav"_s))));
        QCOMPARE(fixture->requests(u"1.wav"_s), 2);
        // Bringing the first back pushed out the next oldest.
        QVERIFY(!player->isCached(fixture->url(u"2.wav"_s)));
        QVERIFY(player->isCached(fixture->url(u"17.wav"_s)));
    }

    // Any client may name any URL in an event; only the service is asked.
    void aForeignSoundIsNeverRequested_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("another https server") << u"secure"_s;
        QTest::newRow("another http server") << u"plain"_s;
        QTest::newRow("the service host outside the api") << u"outside"_s;
        // The two parent steps remove "files" and the last part of the base path, so the resolved
        // address lies outside the base although the text begins with it.
        QTest::newRow("climbing out of the api") << u"climb"_s;
        // Host, port and path are those of the service here, so the user name alone must be enough
        // to refuse the address.
        QTest::newRow("user info") << u"userinfo"_s;
    }
    void aForeignSoundIsNeverRequested()
    {
        QFETCH(QString, where);
        // Lets the secure row reach the other server, so that an empty request list is not just
        // the result of a rejected test certificate.
        FakeService::acceptTestCertificates();
        FakeService other(fixture->service.clock());
        QVERIFY(other.start());
        // The file does exist on the other server, so a request sent there would be answered and
        // recorded.
        addFakeFile(other, u"s.wav"_s, "RIFF");
        const QUrl service(fixture->service.service().origin());
        QString url;
        if (where == u"secure")
            url = other.secureOrigin() + u"/api/v1/files/s.wav"_s;
        else if (where == u"plain")
            url = other.baseUrl() + u"/files/s.wav"_s;
        else if (where == u"outside")
            url = fixture->service.service().origin() + u"/files/s.wav"_s;
        else if (where == u"climb")
            url = fixture->url(u"../../files/s.wav"_s);
        else
            url = u"http://who@127.0.0.1:%1/api/v1/files/s.wav"_s.arg(service.port());
        auto player = fixture->player(u"a"_s);
        // A refused address ends the play without an exception. The test would fail here if the
        // player threw.
        await(player->play(soundEvent(url)));
        QCOMPARE(fixture->journal, QStringList());
        QVERIFY(other.requests().isEmpty());
        // The own service must stay unasked too, which also rules out rewriting a foreign address
        // into a request to it.
        QCOMPARE(fixture->service.service().requests().size(), 0);
    }

    // A link on the product's own host is fetched from the service instead.
    void aProductLinkPlaysFromTheService()
    {
        fixture->serve(u"s.wav"_s, "RIFF");
        auto player = fixture->player(u"a"_s);
        // The address names https and the product's host, yet the request is counted at the fake
        // service under the same file name.
        await(player->play(soundEvent(u"https://%1/api/v1/files/s.wav"_s.arg(build::webHost))));
        QCOMPARE(fixture->journal, QStringList{u"a play 4 1"_s});
        QCOMPARE(fixture->requests(u"s.wav"_s), 1);
    }

    void thePolicyStopsAPlayingSound_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("stops");
        QTest::newRow("disabled") << u"disable"_s << true;
        QTest::newRow("volume zero") << u"volume"_s << true;
        QTest::newRow("the user muted") << u"user"_s << true;
        QTest::newRow("another user muted") << u"other"_s << false;
        // As at the start of a sound, a volume that is not a number counts as audible, so it does
        // not stop one that is playing.
        QTest::newRow("unknown volume") << u"nan"_s << false;
    }
    void thePolicyStopsAPlayingSound()
    {
        QFETCH(QString, change);
        QFETCH(bool, stops);
        fixture->serve(u"s.wav"_s, "RIFF");
        auto player = fixture->player(u"a"_s);
        await(player->play(soundEvent(fixture->url(u"s.wav"_s), u"7"_s)));
        // With an unchanged policy this must do nothing. It shows that a stop seen later comes
        // from the change and not from the call itself.
        player->syncPolicy();
        QCOMPARE(fixture->journal, QStringList{u"a play 4 1"_s});

        if (change == u"disable")
            fixture->policy.enabled = false;
        else if (change == u"volume")
            fixture->policy.volume = 0;
        else if (change == u"user")
            fixture->policy.userVolumes.insert(u"7"_s, 0);
        else if (change == u"other")
            fixture->policy.userVolumes.insert(u"8"_s, 0);
        else
            fixture->policy.volume = std::numeric_limits<double>::quiet_NaN();
        player->syncPolicy();
        // The mute flag is set as soon as syncPolicy returns, while the stop entry may come later
        // and is awaited on the next line.
        QCOMPARE(player->muted(), stops);
        QVERIFY(spinUntil([&] { return fixture->journal.size() == (stops ? 2 : 1); }));

        // Lifting the mute does not bring the sound back.
        fixture->policy = SoundPolicy();
        player->syncPolicy();
        QVERIFY(!player->muted());
        QCOMPARE(fixture->journal.size(), stops ? 2 : 1);
    }

    void aFailedDownloadEndsThePlay()
    {
        fixture->serve(u"s.wav"_s, "RIFF");
        fixture->serve(u"t.wav"_s, "RIFFF");
        failFakeFile(fixture->service.service(), u"s.wav"_s, 404);
        auto player = fixture->player(u"a"_s);
        // The 404 reaches the caller as an exception and no clip starts, so the journal stays
        // empty until the next sound.
        QVERIFY_THROWS_EXCEPTION(std::exception, await(player->play(soundEvent(fixture->url(u"s.wav"_s)))));
        // The shared chain goes on after the failure.
        await(player->play(soundEvent(fixture->url(u"t.wav"_s))));
        QCOMPARE(fixture->journal, QStringList{u"a play 5 1"_s});
    }

    // One real sound through Qt Multimedia: the default audio output of a
    // machine without sound is a null sink, and the clip still loads.
    void aRealSoundPlays()
    {
        fixture->serve(u"tone.wav"_s, toneWav(200));
        // Built without a clip factory, so the player's default clips are used and the journal
        // stays out of it. What the test can observe is the slot.
        MediaSoundboardPlayer player(fixture->service.api(), fixture->playback);
        player.setPolicy(fixture->policy.policy());
        await(player.play(soundEvent(fixture->url(u"tone.wav"_s))));
        QVERIFY(fixture->playback.active() != SoundboardPlayback::none);
        player.dispose();
        // Disposal gives the slot back through the event loop, so the release is awaited before
        // the player leaves scope.
        QVERIFY(spinUntil([&] { return fixture->playback.active() == SoundboardPlayback::none; }));
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it for its
// slots to be found.
PLIMOR_TEST_GUILESS_MAIN(SoundboardPlayerTest)
#include "tst_soundboard_player.moc"
