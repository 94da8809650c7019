#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace ornisdax
{
// A SHA-256 digest computed as bytes arrive, by OpenSSL (which uses the processor's SHA instructions where
// there are any: several times the speed of a portable implementation on a large download).
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False once any step failed; the digest is then empty.
    bool Add(const char* data, std::size_t count);
    // The 32 raw bytes, or empty when a step failed. Ends the digest: Add is refused afterwards.
    std::string Finish();
    bool Ok() const { return m_ok; }

    // The lower-case hexadecimal form of raw bytes.
    static std::string Hex(const std::string& raw);

private:
    evp_md_ctx_st* m_pContext = nullptr;
    bool m_ok = false;
};
} // namespace ornisdax
