#include "dravel_store_persistence/account.hpp"

#include <dravel_json/json.hpp>

namespace dravel_store_persistence::account {

using dravel_error::Error;
using dravel_error::Unexpected;
using dravel_sqlite_manager::Row;

dravel_error::Result<std::optional<std::string>> get(Transaction& tx, std::string_view key)
{
    std::optional<std::string> raw;
    auto q = tx->query("SELECT value FROM account_values WHERE key = ?", {std::string(key)}, [&](const Row& row) {
        raw = row.text(0);  // a NULL reads as the empty text, which then fails to parse
        return false;
    });
    if (!q) return Unexpected(q.error());
    if (!raw) return std::optional<std::string>();
    auto v = dravel_json::parse(*raw);
    if (!v) return Unexpected(v.error());
    if (!v->is_string()) {
        return Unexpected(Error("invalid type: expected a string"));
    }
    return std::optional<std::string>(v->as_string());
}

dravel_error::Result<void> insert(Transaction& tx, std::string_view key, std::string_view text)
{
    std::string json;
    dravel_json::escape_string(json, text);
    return tx->execute("INSERT INTO account_values (key, value) VALUES (?, ?)", {std::string(key), std::move(json)});
}

namespace {
dravel_error::Result<void> write_all(Transaction& tx, const AccountValues& values, const protect::Protector& protector)
{
    // Deleted rows would otherwise stay readable in the file's free space,
    // among them a readable session left by an older version.
    if (auto r = tx->execute_batch("PRAGMA secure_delete = ON"); !r) return r;
    if (auto r = tx->execute("DELETE FROM account_values"); !r) return r;
    if (values.session) {
        auto sealed = protector.protect(*values.session);
        if (!sealed) return Unexpected(sealed.error());
        if (auto r = insert(tx, kSession, *sealed); !r) return r;
    }
    const std::pair<std::string_view, const std::optional<std::string>*> rest[] = {
        {kAccountId, &values.account_id}, {kEmail, &values.email}, {kPictureUrl, &values.picture_url}};
    for (const auto& [key, value] : rest) {
        if (*value) {
            if (auto r = insert(tx, key, **value); !r) return r;
        }
    }
    return {};
}
} // namespace

dravel_error::Result<void> save(const SqliteManager& db, const AccountValues& values, const protect::Protector& protector)
{
    auto tx = db.acquire();
    if (!tx) return Unexpected(tx.error());
    if (auto r = write_all(*tx, values, protector); !r) return r;  // dropping tx rolls back
    return tx->commit();
}

dravel_error::Result<AccountValues> load(const SqliteManager& db, const protect::Protector& protector)
{
    AccountValues values;
    bool plain_session = false;
    {
        auto tx = db.acquire();
        if (!tx) return Unexpected(tx.error());
        auto session = get(*tx, kSession);
        if (!session) return Unexpected(session.error());
        if (*session) {
            if (protect::Protector::is_protected(**session)) {
                auto plain = protector.unprotect(**session);
                if (!plain) return Unexpected(plain.error());
                values.session = std::move(*plain);
            } else {
                values.session = std::move(**session);
                plain_session = true;
            }
        }
        const std::pair<std::string_view, std::optional<std::string>*> rest[] = {
            {kAccountId, &values.account_id}, {kEmail, &values.email}, {kPictureUrl, &values.picture_url}};
        for (const auto& [key, slot] : rest) {
            auto v = get(*tx, key);
            if (!v) return Unexpected(v.error());
            *slot = std::move(*v);
        }
    }
    if (plain_session) {
        // Accepted once: from now on the file holds only the protected form.
        if (auto r = save(db, values, protector); !r) {
            return Unexpected(r.error().context("Failed to protect stored session"));
        }
    }
    return values;
}

} // namespace dravel_store_persistence::account
