#include "media_plugin/audio_chain.h"
#include "media_plugin/log_redaction.h"
#include "media_plugin/rtc_configuration.h"
#include "media_plugin/rtp_maps.h"
#include "support/test_main/test_main.h"

#include <QtTest/QTest>

#include <cmath>
#include <limits>

using namespace plimor;

namespace {

QVariantMap map(std::initializer_list<std::pair<const char *, QVariant>> entries)
{
    QVariantMap result;
    for (const auto &[key, value] : entries)
        result.insert(QString::fromUtf8(key), value);
    return result;
}

QString text(const char *value)
{
    return QString::fromUtf8(value);
}

} // namespace

// The pure rules of the media plugin: the gain stage, the parsers of the
// library's maps, the RTP texts and the log redaction.
class MediaRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gainRule_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("two is the top") << 2.0 << text("A") << true;
        QTest::newRow("zero") << 0.0 << text("A") << true;
        QTest::newRow("negative zero") << -0.0 << text("A") << true;
        QTest::newRow("negative") << -0.5 << text("A") << false;
        QTest::newRow("above two") << 2.0001 << text("A") << false;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << text("A") << false;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << text("A") << false;
        QTest::newRow("no owner") << 1.0 << QString() << false;
    }
    void gainRule()
    {
        QFETCH(double, gain);
        QFETCH(QString, owner);
        QFETCH(bool, accepted);
        AudioProcessingAdapter adapter;
        QVERIFY(adapter.configureMicrophoneGain(0.5, text("previous")));
        QCOMPARE(adapter.configureMicrophoneGain(gain, owner), accepted);
        QCOMPARE(adapter.microphoneGain(), accepted ? float(gain == 0.0 ? 0.0 : gain) : 0.5f);
        QCOMPARE(adapter.microphoneOwner(), accepted ? owner : text("previous"));
        QVERIFY(!std::signbit(adapter.microphoneGain()));
    }

    void gainStageLimitsAndSilencesBadSamples()
    {
        AudioProcessingAdapter adapter;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        float untouched[] = {nan, 1.25f, -0.5f};
        adapter.process(untouched, 3);
        QVERIFY(std::isnan(untouched[0]));
        QCOMPARE(untouched[1], 1.25f);

        QVERIFY(adapter.configureMicrophoneGain(2.0, text("A")));
        float samples[] = {0.61f, -0.61f, 0.25f, nan, std::numeric_limits<float>::infinity()};
        adapter.process(samples, 5);
        QCOMPARE(samples[0], 32767.0f / 32768.0f);
        QCOMPARE(samples[1], -1.0f);
        QCOMPARE(samples[2], 0.5f);
        QCOMPARE(samples[3], 0.0f);
        QCOMPARE(samples[4], 0.0f);
    }

    void gainBelongsToOneOwner()
    {
        AudioProcessingAdapter adapter;
        QVERIFY(adapter.configureMicrophoneGain(1.5, text("A")));
        adapter.resetMicrophoneGainForOwner(text("B"));
        QCOMPARE(adapter.microphoneGain(), 1.5f);
        QVERIFY(adapter.configureMicrophoneGain(0.5, text("B")));
        adapter.resetMicrophoneGainForOwner(text("A"));
        QCOMPARE(adapter.microphoneGain(), 0.5f);
        adapter.resetMicrophoneGainForOwner(text("B"));
        QCOMPARE(adapter.microphoneGain(), 1.0f);
        QVERIFY(!adapter.microphoneOwner());
        float sample[] = {3.0f};
        adapter.process(sample, 1);
        QCOMPARE(sample[0], 3.0f);
    }

    void configuration()
    {
        const RtcConfiguration empty = parseRtcConfiguration(QVariantMap{}, false);
        QVERIFY(!empty.enableSctpSnap);
        QVERIFY(!empty.bundlePolicy && !empty.iceServers && !empty.cryptoOptions);
        QVERIFY(parseRtcConfiguration(QVariantMap{}, true).enableSctpSnap);
        QVERIFY(!parseRtcConfiguration(map({{"enableSctpSnap", false}}), true).enableSctpSnap);
        QVERIFY(parseRtcConfiguration(QVariant(text("not a map")), true).enableSctpSnap);

        QVERIFY(!parseRtcConfiguration(map({{"bundlePolicy", text("Max-Bundle")}}), false).bundlePolicy);
        QCOMPARE(parseRtcConfiguration(map({{"bundlePolicy", text("max-bundle")}}), false).bundlePolicy,
                 BundlePolicy::MaxBundle);
        QCOMPARE(parseRtcConfiguration(map({{"iceTransportPolicy", text("relay")}}), false).iceTransportPolicy,
                 IceTransportPolicy::Relay);

        const auto noServers = parseRtcConfiguration(map({{"iceServers", QVariantList{}}}), false);
        QVERIFY(noServers.iceServers && noServers.iceServers->empty());
        QVERIFY(!parseRtcConfiguration(map({{"iceServers", QVariantMap{}}}), false).iceServers);

        const QVariantList servers{map({{"url", text("stun:a:1")}, {"urls", QVariantList{text("stun:b:2")}}}),
                                   QVariant(), text("not a map"),
                                   map({{"urls", text("turn:c:3")}, {"credential", text("x")}})};
        const auto parsed = parseRtcConfiguration(map({{"iceServers", servers}}), false);
        QCOMPARE(parsed.iceServers->size(), size_t(2));
        QCOMPARE(parsed.iceServers->at(0).urls, QStringList{text("stun:a:1")});
        QVERIFY(!parsed.iceServers->at(1).username);
        QCOMPARE(parsed.iceServers->at(1).credential, text("x"));

        const auto crypto =
            parseRtcConfiguration(map({{"cryptoOptions", map({{"enableGcmCryptoSuites", text("true")}})}}), false)
                .cryptoOptions;
        QVERIFY(crypto && !crypto->enableGcmCryptoSuites && crypto->enableAes128Sha1_80CryptoCipher);
    }

    void dataChannelInit()
    {
        QVERIFY(!parseDataChannelInit(QVariant()));
        const auto init = parseDataChannelInit(map({{"negotiated", true}, {"id", 5}, {"ordered", QVariant()}}));
        QVERIFY(init && init->negotiated == true && init->id == 5);
        QVERIFY(!init->ordered && !init->maxRetransmits && !init->protocol);
    }

    void mediaConstraints()
    {
        const MediaConstraints constraints = parseMediaConstraints(
            map({{"mandatory", map({{"OfferToReceiveAudio", true}, {"OfferToReceiveVideo", 0}})},
                 {"optional", QVariantList{map({{"OfferToReceiveVideo", 1}}), 7, map({{"OfferToReceiveVideo", 0}})}}}));
        QCOMPARE(constraints.mandatory.value(text("OfferToReceiveAudio")), QVariant(text("true")));
        QCOMPARE(constraints.mandatory.value(text("OfferToReceiveVideo")), QVariant(text("false")));
        QCOMPARE(constraints.optional, QVariantMap({{text("OfferToReceiveVideo"), text("false")}}));
    }

    void rtpTexts()
    {
        QCOMPARE(bitratePriorityToString(1.5), text("medium"));
        QCOMPARE(bitratePriorityToString(2.0), text("medium"));
        QCOMPARE(bitratePriorityToString(3.0), text("high"));
        QCOMPARE(bitratePriorityToString(0.75), text("low"));
        for (const char *name : {"very-low", "low", "medium", "high"})
            QCOMPARE(bitratePriorityToString(stringToBitratePriority(text(name))), text(name));
        QCOMPARE(rtcPriorityToString(stringToRtcPriority(text("urgent"))), text("low"));
        QCOMPARE(stringToTransceiverDirection(text("both")), int(Inactive));
        QVERIFY(!transceiverDirectionString(5));
        QCOMPARE(degradationPreferenceToString(std::nullopt), text("balanced"));
        QCOMPARE(rtpParametersToMap(RtpParameters{}).value(text("degradationPreference")), QVariant(text("balanced")));
    }

    void newEncodingDefaults()
    {
        const RtpEncoding encoding = mapToEncoding(map({{"rid", text("h")}}));
        QVERIFY(encoding.active);
        QCOMPARE(encoding.scaleResolutionDownBy, 1.0);
        QCOMPARE(encoding.numTemporalLayers, 1);
        QCOMPARE(encoding.networkPriority, 1);
        QCOMPARE(encoding.bitratePriority, 1.0);
    }

    void parameterUpdatesFindTheirEncoding()
    {
        RtpParameters parameters;
        parameters.encodings.resize(2);
        parameters.encodings[0].rid = text("h");
        parameters.encodings[1].rid = text("l");
        parameters.degradationPreference = 1;
        updateRtpParameters(parameters,
                            map({{"degradationPreference", text("sideways")},
                                 {"encodings", QVariantList{map({{"rid", text("l")}, {"maxBitrate", 1000}}),
                                                            map({{"rid", text("none")}, {"active", false}}),
                                                            map({{"rid", text("")}, {"maxBitrate", 5}})}}}));
        QCOMPARE(parameters.degradationPreference, 1);
        QCOMPARE(parameters.encodings[1].maxBitrate, 1000);
        QVERIFY(!parameters.encodings[1].active);
        QVERIFY(parameters.encodings[0].active);
        QCOMPARE(parameters.encodings.size(), size_t(2));
    }

    void logLinesCarryNoSecrets_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("secret");
        QTest::newRow("sdp body") << text("set remote sdp: v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\na=ice-pwd:s3cr3tpassword")
                                  << text("s3cr3tpassword");
        QTest::newRow("ice password") << text("setting a=ice-pwd:hunter2hunter2 for stream 1")
                                      << text("hunter2hunter2");
        QTest::newRow("ice credentials") << text("remote credentials ufrag=abcd pwd=zyxwvutsrq") << text("zyxwvutsrq");
        QTest::newRow("fingerprint") << text("a=fingerprint:sha-256 AB:CD:EF") << text("AB:CD:EF");
        QTest::newRow("turn address") << text("adding turn server turn://alice:p%40ss@127.0.0.1:3478")
                                      << text("p%40ss");
        QTest::newRow("turn password field") << text("TURN credential: 'tops3cret'") << text("tops3cret");
        // An encryption method's arguments or answer, as QDebug prints them.
        QTest::newRow("a key argument")
            << text("keyProviderSetKey QMap((\"key\", QVariant(QByteArray, \"s3cr\\\"et)\\x01\"))"
                    "(\"keyIndex\", QVariant(int, 0)))")
            << text("s3cr");
        QTest::newRow("an exported key") << text("QMap((\"result\", QVariant(QByteArray, \"\\xAAhiddenbytes\")))")
                                         << text("hiddenbytes");
        QTest::newRow("a salt printed bare")
            << text("QMap((ratchetSalt, QVariant(QByteArray, pepper)(x))(sharedKey, QVariant(bool, true)))")
            << text("pepper");
    }
    void logLinesCarryNoSecrets()
    {
        QFETCH(QString, line);
        QFETCH(QString, secret);
        const QString redacted = redactLogLine(line);
        QVERIFY2(!redacted.contains(secret), qPrintable(redacted));
    }

    void turnCredentialsArePercentEncoded()
    {
        QCOMPARE(turnServerAddress(text("turn:example.org:3478?transport=udp"), text("al ice"), text("p@ss:w/rd")),
                 text("turn://al%20ice:p%40ss%3Aw%2Frd@example.org:3478?transport=udp"));
        QCOMPARE(turnServerAddress(text("turns:old@example.org:5349"), text("u"), text("p")),
                 text("turns://u:p@example.org:5349"));
        QVERIFY(turnServerAddress(text("stun:example.org"), text("u"), text("p")).isEmpty());
    }
};

PLIMOR_TEST_GUILESS_MAIN(MediaRulesTest)
#include "tst_media_rules.moc"
