// KVBlowfish: the program's Blowfish unit.
//
// Standard Blowfish (64-bit blocks, 16 rounds, pi tables, standard key schedule) with one
// twist that peers depend on: the two 32-bit halves of a block are read from and written to
// its bytes little-endian (b0 is the low byte of the left half, b4 the low byte of the right).
// Blocks are always processed independently (codebook use); the mode and IV of a context are
// stored but do not influence Encrypt/Decrypt beyond the length rule.
//
// Every misuse throws blowfish::Error with one of the fixed texts below; callers catch it.
// Use BlowfishKey (RAII) rather than the raw handle functions where possible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv::blowfish {

// The fixed exception texts of the unit.
inline constexpr const char* kKeyLengthText = "BF: Key must be between 1 and 56 bytes long";
inline constexpr const char* kNeedIvText = "BF: Chaining mode needs and IV";  // sic
inline constexpr const char* kNeedHandleText = "BF: Need a handle";
inline constexpr const char* kLengthText = "BF: Invalid length - must be a multiple of block size";

inline constexpr std::size_t kBlockSize = 8;
inline constexpr std::size_t kMinKeyLength = 1;
inline constexpr std::size_t kMaxKeyLength = 56;

// The only exception type the unit raises; what() is one of the texts above.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The cipher context ("handle" target): mode, IV, chaining register, S-boxes, P-array.
struct Context {
    std::uint8_t mode;        // mode number given at creation (0 = no chaining)
    std::uint8_t iv[8];       // IV given at creation (mode not 0 only)
    std::uint8_t chain[8];    // copy of the IV made at creation (mode not 0 only)
    std::uint32_t S[4][256];  // key-dependent S-boxes
    std::uint32_t P[18];      // key-dependent subkeys
};

using Handle = Context*;

// Builds a context from key bytes (1..56). Mode not 0 requires an 8-byte IV, which is copied
// into both iv and chain. Returns nullptr (no exception) when memory cannot be obtained.
// Throws Error(kKeyLengthText) or Error(kNeedIvText).
[[nodiscard]] Handle Create(const void* key, std::size_t keyLength, std::uint8_t mode = 0,
                            const void* iv = nullptr);

// Encrypts / decrypts floor(length / 8) blocks from `in` to `out` (which may be the same
// buffer). Bytes after the last whole block are left untouched. Throws Error(kNeedHandleText)
// for an absent handle and Error(kLengthText) when length is not a multiple of 8 and the
// context's mode is neither 2 nor 4.
void Encrypt(Handle h, const void* in, void* out, std::size_t length);
void Decrypt(Handle h, const void* in, void* out, std::size_t length);

// Overwrites the whole context with 0xD9, then 0x26, then 0x00, and releases it.
// Throws Error(kNeedHandleText) for an absent handle.
void Free(Handle h);

// The start-up self-test: key "abcdefghijklmnopqrstuvwxyz", "WOLBHSIF" must encrypt to
// FE D0 4E 32 03 A2 13 F4 and decrypt back. Never throws.
[[nodiscard]] bool SelfTest() noexcept;

namespace detail {
// SelfTest against another expected ciphertext (tests flip bytes of the published one).
[[nodiscard]] bool SelfTestAgainst(const std::uint8_t (&expected)[8]) noexcept;
// The three wipe passes of Free over n bytes; `afterPass` (may be null) sees the bytes after
// each pass (pass 0, 1, 2). The writes are volatile and cannot be elided.
void Wipe(void* p, std::size_t n,
          void (*afterPass)(const void* p, std::size_t n, int pass, void* user) = nullptr,
          void* user = nullptr) noexcept;
}  // namespace detail

// unique_ptr deleter calling Free.
struct Deleter {
    void operator()(Context* h) const noexcept {
        if (h) Free(h);
    }
};
using Ptr = std::unique_ptr<Context, Deleter>;

// Owns one context (or none). Move-only. The operations throw Error like the free functions;
// on an empty key they throw Error(kNeedHandleText).
class Key {
  public:
    Key() = default;
    // Throws Error(kKeyLengthText) / Error(kNeedIvText); empty when memory ran out.
    Key(const void* key, std::size_t keyLength, std::uint8_t mode = 0, const void* iv = nullptr)
        : ctx_(Create(key, keyLength, mode, iv)) {}
    explicit Key(std::string_view key, std::uint8_t mode = 0, const void* iv = nullptr)
        : Key(key.data(), key.size(), mode, iv) {}

    Key(Key&&) noexcept = default;
    Key& operator=(Key&&) noexcept = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    [[nodiscard]] Handle get() const noexcept { return ctx_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(ctx_); }
    void reset() noexcept { ctx_.reset(); }

    void Encrypt(const void* in, void* out, std::size_t n) const {
        blowfish::Encrypt(ctx_.get(), in, out, n);
    }
    void Decrypt(const void* in, void* out, std::size_t n) const {
        blowfish::Decrypt(ctx_.get(), in, out, n);
    }
    void EncryptInPlace(void* data, std::size_t n) const { Encrypt(data, data, n); }
    void DecryptInPlace(void* data, std::size_t n) const { Decrypt(data, data, n); }
    void EncryptInPlace(std::string& bytes) const { EncryptInPlace(bytes.data(), bytes.size()); }
    void DecryptInPlace(std::string& bytes) const { DecryptInPlace(bytes.data(), bytes.size()); }

  private:
    Ptr ctx_;
};

}  // namespace kv::blowfish

namespace kv {
using BlowfishKey = blowfish::Key;
using BlowfishError = blowfish::Error;
}  // namespace kv
