#pragma once

#include <string>

namespace ornisdax
{
// The SHA-256 of a Repr-Digest field value (RFC 9530: "sha-256=:<base64>:", other algorithms ignored). False
// when the field holds no sha-256 member; `valid` false when that member is malformed. `digest` receives the
// 32 raw bytes. One reading for every download that checks it.
bool ParseReprDigestSha256(const std::string& field, std::string& digest, bool& valid);
} // namespace ornisdax
