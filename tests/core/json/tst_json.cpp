/*
 * Feeds JSON text to decodeJson and checks what comes back, mostly by writing it out again with
 * encodeJson and comparing the bytes. The slots cover number kinds and exactness, key order and
 * repeated keys, kept texts, refused input, threads and the sharing of container handles. A slot
 * whose name ends in _data fills a table, and Qt Test runs the slot of the same name once per row,
 * which reads the columns with QFETCH. The decoder keeps some texts between calls, so a row can
 * meet what an earlier row or slot left behind.
 */
#include "core/json/json.h"
#include "support/test_main/test_main.h"

#include <QRandomGenerator>
#include <QTest>

#include <bit>
#include <charconv>
#include <cmath>
#include <thread>
#include <vector>

using namespace plimor;
using namespace Qt::StringLiterals;

// There are no fields: slots build their own documents, and the one counter that outlives a call
// sits in textsReadBackWhateverWasKept.
class JsonTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A row is drawn again when its record's hash moves: any change deep in
    // it must move the hash, and a record read twice must not.
    void hashFollowsContent_data()
    {
        // The column types must match both the streamed values and the QFETCH types, or Qt Test
        // stops the run. The raw literals below carry _ba for this reason: a plain char pointer
        // would be stored as a QString.
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<QByteArray>("right");
        QTest::addColumn<bool>("same");
        const QByteArray message = R"({"id":"1","content":"hi","reactions":[{"emoji":"x","count":2}]})";
        QTest::newRow("read twice") << message << message << true;
        // Only the 2 became a 3, inside a map inside a list inside the map, so a hash that stops
        // at the top level or at list sizes would miss it.
        QTest::newRow("a nested count") << message
                                        << R"({"id":"1","content":"hi","reactions":[{"emoji":"x","count":3}]})"_ba
                                        << false;
        QTest::newRow("text edited") << message
                                     << R"({"id":"1","content":"hi!","reactions":[{"emoji":"x","count":2}]})"_ba
                                     << false;
        QTest::newRow("a field added") << R"({"id":"1"})"_ba
                                       << R"({"id":"1","pinned":true})"_ba << false;
        // A null that is written out is an entry: the left map has one key, the right one none.
        QTest::newRow("null against missing") << R"({"a":null})"_ba
                                              << R"({})"_ba << false;
        // Both sides hold 1, 2, 3 in the same order within two lists. Only a hash that takes in
        // where each list ends tells them apart.
        QTest::newRow("an element moved between lists") << R"([[1],[2,3]])"_ba
                                                        << R"([[1,2],[3]])"_ba << false;
    }
    void hashFollowsContent()
    {
        QFETCH(QByteArray, left);
        QFETCH(QByteArray, right);
        QFETCH(bool, same);
        // Comparing the two hashes first gives a bool to hold against the row's flag, so one slot
        // serves both the rows that must agree and those that must differ.
        QCOMPARE(qHash(decodeJson(left)) == qHash(decodeJson(right)), same);
    }

    // A number is an Integer when it has neither fraction nor exponent and fits a signed 64-bit
    // value; otherwise it is Fractional. The encoded form of a Fractional keeps a point or an
    // exponent, so that reading it again gives the same kind.
    void numberKinds_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("encoded");

        const int integer = int(Json::Kind::Integer);
        const int fractional = int(Json::Kind::Fractional);
        QTest::newRow("integer") << QByteArray("42") << integer << QByteArray("42");
        QTest::newRow("negative integer") << QByteArray("-7") << integer << QByteArray("-7");
        // This is 2^63 - 1. A detour through double would round it to 9223372036854775808, so the
        // row fails if integers ever take that way.
        QTest::newRow("largest integer") << QByteArray("9223372036854775807") << integer
                                         << QByteArray("9223372036854775807");
        // The magnitude 2^63 does not fit a signed 64-bit value, so a reader that gathers the
        // digits first and negates afterwards would overflow here.
        QTest::newRow("smallest integer")
            << QByteArray("-9223372036854775808") << integer << QByteArray("-9223372036854775808");
        // 2^64 - 1 would fit an unsigned value but not a signed one, so it becomes the double
        // 2^64. The shortest digits naming that double are 18446744073709552, filled up with zeros
        // and closed with the point that marks the kind.
        QTest::newRow("beyond 64 bits") << QByteArray("18446744073709551615") << fractional
                                        << QByteArray("18446744073709552000.0");
        QTest::newRow("whole fractional") << QByteArray("3.0") << fractional << QByteArray("3.0");
        QTest::newRow("fraction") << QByteArray("2.5") << fractional << QByteArray("2.5");
        // The exponent alone decides the kind, although 1e3 is whole. It is written plainly as
        // 1000.0, while the next row's 1e21 is already large enough for the exponent form with its
        // plus sign.
        QTest::newRow("exponent") << QByteArray("1e3") << fractional << QByteArray("1000.0");
        QTest::newRow("large exponent") << QByteArray("1e21") << fractional << QByteArray("1e+21");
        // Together with the next row this fixes the lower switch of notation: 0.000001 is still
        // written out, 1e-7 is not.
        QTest::newRow("below plain range") << QByteArray("1e-7") << fractional << QByteArray("1e-7");
        QTest::newRow("small plain") << QByteArray("0.000001") << fractional << QByteArray("0.000001");
        QTest::newRow("shortest round trip") << QByteArray("0.1") << fractional << QByteArray("0.1");
        // Negative zero equals zero under ==, so it is the comparison of the encoded text that
        // would catch a lost sign.
        QTest::newRow("negative zero") << QByteArray("-0.0") << fractional << QByteArray("-0.0");
        QTest::newRow("mantissa with exponent") << QByteArray("1.5e300") << fractional << QByteArray("1.5e+300");
        // Read exactly, not a unit in the last place off, so they come back
        // as written.
        QTest::newRow("many digits") << QByteArray("32440.124572314126") << fractional
                                     << QByteArray("32440.124572314126");
        // The double for 0.3 is the direct neighbour of this one; dropping the seventeenth digit
        // would read back as that neighbour.
        QTest::newRow("seventeen digits")
            << QByteArray("0.30000000000000004") << fractional << QByteArray("0.30000000000000004");
        // Thirty digits are more than a double holds. The value is rounded to the nearest double
        // and written with the seventeen digits needed to find it again.
        QTest::newRow("long whole beyond 64 bits")
            << QByteArray("123456789012345678901234567890") << fractional << QByteArray("1.2345678901234568e+29");
        QTest::newRow("smallest subnormal") << QByteArray("5e-324") << fractional << QByteArray("5e-324");
    }

    void numberKinds()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, kind);
        QFETCH(QByteArray, encoded);
        const Json value = decodeJson(input);
        QCOMPARE(int(value.kind()), kind);
        QCOMPARE(encodeJson(value), encoded);
        // The encoded text decodes back to the same kind and value.
        QVERIFY(decodeJson(encodeJson(value)) == value);
    }

    // The expected values are literals read by the compiler, so the decoder is measured against an
    // independent conversion. The rows gather the places where a fast conversion tends to slip:
    // ties, the subnormal border, and powers of ten a double cannot hold.
    void fractionalNumbersReadExactly_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<double>("expected");

        QTest::newRow("one tenth") << QByteArray("0.1") << 0.1;
        QTest::newRow("sixteenth digit matters") << QByteArray("0.1000000000000001") << 0.1000000000000001;
        // The spacing of doubles just above 1 is 2^-52, about 2.2e-16, so this text names the very
        // next value and must not collapse to 1.
        QTest::newRow("next after one") << QByteArray("1.0000000000000002") << 1.0000000000000002;
        // 9007199254740993 is 2^53 + 1, halfway between 2^53 and 2^53 + 2, and the tie goes to the
        // even mantissa, 2^53. The ".0" matters: without it the number would be an Integer and
        // kept exactly.
        QTest::newRow("halfway rounds to even") << QByteArray("9007199254740993.0") << 9007199254740992.0;
        // This is 2^-1022. The next row is the double right below it, where the mantissa begins to
        // lose bits.
        QTest::newRow("smallest normal") << QByteArray("2.2250738585072014e-308") << 2.2250738585072014e-308;
        QTest::newRow("largest subnormal") << QByteArray("2.225073858507201e-308") << 2.225073858507201e-308;
        // Both 4.9e-324 and 5e-324 lie nearest to 2^-1074, so the two spellings must give the same
        // bits.
        QTest::newRow("smallest subnormal, long form") << QByteArray("4.9e-324") << 5e-324;
        QTest::newRow("largest double") << QByteArray("1.7976931348623157e308") << 1.7976931348623157e308;
        QTest::newRow("largest power of ten") << QByteArray("1e308") << 1e308;
        // 10^22 is the last power of ten a double holds exactly. 1e23 lies past it, so a table
        // entry for it is already rounded.
        QTest::newRow("beyond the exact powers") << QByteArray("1e23") << 1e23;
        // The mantissa is below 2^53 and 10^22 is exact, so a single multiplication rounds once
        // and is correct. This is the far edge of that short way, and the next row is its
        // counterpart for division, 7 / 10^22.
        QTest::newRow("fifteen digits by the largest exact power")
            << QByteArray("123456789012345e22") << 123456789012345e22;
        QTest::newRow("smallest exact power") << QByteArray("7e-22") << 7e-22;
        // Few digits, but a power of ten outside the exact ones: a table
        // power times the mantissa is a unit in the last place off here.
        QTest::newRow("few digits, small power") << QByteArray("-1.70861011730405e-26") << -1.70861011730405e-26;
        QTest::newRow("few digits, large power") << QByteArray("-7.74169445560967e+43") << -7.74169445560967e+43;
        QTest::newRow("few digits, near overflow") << QByteArray("1.47013049651609e+290") << 1.47013049651609e+290;
        // A zero mantissa stays zero whatever the exponent says, so this must not be refused the
        // way 1e999 is elsewhere in this class.
        QTest::newRow("zero with a huge exponent") << QByteArray("0e999") << 0.0;
        QTest::newRow("many leading zeros") << QByteArray("0.000000000000000000000000012345") << 1.2345e-26;
    }

    void fractionalNumbersReadExactly()
    {
        QFETCH(QByteArray, input);
        QFETCH(double, expected);
        const Json value = decodeJson(input);
        QVERIFY(value.isFractional());
        // The bits are compared because QCOMPARE on doubles allows a small relative difference,
        // which would hide an error in the last place. Bits also tell -0.0 from 0.0.
        QCOMPARE(std::bit_cast<quint64>(value.toNumber()), std::bit_cast<quint64>(expected));
        QCOMPARE(std::bit_cast<quint64>(decodeJson(encodeJson(value)).toNumber()), std::bit_cast<quint64>(expected));
    }

    // Any double, and above all those with short texts, which the decoder
    // may take from the parser without reading them again.
    void writtenNumbersReadBackExactly()
    {
        // The fixed seed gives the same sequence in every run, so a number that fails once fails
        // again.
        QRandomGenerator random(11);
        for (int i = 0; i < 100000; ++i) {
            // Reading 64 random bits as a double reaches every magnitude, subnormals included, far
            // more evenly than drawing from a range would. It also yields NaN and infinity, which
            // are sorted out below.
            double number = std::bit_cast<double>(random.generate64());
            if (i % 2) {
                char text[32];
                // Odd rounds swap in a number with a short text: at most fifteen digits, since the
                // bound is 10^15, and an exponent from -340 to 309. The longest text has 20
                // characters and fits the buffer.
                const int written = std::snprintf(text, sizeof text, "%llue%d",
                                                  static_cast<unsigned long long>(random.bounded(1000000000000000.0)),
                                                  int(random.bounded(-340, 310)));
                // When the text is outside the double range, from_chars leaves the number as it
                // was, so the round goes on with the random bits drawn above.
                std::from_chars(text, text + written, number);
            }
            // JSON has no spelling for NaN or infinity, so there is nothing to read back.
            if (!std::isfinite(number))
                continue;
            const QByteArray text = fractionalText(number).toLatin1();
            const double read = decodeJson(text).toNumber();
            if (std::bit_cast<quint64>(read) != std::bit_cast<quint64>(number))
                QFAIL(qPrintable(u"%1 read back as %2"_s.arg(QString::fromLatin1(text), fractionalText(read))));
        }
    }

    void integerNeverEqualsFractional()
    {
        // The kind is part of equality even where the values agree, and 3 against 3.0 is the
        // smallest such case.
        QVERIFY(!(decodeJson("3") == decodeJson("3.0")));
        QVERIFY(decodeJson("[1,{\"a\":2.0}]") == decodeJson("[1,{\"a\":2.0}]"));
    }

    void keyOrderIsKept()
    {
        // Not a raw literal: moc misreads escaped quotes inside those.
        QByteArray text = "{\"z\":1,\"a\":{\"y\":[true,false,null],\"b\":\"x\"},\"m\":\"é\\n\\\"q\\\"\"}";
        const Json value = decodeJson(text);
        // The keys come in document order. Neither a sorted map nor a hashed one would give z, a,
        // m.
        QCOMPARE(value.asMap()->keys(), (QList<QString>{u"z"_s, u"a"_s, u"m"_s}));
        QCOMPARE(encodeJson(value), text.replace("\n", "\\n"));
    }

    void repeatedKeyKeepsFirstPlaceAndLastValue()
    {
        const Json value = decodeJson(R"({"a":1,"b":2,"a":3})");
        // The second "a" overwrites the value in the first slot: 1 becomes 3 at position 0 and "b"
        // stays behind it.
        QCOMPARE(encodeJson(value), QByteArray(R"({"a":3,"b":2})"));
    }

    void repeatedKeysInRecordsOfAnySize_data()
    {
        // The size counts the numbered keys and repeatAt names the one sent a second time, with -1
        // for none. A further key "end" follows in every row, so the first row decodes to k0, k1,
        // k2 and end.
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("repeatAt");
        QTest::addColumn<QString>("keyPrefix");

        const QString shortKey = u"k"_s;
        const QString longKey = u"a key longer than the cached texts "_s;
        QTest::newRow("small record") << 3 << 0 << shortKey;
        QTest::newRow("record past the linear lookup") << 20 << 7 << shortKey;
        // The repeated key comes directly after its first appearance here, while the other
        // repeating rows have keys in between.
        QTest::newRow("last key repeated") << 20 << 19 << shortKey;
        QTest::newRow("large map") << 40 << 33 << shortKey;
        QTest::newRow("long keys") << 20 << 5 << longKey;
        QTest::newRow("no repeat") << 20 << -1 << shortKey;
        QTest::newRow("no repeat, large map") << 300 << -1 << longKey;
    }

    // Whatever the record's size, decoding keeps the first place and the
    // last value of a repeated key, as inserting one key after another does.
    void repeatedKeysInRecordsOfAnySize()
    {
        QFETCH(int, size);
        QFETCH(int, repeatAt);
        QFETCH(QString, keyPrefix);
        // The text and the expected map grow side by side: the text goes through the decoder's
        // handling of repeats, the map through plain inserts, and both must end alike.
        QByteArray text = "{";
        JsonMap expected;
        for (int i = 0; i < size; ++i) {
            const QString key = keyPrefix + QString::number(i);
            text += '"' + key.toUtf8() + "\":" + QByteArray::number(i) + ',';
            expected.insert(key, i);
        }
        // The second value is a text where the first was an integer, so a decoder that kept the
        // first value could not pass by chance.
        if (repeatAt >= 0) {
            const QString key = keyPrefix + QString::number(repeatAt);
            text += '"' + key.toUtf8() + "\":\"again\",";
            expected.insert(key, u"again"_s);
        }
        // This last member has no comma after it, which makes the comma appended after every
        // earlier member valid.
        text += "\"end\":true}";
        expected.insert(u"end"_s, true);

        const Json value = decodeJson(text);
        // The order of keys is checked on its own because equality of maps ignores it.
        QCOMPARE(value.asMap()->keys(), expected.keys());
        QCOMPARE(encodeJson(value), encodeJson(expected));
        // Lookups, which large maps answer through an index, find every key.
        for (const JsonEntry &entry : expected)
            QCOMPARE(value.asMap()->value(entry.key), entry.value);
    }

    // Keys and short values are shared between documents (field names for
    // the process's life, up to a bound; values once met twice). Whatever
    // was kept, every document reads back as written: past the bound, with
    // keys that carry ids, and with values met once, twice and evicted.
    void textsReadBackWhateverWasKept_data()
    {
        QTest::addColumn<int>("documents");
        QTest::addColumn<int>("keysEach");
        QTest::addColumn<QString>("keyPrefix");
        QTest::addColumn<QString>("valuePrefix");

        // 60 documents of 100 keys give 6000 different names. The row with ids gives 20 times 50,
        // that is 1000, each beginning with digits.
        QTest::newRow("more names than are kept") << 60 << 100 << u"name_"_s << u"v"_s;
        QTest::newRow("keys carrying ids") << 20 << 50 << u"1100000000"_s << u"v"_s;
        QTest::newRow("values met again and again") << 40 << 30 << u"k"_s << u"online"_s;
        QTest::newRow("unique values evicting each other") << 40 << 30 << u"k"_s << u"3100000000000000"_s;
    }

    void textsReadBackWhateverWasKept()
    {
        QFETCH(int, documents);
        QFETCH(int, keysEach);
        QFETCH(QString, keyPrefix);
        QFETCH(QString, valuePrefix);
        // Names of earlier rows and tests are kept too: each run's names are
        // its own, so that the bound is passed here whatever ran before.
        static int run = 0;
        // Qt Test calls this slot once per row, and the static counter lives on between the calls:
        // the first row's keys read name_r1_0, name_r1_1 and so on, the next row's carry r2_.
        const QString runTag = u"r%1_"_s.arg(++run);
        QList<Json> decoded;
        QList<JsonMap> expected;
        for (int document = 0; document < documents; ++document) {
            QByteArray text = "{";
            JsonMap record;
            for (int index = 0; index < keysEach; ++index) {
                // Numbering across documents keeps a key from coming back within a run: with 100
                // keys each, document 1 begins at 100.
                const QString key = keyPrefix + runTag + QString::number(document * keysEach + index);
                // Most values are the prefix with 0 and recur constantly. Where document plus
                // index divides by 7 the index is used instead: document 0 has v7 at index 7,
                // document 1 has v6 at index 6.
                const QString value = valuePrefix + QString::number((document + index) % 7 == 0 ? index : 0);
                text += '"' + key.toUtf8() + "\":\"" + value.toUtf8() + "\",";
                record.insert(key, value);
            }
            // "id" is the one key all the documents share, and it closes the object after the
            // trailing comma.
            text += "\"id\":" + QByteArray::number(document) + '}';
            record.insert(u"id"_s, document);
            decoded.append(decodeJson(text));
            expected.append(record);
        }
        // Read after every document was decoded: what one decode kept must
        // not change what an earlier one returned.
        for (qsizetype document = 0; document < decoded.size(); ++document) {
            const JsonMap *map = decoded.at(document).asMap();
            // A failed QVERIFY leaves the slot, so the pointer is not used below when the document
            // did not decode to a map.
            QVERIFY(map);
            QCOMPARE(map->keys(), expected.at(document).keys());
            QCOMPARE(encodeJson(*map), encodeJson(expected.at(document)));
            for (const JsonEntry &entry : expected.at(document))
                QCOMPARE(map->value(entry.key), entry.value);
        }
    }

    // A leading byte-order mark is a character of the text, in a key or a
    // value, not a mark to drop.
    void byteOrderMarkStaysInTheText_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("first");
        const QString mark(1, QChar(0xfeff));
        QTest::newRow("alone") << QByteArray("[\"\xef\xbb\xbf\"]") << mark;
        QTest::newRow("twice") << QByteArray("[\"\xef\xbb\xbf\xef\xbb\xbf\"]") << mark + mark;
        // The literal is split before the "a" because a hexadecimal escape takes in every hex
        // digit that follows: \xbfa would be read as one escape.
        QTest::newRow("before a short text") << QByteArray("[\"\xef\xbb\xbf"
                                                           "a\"]")
                                             << mark + u"a"_s;
        QTest::newRow("before a long text")
            << "[\"\xef\xbb\xbf" + QByteArray(40, 'x') + "\"]" << mark + QString(40, u'x');
        QTest::newRow("written as an escape") << QByteArray("[\"\\ufeffa\"]") << mark + u"a"_s;
        // The marked and the plain "a" are two keys. Were the mark dropped, the last member would
        // overwrite the first, leaving two keys and the value 3.
        QTest::newRow("a key beside the same key without it") << QByteArray("{\"\xef\xbb\xbf"
                                                                            "a\":1,\"b\":2,\"a\":3}")
                                                              << mark + u"a"_s;
    }

    void byteOrderMarkStaysInTheText()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, first);
        const Json value = decodeJson(input);
        // One row is a map and the others are lists; asMap gives null for a list, which picks the
        // branch.
        if (const JsonMap *map = value.asMap()) {
            QCOMPARE(map->keys(), (QList<QString>{first, u"b"_s, u"a"_s}));
            QCOMPARE(map->value(first).toInteger(), 1);
        } else {
            QCOMPARE(value.asList()->at(0).toText(), first);
        }
        QCOMPARE(decodeJson(encodeJson(value)), value);
    }

    // A decode that fails midway, with values and keys still waiting for
    // their containers, leaves nothing that the next document picks up.
    void failedDecodeLeavesNothingBehind_data()
    {
        QTest::addColumn<QByteArray>("broken");
        // The text breaks off with a list, a map in it and the key "c" all still open, the most
        // unfinished state among these rows.
        QTest::newRow("inside a map") << QByteArray("{\"a\":[1,{\"b\":\"x\",\"c\":");
        QTest::newRow("after a key") << QByteArray("[{\"a\":1,\"b\"");
        QTest::newRow("bad number in a list") << QByteArray("{\"a\":[\"x\",\"y\",1e999]}");
        // The byte C3 opens a two-byte sequence, but 28 is an opening parenthesis and cannot
        // continue it.
        QTest::newRow("invalid utf-8 in a key") << QByteArray("{\"a\":1,\"\xc3\x28\":2}");
        // The first object is complete when the error comes, so a finished result has to be thrown
        // away too.
        QTest::newRow("extra data") << QByteArray("{\"a\":1} {\"b\":2}");
        // Long enough with an escape to arrive in parts before it fails.
        QTest::newRow("inside a long text") << "[\"\\n" + QByteArray(20000, 'x') + "\xc3\x28\"]";
        QTest::newRow("inside a long key") << "{\"\\n" + QByteArray(20000, 'x') + "\xc3\x28\":1}";
    }

    void failedDecodeLeavesNothingBehind()
    {
        QFETCH(QByteArray, broken);
        QVERIFY_THROWS_EXCEPTION(JsonDecodeError, decodeJson(broken));
        // The key "a" of the broken rows does not occur here, so a leftover entry would show in
        // the encoded text. The empty list after it would show even one stray element.
        const QByteArray next = "{\"z\":[true],\"y\":{\"x\":null}}";
        QCOMPARE(encodeJson(decodeJson(next)), next);
        QCOMPARE(encodeJson(decodeJson("[]")), QByteArray("[]"));
    }

    // A large document is read into an allocator heap of the decode's own,
    // which its records outlive: one kept from a payload still reads as it
    // was once the rest has gone and the next payloads have been read, and a
    // payload that fails midway gives the allocator back as a whole one does.
    void aLargeDocumentsRecordsOutliveItsDecode()
    {
        // Each channel takes at least 60 bytes, so 4000 of them pass 240,000. The closing
        // {"last":true} absorbs the comma after the last channel; the broken form stops right
        // after a key.
        const auto payload = [](int serial, bool broken) {
            QByteArray text = "{\"serial\":" + QByteArray::number(serial) + ",\"channels\":[";
            for (int i = 0; i < 4000; ++i)
                text += "{\"id\":\"" + QByteArray::number(310000000000000000LL + i) + "\",\"name\":\"canal-" +
                        QByteArray::number(i) + '-' + QByteArray::number(serial) +
                        "\",\"position\":" + QByteArray::number(i) + "},";
            text += broken ? "{\"id\":" : "{\"last\":true}]}";
            return text;
        };
        const QByteArray first = payload(1, false);
        // This guards the premise: if the entries were made shorter, the test would fail here
        // instead of quietly running on a smaller document.
        QVERIFY(first.size() > 128 * 1024);
        JsonMap kept;
        {
            const Json decoded = decodeJson(first);
            // Only a handle to channel 17 leaves the block. The decoded document goes at the
            // closing brace, and the record must stand without it.
            kept = *decoded.asMap()->value(u"channels").asList()->at(17).asMap();
        }
        QVERIFY_THROWS_EXCEPTION(JsonDecodeError, decodeJson(payload(2, true)));
        const QByteArray third = payload(3, false);
        // The third payload has the same layout but another serial, so memory wrongly used again
        // would turn the kept name canal-17-1 into canal-17-3.
        QCOMPARE(encodeJson(decodeJson(third)), third);
        QCOMPARE(encodeJson(kept), QByteArray(R"({"id":"310000000000000017","name":"canal-17-1","position":17})"));
        // Written to after its heap has gone, it grows as any record does.
        kept.insert(u"topic"_s, u"a topic long enough to be a block of its own"_s);
        QCOMPARE(kept.value(u"topic").toText(), u"a topic long enough to be a block of its own"_s);
        QCOMPARE(encodeJson(decodeJson("[{\"small\":1}]")), QByteArray("[{\"small\":1}]"));
    }

    void decodesOnSeveralThreadsAtOnce()
    {
        std::vector<QByteArray> documents;
        for (int t = 0; t < 4; ++t) {
            QByteArray text = "[";
            for (int i = 0; i < 200; ++i)
                text += "{\"id\":\"" + QByteArray::number(t * 1000 + i) + "\",\"name\":\"n" + QByteArray::number(t) +
                        "\",\"v\":" + QByteArray::number(i) + "},";
            text += "{\"last\":" + QByteArray::number(t) + "}]";
            documents.push_back(text);
        }
        // There is one slot per thread, made before any thread starts: no two threads write the
        // same element and the vector never reallocates under them.
        std::vector<int> failures(documents.size());
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < documents.size(); ++t) {
            // The index is captured by value because the loop goes on changing its own. The
            // vectors are captured by reference and outlive the threads, which are joined in this
            // slot.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 50; ++round) {
                    // Mismatches are counted here and judged after the joins, since QCOMPARE would
                    // only return from the lambda, not from the test.
                    if (encodeJson(decodeJson(documents[t])) != documents[t])
                        ++failures[t];
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(failures, std::vector<int>(documents.size(), 0));
    }

    void handlesShareAndCopiesDoNot()
    {
        JsonMap record = decodeJson(R"({"id":"1","inner":{"n":1}})").toMap();
        // Assigning a map shares it, so the insert through one handle is seen through the other.
        // Only copy() makes a separate set of entries.
        JsonMap shared = record;
        JsonMap copied = record.copy();
        shared.insert(u"name"_s, u"shared"_s);
        QCOMPARE(record.value(u"name").toText(), u"shared"_s);
        QVERIFY(!copied.contains(u"name"));
        QVERIFY(!copied.isSameAs(record));
        // The copy is shallow: nested containers are still shared.
        JsonMap inner = copied.value(u"inner").toMap();
        // This write goes through the copy, yet the original reads 2, because both still hold the
        // same inner map.
        inner.insert(u"n"_s, 2);
        QCOMPARE(record.value(u"inner").asMap()->value(u"n").toInteger(), 2);
    }

    void insertKeepsPlaceOfExistingKey()
    {
        JsonMap map{{u"a"_s, 1}, {u"b"_s, 2}};
        map.insert(u"a"_s, 5);
        map.insert(u"c"_s, 3);
        // "a" takes its new value in place and "c" joins at the end. Removing "a" afterwards
        // closes the gap without disturbing the rest.
        QCOMPARE(encodeJson(map), QByteArray(R"({"a":5,"b":2,"c":3})"));
        QVERIFY(map.remove(u"a"));
        QCOMPARE(encodeJson(map), QByteArray(R"({"b":2,"c":3})"));
    }

    void largeMapLookupStaysCorrectAcrossEdits()
    {
        JsonMap map;
        for (int i = 0; i < 5000; ++i)
            map.insert(QString::number(i), i);
        // This lookup comes before the edits on purpose of order: an index built now must still be
        // right afterwards. Removing "10" moves all later entries down by one, so "4999" goes from
        // position 4999 to 4998.
        QCOMPARE(map.value(u"4321").toInteger(), 4321);
        QVERIFY(map.remove(u"10"));
        map.insert(u"extra"_s, true);
        QVERIFY(map.value(u"10").isAbsent());
        QVERIFY(map.value(u"extra").isTrue());
        QCOMPARE(map.value(u"4999").toInteger(), 4999);
        QCOMPARE(map.keys().first(), u"0"_s);
        QCOMPARE(map.keys().last(), u"extra"_s);
    }

    void equalityIsDeepAndIgnoresKeyOrder()
    {
        QVERIFY(decodeJson(R"({"a":[1,"x"],"b":null})") == decodeJson(R"({"b":null,"a":[1,"x"]})"));
        QVERIFY(!(decodeJson(R"({"a":[1,"x"]})") == decodeJson(R"({"a":[1,"y"]})")));
        // A null read from a document is a value, and differs from a Json that was never given
        // one.
        QVERIFY(!(decodeJson("null") == Json()));
    }

    void malformedInputIsRefused_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated object") << QByteArray("{\"a\":[1,2");
        QTest::newRow("truncated text") << QByteArray("\"abc");
        QTest::newRow("trailing data") << QByteArray("{} {}");
        QTest::newRow("trailing comma") << QByteArray("[1,]");
        QTest::newRow("comment") << QByteArray("[1 /* x */]");
        QTest::newRow("invalid utf-8") << QByteArray("\"\xc3\x28\"");
        QTest::newRow("unknown escape") << QByteArray("\"\\x\"");
        // Read as infinity it would be written back as null.
        QTest::newRow("number beyond the double range") << QByteArray("[1e411]");
        // The largest double is about 1.7977e308, so this lies only just outside the range, on the
        // negative side.
        QTest::newRow("negative number beyond the double range") << QByteArray("-1.8e308");
        QTest::newRow("bare word") << QByteArray("nul");
        // The brackets balance, so only the depth limit can refuse this row. The two rows after it
        // never close, and the limit has to stop them in lists and in maps alike before the stack
        // runs out.
        QTest::newRow("deep nesting") << QByteArray(100000, '[') + QByteArray(100000, ']');
        QTest::newRow("deep unterminated") << QByteArray(100000, '[');
        QTest::newRow("deep maps") << QByteArray().fill('x', 0).append(QByteArray("{\"a\":").repeated(100000));
    }

    void malformedInputIsRefused()
    {
        QFETCH(QByteArray, input);
        QVERIFY_THROWS_EXCEPTION(JsonDecodeError, decodeJson(input));
    }

    void nestingUpToTheLimitIsAccepted()
    {
        // The limit itself is still allowed: exactly jsonMaxDepth nested lists must decode.
        const int depth = int(jsonMaxDepth);
        const Json value = decodeJson(QByteArray(depth, '[') + QByteArray(depth, ']'));
        QVERIFY(value.isList());
    }

    void textEscapesRoundTrip()
    {
        const Json value = decodeJson("[\"\\u0001\\t\\\\ \\ud83d\\ude00 日本\"]");
        QCOMPARE(value.asList()->at(0).toText(), QString::fromUtf8("\x01\t\\ 😀 日本"));
        QCOMPARE(decodeJson(encodeJson(value)), value);
        // JSON forbids raw control characters inside a text, so the encoder has to write U+0001 as
        // an escape.
        QCOMPARE(encodeJson(Json(u"\u0001"_s)), QByteArray("\"\\u0001\""));
    }
};

PLIMOR_TEST_GUILESS_MAIN(JsonTest)
#include "tst_json.moc"
