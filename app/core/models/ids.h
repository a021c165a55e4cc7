#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace plimor {

// Ids are decimal texts of any length. Where order matters they compare as
// unbounded integers: as texts "9" would sort after "10", and a 64-bit
// conversion overflows on long ids.

// A non-empty text made only of the ASCII digits.
bool isDecimalId(QStringView text);

// Orders two ids: decimal ids by numeric value (leading zeros ignored), before
// every other text; other texts by plain text order. Negative, zero or
// positive as a is before, level with or after b.
int compareIds(QStringView a, QStringView b);

// Whether a is at or before b: equal non-empty texts always are; otherwise
// both must be decimal ids and a not greater than b.
bool idAtOrBefore(QStringView a, QStringView b);

// An integer of any size, read from text that may carry surrounding white
// space and a sign: message ids and activity outgrow 64 bits.
struct UnboundedInteger {
    bool negative = false;
    QString digits; // without leading zeros; empty for zero
};

std::optional<UnboundedInteger> readUnboundedInteger(QStringView text);
// Negative, zero or positive as a is below, equal to or above b.
int compareUnbounded(const UnboundedInteger &a, const UnboundedInteger &b);

} // namespace plimor
