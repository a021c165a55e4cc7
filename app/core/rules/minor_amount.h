#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace plimor {

// A typed amount of `code` as minor units: ASCII digits only (other scripts'
// digits and grouping are refused), "," read as ".", at most two decimals and
// none for "JPY". Null when the text is no such amount or too large to hold
// in minor units.
std::optional<std::int64_t> parseMinorAmount(const QString &text, const QString &code);

} // namespace plimor
