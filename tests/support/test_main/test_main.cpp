/*
 * Keeps a table of tests by name and runs the one the first argument picks. Entries arrive through
 * registerTest during static initialisation, before main starts, each named after its source file.
 * main then looks the name up, stores it for selfArguments and passes the remaining arguments to
 * the entry.
 */
#include "support/test_main/test_main.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace plimor::testing {

namespace {

std::map<std::string, TestEntry> &entries()
{
    // Local to the function, so the map exists when the first registration needs it, whatever
    // order the files' statics initialise in.
    static std::map<std::string, TestEntry> registered;
    return registered;
}

std::string &running()
{
    static std::string name;
    return name;
}

// tst_<name>.cpp, wherever it lies, is the test <name>.
std::string nameOf(const char *file)
{
    std::string name(file);
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.rfind("tst_", 0) == 0)
        name.erase(0, 4);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    return name;
}

} // namespace

bool registerTest(const char *file, TestEntry entry)
{
    const std::string name = nameOf(file);
    if (!entries().emplace(name, entry).second) {
        std::fprintf(stderr, "two tests are named %s\n", name.c_str());
        std::abort();
    }
    return true;
}

QStringList selfArguments()
{
    return {QString::fromStdString(running())};
}

} // namespace plimor::testing

int main(int argc, char **argv)
{
    using namespace plimor::testing;
    const auto &registered = entries();
    // A folder with one test also runs it without its name, as before.
    const bool named = argc >= 2 && registered.count(argv[1]) > 0;
    // With one test registered, no argument or a first argument such as `-v2` runs it; an unknown
    // name still ends here.
    if (!named && !(registered.size() == 1 && (argc < 2 || argv[1][0] == '-'))) {
        std::fprintf(stderr, "usage: %s <test> [QtTest options]\ntests:", argv[0]);
        for (const auto &[name, entry] : registered)
            std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const auto found = named ? registered.find(argv[1]) : registered.begin();
    running() = found->first;
    // QtTest reads the options that follow the test's name.
    std::vector<char *> arguments{argv[0]};
    for (int i = named ? 2 : 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    // argv ends in a null pointer that argc leaves out, hence the minus one.
    arguments.push_back(nullptr);
    return found->second(static_cast<int>(arguments.size()) - 1, arguments.data());
}
