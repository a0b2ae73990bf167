// A fresh database for each integration test: created on the server named by
// ORVANE_TEST_DSN (its database part replaced by a unique name), opened as
// orm::currDB, migrated, and dropped afterwards.
//
//   class TeacherTest : public support::DatabaseTest {};
//   TEST_F(TeacherTest, Stores) {
//     orm::Teacher t; t.Name = "Anna";
//     ASSERT_FALSE(orm::currDB.Create(t));
//     EXPECT_EQ(Scalar("SELECT name FROM teachers"), "Anna");
//   }
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/db/db.h"

namespace support {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Whether SetUp migrates the fresh database (schema tests start from nothing).
  virtual bool Migrated() const { return true; }

  // The DSN of the test's database, without options ("root@unix(/path)/orvane_test_...").
  const std::string& Dsn() const { return dsn_; }
  const std::string& DatabaseName() const { return name_; }

  // A session on a pool of its own, of `size` connections, on the test's database.
  db::Session OwnSession(int size);
  // Runs SQL text on the test's database; a failure fails the test.
  void Sql(const std::string& sql);
  // Every row of a query, each cell as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql);
  // The first cell of a query ("" when there is no row).
  std::string Scalar(const std::string& sql);

 private:
  std::string server_;  // the DSN without a database
  std::string dsn_;
  std::string name_;
};

// The server DSN of ORVANE_TEST_DSN with `database` in place of its database part.
std::string TestDsn(const std::string& database);

}  // namespace support
