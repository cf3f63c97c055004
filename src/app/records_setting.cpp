/*
 * Reads and writes a single key of an INI file that is opened anew by each call, so nothing is
 * cached between calls. A non-empty environment variable takes precedence over the stored value.
 */
#include "records_setting.h"

#include <QSettings>

#include "os_process.h"
#include "records/database.h"

namespace {

constexpr const char* Key = "records/server";

QSettings File() {
    const QString path = QString::fromStdString((orbentix::platform::UserConfigDirectory() / "testcenter.ini").string());
    return QSettings(path, QSettings::IniFormat);
}

}  // namespace

QString RecordsServer() {
    const QString given = qEnvironmentVariable("ORBENTIX_RECORDS");
    return given.isEmpty() ? SavedRecordsServer() : given;
}

QString SavedRecordsServer() { return File().value(Key).toString(); }

QString SaveRecordsServer(const QString& url) {
    const std::string text = url.trimmed().toStdString();
    if (!text.empty() && !orbentix::records::IsPostgresUrl(text))
        return "Keine PostgreSQL-Adresse: postgresql://BENUTZER@RECHNER/DATENBANK";
    // Redaction alters only a text that carries a password, so a difference means there is one,
    // and nothing is written.
    if (orbentix::records::RedactedUrl(text) != text)
        return "Das Passwort gehört nicht in die Einstellungen: in ~/.pgpass oder PGPASSFILE";
    QSettings file = File();
    if (text.empty()) file.remove(Key);
    else file.setValue(Key, QString::fromStdString(text));
    // setValue and remove only change memory; status() can tell of a failed write after sync().
    file.sync();
    return file.status() == QSettings::NoError ? QString() : "Die Einstellung kann nicht geschrieben werden";
}
