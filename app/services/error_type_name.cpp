/*
 * Rethrows a stored exception to learn its dynamic type, then makes that type's mangled name
 * readable.
 */
#include "services/error_type_name.h"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace plimor {

QString errorTypeName(std::exception_ptr error)
{
    const char *mangled = nullptr;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        // The name belongs to the type, not the exception, so the pointer outlives this handler.
        mangled = typeid(exception).name();
    } catch (...) {}
    if (!mangled)
        return u"unknown"_s;
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    // "std::runtime_error" has its last "::" at 3, so mid(5) leaves "runtime_error".
    const qsizetype scope = name.lastIndexOf(u"::"_s);
    return scope < 0 ? name : name.mid(scope + 2);
}

} // namespace plimor
