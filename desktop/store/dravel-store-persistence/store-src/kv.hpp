#pragma once

// The key/value tables of "settings.db" and "activity.db": one row per field,
// its value the compact JSON of the field's persisted form.

#include <optional>
#include <string>
#include <string_view>

#include <dravel_json/codec.hpp>
#include <dravel_sqlite_manager/manager.hpp>

namespace dravel_store_persistence::kv {

using dravel_sqlite_manager::manager::Transaction;

// The raw value text under `key`, none when the row is missing. A NULL value
// is an error: it reads as an empty text, which is no JSON.
dravel_error::Result<std::optional<std::string>> get_text(Transaction& tx, std::string_view table, std::string_view key);

template <class T>
dravel_error::Result<std::optional<T>> get(Transaction& tx, std::string_view table, std::string_view key)
{
    auto text = get_text(tx, table, key);
    if (!text) return dravel_error::Unexpected(text.error());
    if (!*text) return std::optional<T>();
    auto v = dravel_json::from_text<T>(**text);
    if (!v) return dravel_error::Unexpected(v.error());
    return std::optional<T>(std::move(*v));
}

dravel_error::Result<void> set_text(Transaction& tx, std::string_view table, std::string_view key, std::string json);

template <class T>
dravel_error::Result<void> set(Transaction& tx, std::string_view table, std::string_view key, const T& value)
{
    return set_text(tx, table, key, dravel_json::to_text(value));
}

} // namespace dravel_store_persistence::kv
