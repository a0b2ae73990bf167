// Steps of the program entry that are tested on their own.
#pragma once

#include "lib/base/error.h"
#include "orm/orm.h"

// Saves every stored activity again, so that the teaching-hours bookkeeping runs over
// all of them. A failed read is returned; a failed save ends the loop with a progress
// line and no error.
base::Error regenerateRelations(orm::DB& db);
