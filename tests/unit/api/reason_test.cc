// The database's refusals in plain words: every reason the server gives for a row,
// in both languages, and the server's own text where no plain words are known.
#include "core/api/reason.h"

#include <gtest/gtest.h>

#include "core/renderer/renderer.h"

namespace api {
namespace {

struct Case {
  base::Error err;
  std::string it, en;
};

TEST(DatabaseReason, NamesTheColumnAsThePagesLabelIt) {
  const Case cases[] = {
      {base::Error("Error 1406 (22001): Data too long for column 'surname' at row 1", 1406),
       "il valore di «Cognome» supera i 255 caratteri che il database può contenere",
       "the «Surname» value is longer than the 255 characters the database holds"},
      {base::Error("Error 1366 (22007): Incorrect integer value: 'x' for column "
                   "`orvane`.`activities`.`hours` at row 1",
                   1366),
       "il valore di «Ore» non può essere salvato nel database",
       "the «Hours» value is not one the database can store"},
      {base::Error("Error 1264 (22003): Out of range value for column 'hours' at row 1", 1264),
       "il valore di «Ore» è fuori dall'intervallo che il database può contenere",
       "the «Hours» value is out of the range the database holds"},
      {base::Error("Error 1048 (23000): Column 'username' cannot be null", 1048),
       "manca il valore di «Nome utente»", "the «User name» value is missing"},
      // A column without a label keeps its own name.
      {base::Error("Error 1406 (22001): Data too long for column 'coordinator_role' at row 3",
                   1406),
       "il valore di «coordinator_role» supera i 255 caratteri che il database può contenere",
       "the «coordinator_role» value is longer than the 255 characters the database holds"},
      {base::Error("Error 1062 (23000): Duplicate entry 'ada.rossi' for key 'username'", 1062),
       "un altro record ha già lo stesso valore", "another record already has the same value"},
      {base::Error("Error 1213 (40001): Deadlock found when trying to get lock", 1213),
       "il database era occupato con altre modifiche; riprova",
       "the database was busy with other changes; try again"},
      // Unknown refusals keep the server's words, without the number in front.
      {base::Error("Error 1142 (42000): INSERT command denied to user 'o'@'localhost'", 1142),
       "il database l'ha rifiutata: INSERT command denied to user 'o'@'localhost'",
       "the database refused it: INSERT command denied to user 'o'@'localhost'"},
      // A malformed column name is no column.
      {base::Error("Error 1406 (22001): Data too long for column 'surname at row 1", 1406),
       "il database l'ha rifiutata: Data too long for column 'surname at row 1",
       "the database refused it: Data too long for column 'surname at row 1"},
      // Not the server's: as it is.
      {base::Error("Error in creating teacher: field surname is empty"),
       "Error in creating teacher: field surname is empty",
       "Error in creating teacher: field surname is empty"},
  };
  const i18n::Language& it = *renderer::Languages().Find("it");
  const i18n::Language& en = *renderer::Languages().Find("en");
  for (const Case& c : cases) {
    EXPECT_EQ(databaseReason(it, c.err), c.it) << c.err.Message();
    EXPECT_EQ(databaseReason(en, c.err), c.en) << c.err.Message();
  }
}

}  // namespace
}  // namespace api
