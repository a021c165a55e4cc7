#pragma once

// A folder's tests build into one program, so the folder pays once for its
// headers and its link; the first argument names the test to run, as CTest
// does (`tst_state_chat threads -v2`). Each test file registers its entry in
// place of QtTest's main.

#include <QStringList>
#include <QTest>

namespace plimor::testing {

using TestEntry = int (*)(int argc, char **argv);

// Registers the entry of the test in `file` (tst_<name>.cpp) under <name>.
bool registerTest(const char *file, TestEntry entry);
// The arguments that start the running test again in a second process.
QStringList selfArguments();

} // namespace plimor::testing

#define PLIMOR_TEST_CONCAT_(a, b) a##b
#define PLIMOR_TEST_CONCAT(a, b) PLIMOR_TEST_CONCAT_(a, b)

// Registers a function `int (int argc, char **argv)` as this file's test.
#define PLIMOR_TEST_ENTRY(function)                                                                                    \
    [[maybe_unused]] static const bool PLIMOR_TEST_CONCAT(plimorTestRegistered, __COUNTER__) =                         \
        plimor::testing::registerTest(__FILE__, function);

// QtTest's main, registered: the test object runs under the application
// object that `setup` makes.
#define PLIMOR_TEST_WITH_SETUP(TestObject, ...)                                                                        \
    PLIMOR_TEST_ENTRY(+[](int argc, char **argv) -> int {                                                              \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                             \
        __VA_ARGS__                                                                                                    \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    })

// The counterparts of QTEST_MAIN and QTEST_GUILESS_MAIN.
#define PLIMOR_TEST_MAIN(TestObject) PLIMOR_TEST_WITH_SETUP(TestObject, QTEST_MAIN_SETUP())
#define PLIMOR_TEST_GUILESS_MAIN(TestObject) PLIMOR_TEST_WITH_SETUP(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
