/*
 * Splits the setting text in one pass: characters gather into a buffer, a lone ";" or the text's
 * end closes it, and parseEntry turns each non-blank buffer into a DriveEntry.
 */
#include "drivessetting.h"

namespace kestrom {

namespace {

DriveEntry parseEntry(const QString& text)
{
    const qsizetype equals = text.indexOf(u'=');
    // A bare PATH keeps the whole text as name and path; "c:=/mnt/c" splits to name "C:" and path
    // "/mnt/c".
    DriveEntry entry{text, text, text, equals >= 0};
    if (entry.named) {
        entry.name = text.left(equals).trimmed();
        entry.path = text.mid(equals + 1).trimmed();
    }
    if (entry.name.size() == 2 && entry.name[1] == u':' && entry.name[0].isLetter()) {
        entry.name = entry.name.toUpper();
    }
    return entry;
}

} // namespace

QList<DriveEntry> parseDrivesSetting(const QString& value)
{
    QList<DriveEntry> entries;
    QString text;
    // Runs to i == size so that the last entry is closed too.
    for (qsizetype i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] != u';') {
            text.append(value[i]);
        } else if (i + 1 < value.size() && value[i + 1] == u';') {
            text.append(u';'); // ";;" is a ";" of a name or path
            ++i;
        } else {
            text = text.trimmed();
            if (!text.isEmpty()) {
                entries.append(parseEntry(text));
            }
            text.clear();
        }
    }
    return entries;
}

} // namespace kestrom
