#include <openssl/evp.h>
#include <openssl/sha.h>

#include "lib/text/text.h"
#include "orm/entities.h"

namespace orm {
namespace {

// Built in: the salt is the same for every password, so equal user names give equal
// passwords and the last four characters of every password are the same.
constexpr std::string_view kSalt = "vexo";

// The text cleaned for a user name: apostrophes, hyphens and spaces go, the rest is
// lower-cased.
std::string sanitize(std::string_view s) {
  std::string kept;
  kept.reserve(s.size());
  for (char c : s)
    if (c != '\'' && c != '-' && c != ' ') kept.push_back(c);
  return text::ToLower(kept);
}

}  // namespace

std::string Credential::GenerateUsername() const {
  return sanitize(Name) + "." + sanitize(Surname);
}

std::string Credential::GenerateSaltedPassword(std::string_view password) const {
  std::string input(password);
  input += kSalt;
  unsigned char bytes[SHA_DIGEST_LENGTH + kSalt.size()];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), bytes);
  std::copy(kSalt.begin(), kSalt.end(), bytes + SHA_DIGEST_LENGTH);
  char encoded[4 * ((sizeof bytes + 2) / 3) + 1];
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded), bytes, sizeof bytes);
  return std::string(encoded, static_cast<std::size_t>(n));
}

}  // namespace orm
