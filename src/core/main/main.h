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
