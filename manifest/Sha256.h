/*
 * Declares a move-only hasher that owns its context. Updates come first, then a single finishHex;
 * the static hex does both for data already in memory.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

// A running SHA-256 whose result is 64 lower-case hexadecimal digits.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    std::string finishHex();

    static std::string hex(std::string_view data);

private:
    // Owned by this object alone; null after it is moved from.
    evp_md_ctx_st* ctx_;
};
