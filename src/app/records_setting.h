#pragma once
// The window's own setting of the records' server, kept in testcenter.ini in the settings
// folder. The tool's --records and ORBENTIX_RECORDS come first; a URL holding a password is not
// kept (the password belongs in ~/.pgpass or PGPASSFILE, never in a settings file).

#include <QString>

// The server the window's records go to: ORBENTIX_RECORDS when set (the window's --records sets
// it), else the setting; "" for the local file.
QString RecordsServer();
// The setting, "" for none.
QString SavedRecordsServer();
// Keeps `url` ("" takes the setting away): "" when kept, else why not.
QString SaveRecordsServer(const QString& url);
