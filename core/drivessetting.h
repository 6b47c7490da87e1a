#pragma once

#include <QList>
#include <QString>

// The "Drives" setting (section "Options"), which names the drives the monitor measures and
// where each one's tree is: entries separated by ";", each NAME=PATH or a bare PATH, ";;"
// standing for one ";" inside an entry. The monitor measures them; the viewer opens their
// folders on this computer.
namespace kestrom {

struct DriveEntry
{
    QString text; // the entry as written, trimmed, ";;" read as ";": what log lines name
    QString name; // a drive letter upper-cased ("c:" becomes "C:"); a bare PATH names itself
    QString path;
    bool named = false; // written NAME=PATH (split at the first "=")
    friend bool operator==(const DriveEntry&, const DriveEntry&) = default;
};

// The setting's entries in order; blank entries are dropped, names and paths trimmed.
[[nodiscard]] QList<DriveEntry> parseDrivesSetting(const QString& value);

} // namespace kestrom
