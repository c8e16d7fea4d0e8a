#pragma once
// Time-limited credentials for a TURN relay that shares a secret with the
// lobby (coturn's use-auth-secret): the username is "EXPIRY:LABEL", with
// EXPIRY in seconds since 1970, and the password the base64 of the
// HMAC-SHA1 of the username under the secret. The relay checks both and
// refuses the credentials once EXPIRY has passed.
#include <cstdint>
#include <string>

std::string turnUsername(uint32_t expiry, const std::string& label);
std::string turnPassword(const std::string& secret, const std::string& username);

// HMAC-SHA1 (RFC 2104 over FIPS 180-4 SHA-1), 20 bytes into out: also the
// TURN message's integrity check.
void hmacSha1(const uint8_t* key, size_t keySize, const uint8_t* data, size_t size, uint8_t out[20]);
std::string base64(const uint8_t* data, size_t size);
