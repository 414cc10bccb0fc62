#include "dravel_store_persistence/protect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <optional>
#include <vector>

namespace dravel_store_persistence::protect {

using dravel_error::Error;
using dravel_error::Unexpected;

namespace {
constexpr std::string_view kPrefix = "dravel-protected:v1:";
constexpr int kNonceLen = 12;
constexpr int kTagLen = 16;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

std::string base64(const std::vector<unsigned char>& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::vector<unsigned char>> unbase64(std::string_view text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}
} // namespace

dravel_error::Result<Protector> Protector::open(const std::filesystem::path& key_file)
{
    Protector p;
    int fd = ::open(key_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(p.key_.size()) || st.st_uid != geteuid()) {
            ::close(fd);
            return Unexpected(Error("the key file is not a key of this user")
                                  .context("Failed to load key file " + dravel_error::quoted_path(key_file)));
        }
        ssize_t n = ::read(fd, p.key_.data(), p.key_.size());
        ::close(fd);
        if (n != static_cast<ssize_t>(p.key_.size())) {
            return Unexpected(Error("short read").context("Failed to load key file " + dravel_error::quoted_path(key_file)));
        }
        return p;
    }
    if (errno != ENOENT) {
        return Unexpected(Error::from_errno(errno, "Failed to open key file " + dravel_error::quoted_path(key_file)));
    }
    if (RAND_bytes(p.key_.data(), static_cast<int>(p.key_.size())) != 1) {
        return Unexpected(Error("no random bytes available").context("Failed to create key"));
    }
    // O_EXCL: when two processes race, the loser reads the winner's key.
    fd = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return open(key_file);
        return Unexpected(Error::from_errno(errno, "Failed to create key file " + dravel_error::quoted_path(key_file)));
    }
    ssize_t n = ::write(fd, p.key_.data(), p.key_.size());
    bool ok = n == static_cast<ssize_t>(p.key_.size()) && fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(key_file.c_str());
        return Unexpected(Error("short write").context("Failed to create key file " + dravel_error::quoted_path(key_file)));
    }
    return p;
}

bool Protector::is_protected(std::string_view stored) { return stored.starts_with(kPrefix); }

dravel_error::Result<std::string> Protector::protect(std::string_view plain) const
{
    std::vector<unsigned char> buf(kNonceLen + plain.size() + kTagLen);
    if (RAND_bytes(buf.data(), kNonceLen) != 1) return Unexpected(Error("no random bytes available"));
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), buf.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), buf.data() + kNonceLen, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), buf.data() + kNonceLen + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, buf.data() + kNonceLen + plain.size()) != 1) {
        return Unexpected(Error("Failed to protect value"));
    }
    return std::string(kPrefix) + base64(buf);
}

dravel_error::Result<std::string> Protector::unprotect(std::string_view stored) const
{
    if (!is_protected(stored)) return Unexpected(Error("Failed to unprotect value: not a protected value"));
    auto bytes = unbase64(stored.substr(kPrefix.size()));
    if (!bytes || bytes->size() < static_cast<std::size_t>(kNonceLen + kTagLen)) {
        return Unexpected(Error("Failed to unprotect value: malformed value"));
    }
    const std::size_t clen = bytes->size() - kNonceLen - kTagLen;
    std::string plain(clen, '\0');
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), bytes->data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes->data() + kNonceLen,
                          static_cast<int>(clen)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, bytes->data() + kNonceLen + clen) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
        return Unexpected(Error("Failed to unprotect value: wrong key or damaged value"));
    }
    return plain;
}

} // namespace dravel_store_persistence::protect
