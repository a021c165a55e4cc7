/*
 * Checks SystemLibrary, which looks up functions in a shared library by name at run time. The
 * table pairs a library and a function with whether a pointer should come back, and a second test
 * reads the process's memory map to see when loading happens.
 */
#include "core/system/system_library.h"
#include "support/test_main/test_main.h"

#include <QFile>
#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The leading slash ties the match to the start of a file name, while its end stays open, so
// "libbz2.so" also matches "libbz2.so.1.0". A map that cannot be opened counts as not mapped.
bool mapped(const QByteArray &fileName)
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/" + fileName);
}

} // namespace

class SystemLibraryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void findsWhatTheLibraryHas_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<bool>("found");
        QTest::newRow("installed") << u"libz.so.1"_s << QByteArray("zlibVersion") << true;
        QTest::newRow("name it lacks") << u"libz.so.1"_s << QByteArray("plimorNoSuchFunction") << false;
        QTest::newRow("not installed") << u"libplimor-no-such-library.so.1"_s << QByteArray("zlibVersion") << false;
    }
    void findsWhatTheLibraryHas()
    {
        QFETCH(QString, library);
        QFETCH(QByteArray, function);
        QFETCH(bool, found);
        SystemLibrary system(library);
        const auto version = system.find<const char *()>(function.constData());
        QCOMPARE(version != nullptr, found);
        // A missing library and a missing function both give null, so the call is made only for a
        // pointer that was found.
        if (version)
            QVERIFY(QByteArray(version()).startsWith('1'));
    }

    // The library is mapped at the first look-up, not when it is named.
    void opensOnFirstUse()
    {
        // Nothing this test links pulls libbz2 in.
        QVERIFY(!mapped("libbz2.so"));
        SystemLibrary system(u"libbz2.so.1.0"_s);
        QVERIFY(!mapped("libbz2.so"));
        QVERIFY(system.find<const char *()>("BZ2_bzlibVersion"));
        QVERIFY(mapped("libbz2.so"));
    }
};

PLIMOR_TEST_GUILESS_MAIN(SystemLibraryTest)
#include "tst_system_library.moc"
