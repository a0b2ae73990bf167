/*
 * Checks the username that orm::Credential builds from its name and surname, and the salted
 * password it derives from a given text. The last test calls both through two record types and
 * expects the same results.
 */
#include <gtest/gtest.h>

#include "orm/entities.h"

namespace {

TEST(CredentialTest, UsernameAndPassword) {
  struct Case {
    std::string name, surname, username;
  };
  // Spaces, hyphens and straight apostrophes are dropped and letters lowered, also outside ASCII,
  // but tabs and dots stay. The joining dot is written even between empty names, so "Dot." gives
  // two in a row.
  const Case cases[] = {
      {"Anna Maria", "D'Angelo-Rossi", "annamaria.dangelorossi"},
      {"JOSÉ", "Pérez", "josé.pérez"},
      {"Lucia", "D\u2019Amico", "lucia.d\u2019amico"},  // a typographic apostrophe stays
      {"", "", "."},
      {"Tab\tDot.", "Ünal 3", "tab\tdot..ünal3"},
  };
  for (const Case& c : cases) {
    orm::Credential cred;
    cred.Name = c.name;
    cred.Surname = c.surname;
    EXPECT_EQ(cred.GenerateUsername(), c.username) << c.name << " " << c.surname;
  }
}

TEST(CredentialTest, SaltedPasswordIsBase64OfDigestAndSalt) {
  orm::Credential cred;
  // SHA-1("mario.rossivexo") followed by "vexo", in standard Base64.
  const std::string p = cred.GenerateSaltedPassword("mario.rossi");
  EXPECT_EQ(p, "NMr89zhaIFgQTopqpC1OUOayoF12ZXhv");
  for (std::string_view in : {"", ".", "annamaria.dangelorossi", "josé.pérez"}) {
    std::string out = cred.GenerateSaltedPassword(in);
    // 20 digest bytes and 4 salt bytes make 24, a multiple of three, so Base64 yields 24 / 3 * 4 =
    // 32 characters and no padding.
    EXPECT_EQ(out.size(), 32u) << in;
    EXPECT_EQ(out.substr(28), "ZXhv") << in;  // the last three bytes of the salt
    EXPECT_EQ(out.find('='), std::string::npos);
    EXPECT_EQ(out, cred.GenerateSaltedPassword(in));
  }
  EXPECT_NE(cred.GenerateSaltedPassword("a"), cred.GenerateSaltedPassword("b"));
}

TEST(CredentialTest, EveryPersonKindOffersThem) {
  orm::Student s;
  s.Name = "Ada";
  s.Surname = "Lovelace";
  orm::TheBoss b;
  b.Name = "Ada";
  b.Surname = "Lovelace";
  EXPECT_EQ(s.GenerateUsername(), "ada.lovelace");
  EXPECT_EQ(b.GenerateSaltedPassword(b.GenerateUsername()),
            s.GenerateSaltedPassword(s.GenerateUsername()));
}

}  // namespace
