#pragma once

#include <QString>
#include <QtGlobal>

// The sample-path text that shows what a directory level means: the deepest directory a node
// with level `l` still reports, as its parent path, six spaces and its name ("D:\Users" +
// six spaces + "Vimbel" for level 3). The sample path is the setting "DLevelsExample1" of
// section "Options", read afresh on every call.
//
// A level below 2, or one whose component is the last of the sample path or lies beyond it
// (no backslash follows it), gives an empty text; the routine never fails.
[[nodiscard]] QString LevelExample(qint16 l);
