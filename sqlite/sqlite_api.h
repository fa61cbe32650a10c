// SQLite's interface as a loadable extension sees it: every sqlite3_ call
// goes through the routines that the loading SQLite hands over.
#pragma once

#include <sqlite3ext.h>

SQLITE_EXTENSION_INIT3
