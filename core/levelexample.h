#pragma once

#include <QString>
#include <QtGlobal>

// The sample-path text that shows what a directory level means: the deepest directory a node
// with level `l` still reports, as its parent path, six spaces and its name ("D:\Users" +
// six spaces + "Vimbel" for level 3). The sample path is the setting "DLevelsExample1" of
// section "Options", read afresh on every call. Its first component is the drive, which counts
// as one level, as the monitor counts it.
//
// Two forms of sample path:
// - A path that holds a backslash is split at its backslashes, and a component counts only
//   when a backslash follows it (the default path ends in filler components for that reason).
//   A parent of exactly two characters is a bare drive and is shown with a backslash ("D:\").
//   This is also how a path below a deeper POSIX mount point is written: as the monitor records
//   it, the mount point then backslash-separated names ("/home\alice\docs\" counts "/home" as
//   the drive, so level 2 shows "/home" + six spaces + "alice"). A slash path cannot say where
//   its drive ends, and the sample path must give the same text on every computer.
// - A path without a backslash is split at its slashes. A leading "/" is the drive (the root
//   file system), otherwise the first component is; every named component counts, with or
//   without a slash after it, and empty components ("//", a trailing "/") are skipped. Parents
//   are shown with slashes: for "/home/alice/docs" level 2 shows "/" + six spaces + "home" and
//   level 3 "/home" + six spaces + "alice"; a bare two-character drive is shown with a slash
//   ("C:/").
//
// A level below 2, or one beyond the components the sample path holds, gives an empty text;
// the routine never fails.
[[nodiscard]] QString LevelExample(qint16 l);
