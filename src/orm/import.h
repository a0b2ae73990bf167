// Bulk import into the school's records: one new entity of a kind per import record.
//
//   base::Result<edt::EDT> edt = edt::NewImporter(bytes, {{"NOME", "name"}});
//   if (!edt) return edt.error();
//   if (base::Error err = orm::Import(orm::Class{}, *edt)) return err;
//
// The kinds (Class, Subject, Teacher, Director, Student, Administrative, TheBoss,
// Department) create themselves through their `Create(db, record)`.
#pragma once

#include "datasource/datasource.h"
#include "lib/base/error.h"
#include "orm/orm.h"

namespace orm {

// Creates one entity per record of `importer`, in order, through currDB. Stops at the
// first error and returns it; the entities created before it stay stored.
template <datasource::Importable<DB> Kind>
base::Error Import(const Kind& importable, const datasource::Importer& importer) {
  for (const datasource::ImportRecord& record : importer.Records()) {
    if (base::Error err = importable.Create(currDB, record)) return err;
  }
  return {};
}

}  // namespace orm
