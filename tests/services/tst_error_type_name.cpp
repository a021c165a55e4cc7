// The name a diagnostic line gives a failure: its type without the
// namespace, never its text, and "unknown" when there is no type to tell.

#include "core/argument_error.h"
#include "services/error_type_name.h"
#include "support/test_columns.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <stdexcept>

using namespace plimor;
using namespace Qt::StringLiterals;

class ErrorTypeNameTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aFailureIsNamedByItsTypeAlone_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("name");
        QTest::newRow("standard") << std::make_exception_ptr(std::runtime_error("relay at 10.0.0.1"))
                                  << u"runtime_error"_s;
        QTest::newRow("own") << std::make_exception_ptr(ArgumentError(u"token"_s, u"secret"_s)) << u"ArgumentError"_s;
        QTest::newRow("no exception") << std::make_exception_ptr(42) << u"unknown"_s;
        // An empty failure is named, not rethrown.
        QTest::newRow("none") << std::exception_ptr() << u"unknown"_s;
    }

    void aFailureIsNamedByItsTypeAlone()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, name);
        QCOMPARE(errorTypeName(error), name);
    }
};

PLIMOR_TEST_GUILESS_MAIN(ErrorTypeNameTest)
#include "tst_error_type_name.moc"
