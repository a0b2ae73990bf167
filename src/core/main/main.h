// Steps of the program entry that are tested on their own.
#pragma once

#include "lib/base/error.h"
#include "orm/orm.h"

// Saves every stored activity again, so that the teaching-hours bookkeeping runs over
// all of them. A failed read is returned; a failed save ends the loop with a progress
// line and no error.
base::Error regenerateRelations(orm::DB& db);

// Loads the page templates, builds the router and serves HTTP behind the access logger
// until the process is killed. Returns only with the error that stops the process.
base::Error serve();

// `orvane timetable ...`: the timetable commands, which need no database. Returns the
// process's exit status.
int timetableCommand(int argc, char** argv);

// The version of the schema this program works with. Raised with every change of the
// schema that an older program could not work with or would undo.
//   1: the entities and their join tables; 2: the tables of failed logins, of recorded
//   imports and of the timetable.
inline constexpr int kSchemaVersion = 2;

// Refuses a database whose recorded schema version is newer than kSchemaVersion: an
// older program would write rows the newer one no longer understands. A database with
// no version recorded is of version 1.
base::Error checkSchemaVersion(orm::DB& db);
// Records kSchemaVersion in the database once it has been migrated to it.
base::Error recordSchemaVersion(orm::DB& db);
