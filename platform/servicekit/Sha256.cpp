/*
 * Feeds bytes to an OpenSSL digest context and returns the raw hash. m_ok carries the state
 * through the calls: a failed step or Finish clears it, and later calls then do nothing.
 */
#include "platform/servicekit/Sha256.h"

#include <openssl/evp.h>

namespace ornisdax
{
Sha256::Sha256() : m_pContext(EVP_MD_CTX_new())
{
    m_ok = m_pContext && EVP_DigestInit_ex(m_pContext, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_pContext);
}

bool Sha256::Add(const char* data, std::size_t count)
{
    // An empty chunk succeeds without reaching OpenSSL, so `data` may be null then.
    m_ok = m_ok && (count == 0 || EVP_DigestUpdate(m_pContext, data, count) == 1);
    return m_ok;
}

std::string Sha256::Finish()
{
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = m_ok && EVP_DigestFinal_ex(m_pContext, bytes, &length) == 1;
    m_ok = false;
    return done ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
}

std::string Sha256::Hex(const std::string& raw)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(raw.size() * 2);
    // Unsigned bytes keep the shift in range: 0xAF gives index 10, then 15, so "af".
    for (const unsigned char byte : raw)
    {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}
} // namespace ornisdax
