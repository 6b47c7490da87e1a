#pragma once

#include <QChar>
#include <QDateTime>
#include <QLocale>
#include <QMargins>
#include <QRect>
#include <QString>
#include <QStringView>
#include <QUrl>

class QWidget;

// The viewer's shared routines: period texts, network paths and the desktop's "open" requests
// for places and logs, copying a control to the clipboard, and window placement in twips.
namespace kestrom::viewer {

// Window sizes and positions are kept in twips: 1440 per logical inch.
inline constexpr int kTwipsPerInch = 1440;
[[nodiscard]] int twipsToPixels(double twips, int dpi);
[[nodiscard]] double pixelsToTwips(int pixels, int dpi);

// The separator the locale's short date form puts after its first number (the first character
// that is not a digit in the short date of 1 February 1999: "/" for 2/1/99, "." for 01.02.99).
[[nodiscard]] QChar FindDateSeparator(const QLocale& locale = QLocale::system());

// A period as the period boxes show it, "dd-MMM-yyyy hh:mm" with the locale's month names
// (05-Mar-1996 14:00); and back (the system locale's names first, then English ones).
[[nodiscard]] QString periodText(const QDateTime& stamp, const QLocale& locale = QLocale::system());
[[nodiscard]] QDateTime periodFromText(const QString& text,
                                       const QLocale& locale = QLocale::system());

// The text a date-time pattern of the design makes of a period text ("m/d/yy h:m:s": month,
// day, two-digit year, hour, minute and second without leading zeros; "/" and ":" stand for
// the system's separators), with the date separator `dateSep` then replaced by "/" throughout.
// An unreadable period text gives an empty text.
[[nodiscard]] QString SqlDate(const QString& t, QStringView fmt, QChar dateSep,
                              const QLocale& locale = QLocale::system());

// The administrative-share path of an item key: \\srv1\d$\users\ann for r\srv1\d:\users\ann;
// "\" for the root "r".
[[nodiscard]] QString NetworkPath(const QString& k);

// What the desktop is asked to open for a place or a file of a node:
// - on this computer: the local folder or file; a drive-letter drive ("C:") is the folder the
//   "Drives" setting gives it (as the monitor measured it there), else the drive's root;
// - on another node, a drive named by its mount path ("/home"): sftp://node/path;
// - on another node, a drive-letter drive: its administrative share, smb://node/c$/path;
// - a node with no drive: smb://node/.
// `storedPath` is the place's stored path (R\node\drive\dir...) with its names as recorded:
// they are mapped back to the file system's bytes, and each is one segment of the URL's path,
// percent-encoded whole (a folder "a%2fb" stays one folder). An invalid URL for the root, for a
// path that names no node, and for another node whose name is not a host name (".", "sp ace").
[[nodiscard]] QUrl placeUrl(const QString& storedPath, const QString& thisNode);
// The URL of a node's file given as the node sees it (its monitor log: "/opt/kestrom/volmarks.log"
// or "C:\Program Files\Kestrom\volmarks.log").
[[nodiscard]] QUrl nodeFileUrl(const QString& node, const QString& nodePath,
                               const QString& thisNode);
// This computer's node name, as its monitor records it.
[[nodiscard]] QString thisNodeName();

// Hands `url` to the desktop; says plainly, in a message box over `parent`, when a local
// folder or file is not there or when nothing here opens the URL. Never starts a shell.
void openOnDesktop(QWidget* parent, const QUrl& url);

// Replaces the clipboard's content with the content of `ctl`: a list (an item view over a
// table model) as tab-separated lines with a header line, each line ended by CR LF; the text of
// a combo box or a text box; the picture of a chart (a graphics view). For an empty list or any
// other control the clipboard is left empty.
void CopyControl(QWidget* ctl);

// Prints an image of `window`'s inner area on the default printer, at its size on the screen
// (smaller when the page is). Without a printer, or when the printer refuses, says so in a
// message box.
void PrintForm(QWidget* window);

// The placement of a top-level window, in the window's own section of the settings store
// (WindowState 0 normal or 2 maximised, WindowLeft, WindowWidth, WindowTop, WindowHeight: the
// normal bounds of the window's area, in twips). A stored value that is not a number keeps the
// window's present value. The stored bounds are kept whole on the screen that shows most of
// them, frame included (stored on another screen or at another scale). Restore before the
// window is first shown. True when a placement was stored.
bool RestorePlacement(QWidget* window, const QString& name);
void SavePlacement(QWidget* window, const QString& name);

// The room a window manager's frame takes around a window's area, in pixels, while the window
// is not shown yet (a title bar and borders, generously).
inline constexpr QMargins kFrameAllowance{8, 32, 8, 8};
// The frame a shown window has, or kFrameAllowance before it is shown.
[[nodiscard]] QMargins frameAllowance(const QWidget* window);
// Bounds of a window's area (`bounds`, frame `frame` around it) moved and, if need be, shrunk so
// that the whole window, frame included, lies in the screen area `available`.
[[nodiscard]] QRect fitOnScreen(const QRect& bounds, const QMargins& frame, const QRect& available);
// `bounds` of `window` kept whole on the screen that shows most of them (or the one nearest).
[[nodiscard]] QRect keptOnScreen(const QWidget* window, const QRect& bounds);

// A single-precision number as its shortest decimal text ("1234", "1234.5").
[[nodiscard]] QString singleText(double value);
// A settings text read as a single-precision number; `fallback` when it is not a finite one.
[[nodiscard]] double singleFromText(const QString& text, double fallback);

// Writes one text value to the settings store (section, key); failures are the store's.
void writeSettingText(QStringView section, QStringView key, const QString& value);

// "A file of that name exists": a file (not a folder) that can be looked at.
[[nodiscard]] bool fileExists(const QString& name);

// A database location worth opening: a server URI (only the server can tell whether its database
// is there), or a file that exists.
[[nodiscard]] bool locationExists(const QString& name);

} // namespace kestrom::viewer
