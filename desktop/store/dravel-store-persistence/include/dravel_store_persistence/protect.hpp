#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include <dravel_error/error.hpp>

namespace dravel_store_persistence::protect {

// Keeps credentials unreadable at rest: AES-256-GCM with a random per-user key
// kept in a 0600 file beside the databases. Only a process of the same user
// that can read the key file can turn a protected value back.
class Protector {
public:
    // Loads the key, creating the file with a fresh random key when missing.
    static dravel_error::Result<Protector> open(const std::filesystem::path& key_file);

    // "dravel-protected:v1:" followed by base64 of nonce, ciphertext and tag.
    dravel_error::Result<std::string> protect(std::string_view plain) const;
    dravel_error::Result<std::string> unprotect(std::string_view stored) const;
    static bool is_protected(std::string_view stored);

private:
    std::array<unsigned char, 32> key_{};
};

} // namespace dravel_store_persistence::protect
