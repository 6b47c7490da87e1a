#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <string_view>

// Everything the programs know about recorded places, in one copy: the root "R", node and drive
// paths, the two path splits, the "." leaf, how file and host names are recorded, and the key
// folding that lets every reader find a place without regard to case.
//
// A place is named by a backslash path that starts at the root: R\node\drive\dir\... . A row
// names it by a parent path and a last component (leaf); the leaf "." stands for the files
// directly in its parent. The viewer names places by their item key, the lower-case path
// ("r\node\/home\user").
namespace kestrom::places {

// The root above all nodes; never stored as a row of its own.
inline constexpr QStringView kRoot = u"R";
// The item key of the root.
inline constexpr QStringView kRootKey = u"r";
// The leaf of the row that holds the files directly in its parent.
inline constexpr QStringView kDotLeaf = u".";
// The separator of recorded paths.
inline constexpr QChar kSeparator = u'\\';

// The text before the last backslash; the callers only pass texts that hold one.
[[nodiscard]] QStringView ParentPath(QStringView path);
// The text after the last backslash: empty when the text ends with one, the whole text when it
// holds none.
[[nodiscard]] QStringView LeafName(QStringView path);

// R\node
[[nodiscard]] QString nodePath(QStringView node);
// R\node\drive
[[nodiscard]] QString drivePath(QStringView node, QStringView drive);
// `parent` + "\" + `leaf`
[[nodiscard]] QString join(QStringView parent, QStringView leaf);

// The viewer's item key of a path: its lower-case form.
[[nodiscard]] QString itemKey(QStringView path);
// The same, reusing the storage of a path made for it.
[[nodiscard]] QString itemKey(QString&& path);

// The one case folding of the system. Every text that queries or seeks compare without regard
// to case is stored twice: as written, and folded into a key column beside it (binary
// collation, own index). Writers and readers fold with this routine. A text and its lower-case
// form (the viewer's item keys) always fold alike, for every script: "İzmir" and "i̇zmir",
// "Äpfel" and "äPFEL".
[[nodiscard]] QString foldKey(QStringView text);
// The same, into `key` (its storage reused: saves fold a key per row).
void foldKeyInto(QStringView text, QString& key);

// How a file name is recorded, so that no two names share a recorded form and a recorded form
// never breaks a path:
// - a backslash, the paths' separator, is recorded as "/", which no file name holds;
// - a byte that is not part of valid UTF-8 is recorded as one private-use character
//   U+F780..U+F7FF (U+F700 + the byte);
// - a real character of U+F700..U+F7FF is recorded behind the escape U+F700, so that it can
//   never be taken for such a byte (the escape escapes itself);
// - a name of blanks only, which the database would drop as empty, is recorded visibly: a space
//   as "SYMBOL FOR SPACE" U+2420, a C0 control as its control picture U+2400..U+241F, any other
//   blank behind the escape; and a real name made only of such pictures is escaped, so that it
//   never reads as blanks.
// A name that needs none of this is recorded exactly as it is.
[[nodiscard]] QString recordedName(std::string_view bytes);
[[nodiscard]] QString recordedName(QStringView name);

// The node name a host name is recorded under: the trimmed name with the file-name mapping
// above (a backslash becomes "/"), so that a node's path never reaches into another node's.
// A blank host name gives an empty text: it names no node.
[[nodiscard]] QString recordedNodeName(QStringView hostName);

// The file name's bytes a recorded name stands for: the exact inverse of recordedName(bytes), so
// that a place opens under the name the file system gives it (emoji, bytes that are not UTF-8,
// a name of blanks). A recorded name that no file name maps to gives its UTF-8 bytes.
[[nodiscard]] QByteArray fileNameBytes(QStringView recorded);

// A recorded text (a name, a path, a node) as the windows show it: every character that could
// hide or reorder what follows it made visible, so that no two names look alike and none reads
// backwards. C0 controls and DEL become their control pictures (LF is U+240A, DEL U+2421); C1
// controls, the line and paragraph separators and the bidirectional controls (U+202E and the
// like) become "<U+202E>". Other text stays as it is.
[[nodiscard]] QString shownName(QStringView text);

// The escape of recorded names.
inline constexpr char16_t kNameEscape = 0xF700;

} // namespace kestrom::places
