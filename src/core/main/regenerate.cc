/*
 * Saves the stored activities one by one in the order they were read, leaving those after a failed
 * save untouched.
 */
#include "core/main/main.h"
#include "lib/log/log.h"

base::Error regenerateRelations(orm::DB& db) {
  std::vector<orm::Activity> activities;
  if (base::Error err = db.Find(activities)) return err;
  for (orm::Activity& a : activities) {
    if (base::Error err = db.Save(a)) {
      logging::Progressf("{}", err.Message());
      return {};
    }
  }
  return {};
}
