/*
 * Checks how config::Load turns environment variables and the key file into the values of the
 * config namespace. Those values are shared by the whole process, so each test sets variables,
 * calls Load and then reads the results, and a later Load replaces them. Load returns an error
 * that tests true on failure, which is why ASSERT_FALSE means it worked. The fixture gives each
 * test its own empty directory for the key file and removes both the directory and the variables
 * afterwards.
 */
#include "core/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // reuse the same path in turn, so TearDown has to remove it.
    dir_ = fs::temp_directory_path() / ("orvane-config-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    keyFile_ = (dir_ / "orvane.keys").string();
    // Set before any Load, so that generated keys land in the temporary directory.
    setenv("ORVANE_KEY_FILE", keyFile_.c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : kVariables) unsetenv(v);
    fs::remove_all(dir_);
  }
  // A variable that a test sets has to be listed here, or it stays set for the tests that run
  // after it.
  static constexpr const char* kVariables[] = {
      "ORVANE_KEY_FILE",        "ORVANE_RESET_ON_BOOT",
      "ORVANE_LOG_LEVEL",       "ORVANE_SIGNING_KEY",
      "ORVANE_SESSION_KEY",     "ORVANE_DB_CONNECTION",
      "ORVANE_DB_POOL_SIZE",    "ORVANE_AUTO_MIGRATE_ON_BOOT",
      "ORVANE_TRUSTED_PROXIES", "ORVANE_MAX_CONNECTIONS_PER_ADDRESS"};
  fs::path dir_;
  std::string keyFile_;
};

TEST_F(ConfigTest, DefaultsNameTheLocalDevelopmentDatabase) {
  ASSERT_FALSE(config::Load());
  EXPECT_EQ(config::DBConnection, "root:quartzel@tcp(127.0.0.1:3306)/orvane_dev");
  EXPECT_EQ(config::DBConnectionOpts, "charset=utf8mb4&parseTime=True&loc=Local");
  EXPECT_FALSE(config::ResetOnBoot);
  EXPECT_TRUE(config::AutoMigrateOnBoot);
  EXPECT_EQ(config::AdminUsername, "admin");
  EXPECT_EQ(config::LogLevel, 2);
  EXPECT_EQ(config::ListenAddress, ":3000");
}

// Load reads the environment anew on each call, so one test can go through all the spellings.
TEST_F(ConfigTest, BooleansAcceptFourSpellingsInAnyCase) {
  for (const char* yes : {"true", "TRUE", "True", "1"}) {
    setenv("ORVANE_RESET_ON_BOOT", yes, 1);
    ASSERT_FALSE(config::Load()) << yes;
    EXPECT_TRUE(config::ResetOnBoot) << yes;
  }
  for (const char* no : {"false", "FaLsE", "0"}) {
    setenv("ORVANE_RESET_ON_BOOT", no, 1);
    ASSERT_FALSE(config::Load()) << no;
    EXPECT_FALSE(config::ResetOnBoot) << no;
  }
}

TEST_F(ConfigTest, BadValuesNameTheirVariable) {
  // An empty boolean is an error, not the same as an unset one, and a number followed by other
  // text, as in "2x", is refused rather than read as 2.
  const std::pair<const char*, const char*> cases[] = {
      {"ORVANE_RESET_ON_BOOT", "yes"}, {"ORVANE_AUTO_MIGRATE_ON_BOOT", ""},
      {"ORVANE_LOG_LEVEL", "two"},     {"ORVANE_LOG_LEVEL", "2x"},
      {"ORVANE_DB_POOL_SIZE", "0"},    {"ORVANE_MAX_CONNECTIONS_PER_ADDRESS", "-1"},
  };
  for (auto [variable, value] : cases) {
    setenv(variable, value, 1);
    base::Error err = config::Load();
    ASSERT_TRUE(err) << variable << "=" << value;
    EXPECT_THAT(err.Message(), ::testing::StartsWith(std::string(variable) + ":"));
    // A bad value left in place could make the next Load fail on the wrong variable.
    unsetenv(variable);
  }
  setenv("ORVANE_LOG_LEVEL", "-3", 1);
  ASSERT_FALSE(config::Load());
  EXPECT_EQ(config::LogLevel, -3);
}

// No forwarded address is believed unless a proxy is named; a list may be separated by
// commas, blanks or both.
TEST_F(ConfigTest, TrustedProxiesAreNoneUnlessListed) {
  ASSERT_FALSE(config::Load());
  EXPECT_TRUE(config::TrustedProxies.empty());
  EXPECT_EQ(config::MaxConnectionsPerAddress, 256);
  // Leading blanks, doubled blanks and the empty items between trailing commas add no entries:
  // three come out, in the order written.
  setenv("ORVANE_TRUSTED_PROXIES", " 127.0.0.1,::1  10.0.0.0/8,, ", 1);
  ASSERT_FALSE(config::Load());
  EXPECT_THAT(config::TrustedProxies, ::testing::ElementsAre("127.0.0.1", "::1", "10.0.0.0/8"));
}

TEST_F(ConfigTest, GeneratedKeysAreKeptPrivatelyAndReused) {
  ASSERT_FALSE(fs::exists(keyFile_));
  ASSERT_FALSE(config::Load());
  // Copies, because the second Load assigns the same variables again.
  std::string signing = config::SigningKey, session = config::SessionKey;
  EXPECT_EQ(signing.size(), 32u);
  EXPECT_EQ(session.size(), 32u);
  EXPECT_NE(signing, session);
  struct stat st {};
  ASSERT_EQ(::stat(keyFile_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries; what remains must be read and
  // write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  ASSERT_FALSE(config::Load());
  EXPECT_EQ(config::SigningKey, signing);
  EXPECT_EQ(config::SessionKey, session);
}

TEST_F(ConfigTest, TheKeyFileReplacesAPlantedLinkInsteadOfWritingThroughIt) {
  std::string victim = (dir_ / "victim").string();
  { std::ofstream(victim) << "precious\n"; }
  fs::create_symlink(victim, keyFile_);
  setenv("ORVANE_SIGNING_KEY", "from-the-environment", 1);  // the session key is generated

  ASSERT_FALSE(config::Load());
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious\n");
  // symlink_status looks at the entry itself; status would follow a link and report a regular file
  // even if the link were still there.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(keyFile_)));
  EXPECT_EQ(fs::status(keyFile_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Only the two files: no temporary one left beside the key file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
  // Loading again proves that the generated key reached the new file and is read back from it.
  std::string session = config::SessionKey;
  ASSERT_FALSE(config::Load());
  EXPECT_EQ(config::SessionKey, session);
}

TEST_F(ConfigTest, AKeyFileThatCannotBeWrittenStopsTheStart) {
  // The parent directory does not exist, and Load must report that instead of going on with keys
  // it could not keep.
  setenv("ORVANE_KEY_FILE", (dir_ / "missing-dir" / "orvane.keys").c_str(), 1);
  base::Error err = config::Load();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("cannot write the key file"));
}

// Keys of 6 and 21 characters come back unchanged: they are neither decoded nor brought to the 32
// bytes of generated ones.
TEST_F(ConfigTest, KeysFromTheEnvironmentAreTakenAsRawBytes) {
  setenv("ORVANE_SIGNING_KEY", "abcdef", 1);
  setenv("ORVANE_SESSION_KEY", "0123456789abcdefghijk", 1);
  ASSERT_FALSE(config::Load());
  EXPECT_EQ(config::SigningKey, "abcdef");
  EXPECT_EQ(config::SessionKey, "0123456789abcdefghijk");
  EXPECT_FALSE(fs::exists(keyFile_));  // nothing generated, nothing written
}

}  // namespace
