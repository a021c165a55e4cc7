#pragma once

#include <QString>

#include <exception>

namespace plimor {

// The unqualified name of a failure's type, for diagnostic lines that must
// not carry the failure's text (it may name a server or a user); "unknown"
// for a failure that is no std::exception, or for none at all.
QString errorTypeName(std::exception_ptr error);

} // namespace plimor
