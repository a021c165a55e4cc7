/*
 * Checks how codec parameters are written and read as one line of text, and how a codec is looked
 * up by kind, name and such a line. The lookup test reads its line with the same parser the
 * earlier tests pin down, so a change in parsing shows in both places. The last test ties the
 * codec that is sent to the capabilities offered for it, so the two cannot drift apart.
 */
#include "media_plugin/codec_capabilities.h"
#include "support/test_main/test_main.h"

#include <QtTest/QTest>

// Named apart: the folder's tests build as one unit, and their helpers
// share names.
namespace plimor::test::codec_capabilities {
namespace {

QString text(const char *value)
{
    return QString::fromUtf8(value);
}

} // namespace

// The tables hold exact results, odd inputs included: what the parser does with stray pieces is
// part of what callers may rely on.
class CodecCapabilitiesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parametersToText_data()
    {
        QTest::addColumn<CodecParameters>("parameters");
        QTest::addColumn<QString>("expected");

        QTest::newRow("none") << CodecParameters{} << QString();
        QTest::newRow("a value without a name") << CodecParameters{{QString(), text("x")}} << text("x");
        // The names are given in the other order on purpose: the text follows the sorted keys, not
        // the order of insertion.
        QTest::newRow("named, in name order")
            << CodecParameters{{text("useinbandfec"), text("1")}, {text("minptime"), text("10")}}
            << text("minptime=10;useinbandfec=1");
        QTest::newRow("an empty value keeps its =") << CodecParameters{{text("a"), QString()}} << text("a=");
    }
    void parametersToText()
    {
        QFETCH(CodecParameters, parameters);
        QFETCH(QString, expected);
        QCOMPARE(parametersToString(parameters), expected);
    }

    void textToParameters_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<CodecParameters>("expected");

        QTest::newRow("a value alone") << text("x") << CodecParameters{{QString(), text("x")}};
        // "b" has no = and is kept as a value under the empty name, while "c=2=3" falls into three
        // parts and is dropped without spoiling the pieces before it.
        QTest::newRow("a piece with two = is skipped")
            << text("a=1;b;c=2=3") << CodecParameters{{text("a"), text("1")}, {QString(), text("b")}};
        QTest::newRow("a later piece wins") << text("a=1;a=2") << CodecParameters{{text("a"), text("2")}};
        QTest::newRow("nothing is trimmed") << text(" a = 1") << CodecParameters{{text(" a "), text(" 1")}};
        QTest::newRow("an empty name") << text("=v") << CodecParameters{{QString(), text("v")}};
        // So writing and reading are not exact opposites: no parameters give an empty text, but
        // reading that text gives one entry.
        QTest::newRow("an empty text is one empty piece") << QString() << CodecParameters{{QString(), QString()}};
        QTest::newRow("a trailing ; is an empty piece")
            << text("a=1;") << CodecParameters{{text("a"), text("1")}, {QString(), QString()}};
    }
    void textToParameters()
    {
        QFETCH(QString, line);
        QFETCH(CodecParameters, expected);
        QCOMPARE(stringToParameters(line), expected);
    }

    // The empty name is written without an =, and a piece without an = is read back under the
    // empty name.
    void aValueAloneGoesBothWays()
    {
        const CodecParameters parameters{{QString(), text("x")}};
        QCOMPARE(stringToParameters(parametersToString(parameters)), parameters);
    }

    void mediaKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("video");

        QTest::newRow("video") << text("video") << true;
        QTest::newRow("audio") << text("audio") << false;
        QTest::newRow("data") << text("data") << false;
        QTest::newRow("capitals are another text") << text("Video") << false;
    }
    void mediaKind()
    {
        QFETCH(QString, kind);
        QFETCH(bool, video);
        // Only video is told apart here; "data" and unknown texts count as not video.
        QCOMPARE(mediaTypeFromString(kind) == MediaKind::Video, video);
    }

    void findCapability_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("line");
        // The found codec's "mimeType", or empty for none.
        QTest::addColumn<QString>("found");

        // The two parameters the opus entry has. The rows below add to them, leave them out or
        // change one.
        const QString opusLine = text("sprop-maxcapturerate=48000;sprop-stereo=0");
        QTest::newRow("opus with its parameters") << text("audio") << text("opus") << opusLine << text("audio/opus");
        // Matching goes one way: each parameter of the codec must be in the line with the same
        // value, while the line may hold more.
        QTest::newRow("parameters the codec lacks are ignored")
            << text("audio") << text("opus") << opusLine + text(";useinbandfec=1") << text("audio/opus");
        QTest::newRow("opus without its parameters") << text("audio") << text("opus") << QString() << QString();
        QTest::newRow("a parameter of another value")
            << text("audio") << text("opus") << text("sprop-maxcapturerate=48000;sprop-stereo=1") << QString();
        // With no parameters of its own the codec has nothing to compare, so any line fits.
        QTest::newRow("a codec without parameters takes any")
            << text("video") << text("VP8") << text("x-google-start-bitrate=800") << text("video/VP8");
        QTest::newRow("the name's letter case counts") << text("video") << text("vp8") << QString() << QString();
        QTest::newRow("the kind is not lowered here") << text("Video") << text("VP8") << QString() << QString();
        QTest::newRow("another kind asks the audio codecs") << text("data") << text("opus") << opusLine << QString();
        QTest::newRow("a codec only received") << text("video") << text("VP9") << QString() << QString();
        QTest::newRow("the other kind's codec") << text("audio") << text("VP8") << QString() << QString();
    }
    void findCapability()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, line);
        QFETCH(QString, found);

        // An empty line must become an empty set here. The parser would turn it into one entry
        // with an empty name, which is not the same as no parameters.
        const auto capability =
            findCodecCapability(kind, name, line.isEmpty() ? CodecParameters{} : stringToParameters(line));
        QCOMPARE(capability ? capability->mimeType() : QString(), found);
    }

    void theSentCodecIsOfferedWithItsParameters()
    {
        // What the send branch encodes is what a preference must keep, and
        // what the capabilities say it offers.
        const auto opus = sentCodec(MediaKind::Audio);
        QVERIFY(opus.has_value());
        QCOMPARE(opus->mimeType(), text("audio/opus"));
        QCOMPARE(opus->payloadType, 111);
        QCOMPARE(sentCodec(MediaKind::Video)->mimeType(), text("video/VP8"));

        // Exactly one audio codec is offered for sending, and its map is compared whole, so an
        // additional key would fail as well.
        const QVariantList codecs = capabilitiesMap(text("audio"), CodecDirection::Send).value(text("codecs")).toList();
        QCOMPARE(codecs.size(), 1);
        // The parameter line is worked out from the sent codec instead of being written down
        // again, so a changed parameter has to show up on both sides.
        QCOMPARE(codecs.first().toMap(), (QVariantMap{{text("mimeType"), text("audio/opus")},
                                                      {text("clockRate"), 48000},
                                                      {text("channels"), 2},
                                                      {text("sdpFmtpLine"), parametersToString(opus->parameters)}}));
    }
};

} // namespace plimor::test::codec_capabilities

using plimor::test::codec_capabilities::CodecCapabilitiesTest;
PLIMOR_TEST_GUILESS_MAIN(CodecCapabilitiesTest)
#include "tst_codec_capabilities.moc"
