#pragma once

#include "core/json/json.h"

namespace plimor::detail {

struct ListData {
    std::vector<Json> values;
};

// Entries in insertion order. Small records are searched linearly; once a map
// grows past `indexThreshold` an open-addressed index over the entries is
// built on the first lookup and kept up to date by inserts.
struct MapData {
    static constexpr std::size_t indexThreshold = 12;

    std::vector<JsonEntry> entries;
    mutable std::vector<std::int32_t> index; // entry position + 1; 0 is empty

    std::ptrdiff_t find(QStringView key) const;
    void insert(const QString &key, Json value);
    bool remove(QStringView key);

private:
    void rebuildIndex() const;
    void addToIndex(std::size_t position) const;
};

} // namespace plimor::detail
