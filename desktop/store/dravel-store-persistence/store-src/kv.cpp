#include "kv.hpp"

namespace dravel_store_persistence::kv {

dravel_error::Result<std::optional<std::string>> get_text(Transaction& tx, std::string_view table, std::string_view key)
{
    // The table name comes from this component only, never from input.
    const std::string sql = "SELECT value FROM " + std::string(table) + " WHERE key = ?";
    std::optional<std::string> out;
    auto r = tx->query(sql, {std::string(key)}, [&](const dravel_sqlite_manager::Row& row) {
        out = row.text(0);
        return false;
    });
    if (!r) return dravel_error::Unexpected(r.error());
    return out;
}

dravel_error::Result<void> set_text(Transaction& tx, std::string_view table, std::string_view key, std::string json)
{
    const std::string sql = "INSERT INTO " + std::string(table) + " (key, value) VALUES (?, ?)";
    return tx->execute(sql, {std::string(key), std::move(json)});
}

} // namespace dravel_store_persistence::kv
