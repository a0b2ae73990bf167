// The program entry: settings, the start-up sequence, then HTTP serving.
#include <malloc.h>

#include <cstdlib>
#include <string_view>

#include "core/api/api.h"
#include "core/config/config.h"
#include "core/main/main.h"
#include "core/throttle/throttle.h"
#include "lib/log/log.h"
#include "orm/orm.h"

namespace {

[[noreturn]] void fail(const base::Error& err) {
  logging::Progressf("{}", err.Message());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "timetable") return timetableCommand(argc, argv);
  // Blocks of a megabyte and more (a large page's lists of records) come from the system
  // and go back to it when freed. Fixed, because the allocator's own threshold rises to
  // the largest block ever freed, after which such lists grow inside the workers' arenas
  // and leave them fragmented. Fixing it also fixes the arenas' trim threshold, at 128 KiB
  // unless set: so low that even 100-row pages gave their memory back and faulted it in
  // again at every request (8 page faults and about 15% more CPU a request than 4 MiB).
  // An arena keeps up to 4 MiB free for its next request; larger pages trim when done.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
  if (base::Error err = config::Load()) fail(err);
  api::Init();

  logging::Progress("Starting orvane...");
  auto db = orm::New(config::DBConnection + "?" + config::DBConnectionOpts);
  if (!db) fail(db.error());
  orm::currDB = std::move(*db);

  // Before anything is changed: an older program must not touch a newer schema.
  if (base::Error err = checkSchemaVersion(orm::currDB)) fail(err);
  if (config::ResetOnBoot) {
    logging::Progress("Resetting the DB...");
    orm::Reset();
  }
  if (config::AutoMigrateOnBoot) {
    logging::Progress("Automigrating...");
    if (base::Error err = orm::AutoMigrate()) fail(err);
    if (base::Error err = throttle::LoginThrottle(orm::currDB.Session()).Migrate()) fail(err);
    if (base::Error err = recordSchemaVersion(orm::currDB)) fail(err);
  }
  if (config::RegenerateOnBoot) {
    logging::Progress("Regenerate relations...");
    if (base::Error err = regenerateRelations(orm::currDB)) fail(err);
  }
  if (base::Error err = serve()) fail(err);
  return 0;
}
