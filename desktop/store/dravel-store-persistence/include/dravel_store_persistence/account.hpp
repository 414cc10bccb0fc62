#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <dravel_error/error.hpp>
#include <dravel_sqlite_manager/manager.hpp>
#include <dravel_store_persistence/protect.hpp>

namespace dravel_store_persistence::account {

inline constexpr std::string_view kSession = "account_session";
inline constexpr std::string_view kAccountId = "account_id";
inline constexpr std::string_view kEmail = "account_email";
inline constexpr std::string_view kPictureUrl = "account_picture_url";

struct AccountValues {
    std::optional<std::string> session;
    std::optional<std::string> account_id;
    std::optional<std::string> email;
    std::optional<std::string> picture_url;
    friend bool operator==(const AccountValues&, const AccountValues&) = default;
};

using dravel_sqlite_manager::manager::SqliteManager;
using dravel_sqlite_manager::manager::Transaction;

// The text stored under `key` (a JSON string in the table), or none.
dravel_error::Result<std::optional<std::string>> get(Transaction& tx, std::string_view key);
// Adds one row holding `text` as a JSON string.
dravel_error::Result<void> insert(Transaction& tx, std::string_view key, std::string_view text);
// Replaces the whole table with `values` in one transaction; the session is
// stored protected.
dravel_error::Result<void> save(const SqliteManager& db, const AccountValues& values,
                                const protect::Protector& protector);
// Reads the four values in one transaction and turns the session back. A
// readable session left by an older version is accepted this one time and
// rewritten protected before it is returned.
dravel_error::Result<AccountValues> load(const SqliteManager& db, const protect::Protector& protector);

} // namespace dravel_store_persistence::account
