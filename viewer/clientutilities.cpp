/*
 * Holds the viewer's shared helpers: twip and pixel conversion, period and SQL date texts, URLs
 * for stored places and node files, opening those URLs, copying a control to the clipboard,
 * printing a window, and saving or restoring window placement. placeUrl and nodeFileUrl split a
 * path into node, drive and names, then pass encoded bytes to localUrl or remoteUrl, whose result
 * openOnDesktop checks and opens. SavePlacement writes a window's bounds as single-precision twip
 * texts under the "Kestrom" settings, and RestorePlacement reads them back with keptOnScreen. Each
 * setting is read when it is needed, so a change to the "Drives" or placement entries counts at
 * the next call.
 */
#include "clientutilities.h"

#include "drivessetting.h"
#include "location.h"
#include "messagebox.h"
#include "numbertexts.h"
#include "places.h"
#include "settings.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QSettings>
#include <QSysInfo>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace kestrom::viewer {

namespace {

// Shared by periodText and periodFromText, so a period written by one parses back with the other.
const QString kPeriodFormat = u"dd-MMM-yyyy hh:mm"_s;

// Exactly a letter and a colon: "C:" passes, "C:\" and "1:" do not.
bool isDriveLetter(QStringView drive)
{
    return drive.size() == 2 && drive[1] == u':' && drive[0].isLetter();
}

// A name (a host's or a place's) as one segment of a URL path: every byte but letters, digits
// and "-._~" percent-encoded, so that no name reads as a separator, an escape or a query.
QByteArray segment(const QByteArray& name)
{
    return name.toPercentEncoding();
}

// A file-system path's bytes as a URL path: each name encoded on its own, "/" between them;
// always absolute.
QByteArray encodedPath(const QByteArray& path)
{
    // Empty names are skipped, so doubled slashes collapse. Example: "C:/x y/" gives "/C:/x%20y/",
    // and an empty path gives "/".
    QByteArray encoded;
    bool first = true;
    for (const QByteArray& name : path.split('/')) {
        if (name.isEmpty()) {
            continue;
        }
        // A drive letter leading a Windows path ("C:") stays as it is.
        const bool drive = first && name.size() == 2 && name[1] == ':' && std::isalpha(name[0]);
        encoded += '/' + (drive ? name : segment(name));
        first = false;
    }
    // A trailing slash is kept so that a folder stays a folder in the URL.
    if (encoded.isEmpty() || path.endsWith('/')) {
        encoded += '/';
    }
    return encoded;
}

// A host name a URL can name: dot-separated labels of letters, digits, "-" and "_" (NetBIOS
// names hold it), none empty or longer than 63 characters, none starting or ending with "-".
bool isHostName(QStringView name)
{
    // 253 characters at most in all, however the labels split it.
    if (name.isEmpty() || name.size() > 253) {
        return false;
    }
    // A leading, trailing or doubled dot gives an empty label and fails.
    for (const QStringView label : name.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-')
            || label.endsWith(u'-')) {
            return false;
        }
        for (const QChar c : label) {
            if (!c.isLetterOrNumber() && c != u'-' && c != u'_') {
                return false;
            }
        }
    }
    return true;
}

// `scheme`://`host``path`, the path already encoded; invalid when the host names no computer.
QUrl remoteUrl(const char* scheme, const QString& host, const QByteArray& path)
{
    if (!isHostName(host)) {
        return {};
    }
    // toAce turns a name with non-ASCII letters into its ASCII form; an empty result means it has
    // none.
    const QByteArray ace = QUrl::toAce(host);
    if (ace.isEmpty()) {
        return {};
    }
    // In strict mode a malformed result is an invalid URL, which openOnDesktop reports instead of
    // opening.
    return QUrl::fromEncoded(QByteArray(scheme) + "://" + ace + path, QUrl::StrictMode);
}

QUrl localUrl(const QByteArray& path)
{
    return QUrl::fromEncoded("file://" + encodedPath(path), QUrl::StrictMode);
}

// This computer's folder of a drive named by a letter: the path the "Drives" setting gives it
// (as the monitor measured it), or, without an entry, the drive's root as the system names it.
QByteArray localDriveFolder(const QString& drive)
{
    // Read on every call, so a changed setting counts at once.
    const QString value = kestrom::readSettingText(u"Options", u"Drives", QString());
    for (const DriveEntry& entry : parseDrivesSetting(value)) {
        // Compared without case, so "c:" finds an entry named "C:".
        if (entry.named && entry.name.compare(drive, Qt::CaseInsensitive) == 0) {
            return QFile::encodeName(entry.path);
        }
    }
    // Without an entry: the drive and "/", such as "C:/".
    return QFile::encodeName(drive + u'/');
}

QString settingPath(QStringView section, QStringView key)
{
    return section.toString() + u'/' + key.toString();
}

} // namespace

// Rounds twips × dpi / kTwipsPerInch to the nearest pixel; pixelsToTwips is its inverse without
// rounding.
int twipsToPixels(double twips, int dpi)
{
    return int(std::lround(twips * dpi / kTwipsPerInch));
}

double pixelsToTwips(int pixels, int dpi)
{
    return double(pixels) * kTwipsPerInch / dpi;
}

// Writes 1 February 1999 in the locale's short date form and returns its first non-digit, such as
// "/" from "01/02/1999". A form of digits only gives a null QChar.
QChar FindDateSeparator(const QLocale& locale)
{
    const QString text = locale.toString(QDate(1999, 2, 1), QLocale::ShortFormat);
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return c;
        }
    }
    return {};
}

QString periodText(const QDateTime& stamp, const QLocale& locale)
{
    return locale.toString(stamp, kPeriodFormat);
}

// Falls back to the C locale, so text written with its month names still parses under another
// locale.
QDateTime periodFromText(const QString& text, const QLocale& locale)
{
    QDateTime stamp = locale.toDateTime(text.trimmed(), kPeriodFormat);
    if (!stamp.isValid()) {
        stamp = QLocale::c().toDateTime(text.trimmed(), kPeriodFormat);
    }
    return stamp;
}

// Takes a period text, or else the locale's short date and time, and rebuilds it in the pattern
// fmt, one run of a repeated character at a time. Example: "mm/dd/yyyy hh:mm" at 30 June 2026
// 02:00 gives "06/30/2026 02:00", the second "mm" being minutes. Unparsable text gives an empty
// string.
QString SqlDate(const QString& t, QStringView fmt, QChar dateSep, const QLocale& locale)
{
    QDateTime when = periodFromText(t, locale);
    if (!when.isValid()) {
        when = locale.toDateTime(t.trimmed(), QLocale::ShortFormat);
    }
    if (!when.isValid()) {
        return {};
    }
    // The system's time separator: the first character of its short time form that is not a
    // pattern letter.
    QChar timeSep = u':';
    // Letters, quotes and spaces are pattern parts, so "h:mm AP" gives ":"; a form without such a
    // character leaves ":".
    for (const QChar c : locale.timeFormat(QLocale::ShortFormat)) {
        if (!c.isLetter() && c != u'\'' && !c.isSpace()) {
            timeSep = c;
            break;
        }
    }
    QString out;
    bool afterHour = false;
    for (qsizetype i = 0; i < fmt.size();) {
        const QChar c = fmt[i];
        // Length of the run of the same character starting at i.
        qsizetype run = 1;
        while (i + run < fmt.size() && fmt[i + run] == c) {
            ++run;
        }
        const auto number = [run](int value) {
            // Two or more letters pad to two digits (5 becomes "05"); one letter writes the number
            // as it is.
            return run >= 2 ? u"%1"_s.arg(value, 2, 10, QChar(u'0')) : QString::number(value);
        };
        switch (c.toLower().unicode()) {
        case u'm':
            out += afterHour ? number(when.time().minute()) : number(when.date().month());
            break;
        case u'n':
            out += number(when.time().minute());
            break;
        case u'd':
            out += number(when.date().day());
            break;
        case u'y':
            out += run >= 4 ? QString::number(when.date().year())
                            : u"%1"_s.arg(when.date().year() % 100, 2, 10, QChar(u'0'));
            break;
        case u'h':
            out += number(when.time().hour());
            break;
        case u's':
            out += number(when.time().second());
            break;
        case u'/':
            out += QString(run, dateSep.isNull() ? u'/' : dateSep);
            break;
        case u':':
            out += QString(run, timeSep);
            break;
        default:
            // Other characters, unknown letters included, are copied as they stand.
            out += fmt.mid(i, run).toString();
            break;
        }
        // An "m" straight after the hour (separators between) means minutes.
        if (c.isLetter()) {
            afterHour = c.toLower() == u'h';
        }
        i += run;
    }
    // The system's date separator always ends up as "/", wherever it occurs in the result.
    if (!dateSep.isNull() && dateSep != u'/') {
        out.replace(dateSep, u'/');
    }
    return out;
}

// Drops the first character, puts a backslash in front and turns the first colon into "$".
// Example: "R\host\C:\dir" gives "\\host\C$\dir"; empty input gives empty output.
QString NetworkPath(const QString& k)
{
    if (k.isEmpty()) {
        return {};
    }
    QString path = u'\\' + k.mid(1);
    const qsizetype colon = path.indexOf(u':');
    if (colon >= 0) {
        path[colon] = u'$';
    }
    return path;
}

QString thisNodeName()
{
    return places::recordedNodeName(QSysInfo::machineHostName());
}

QUrl placeUrl(const QString& storedPath, const QString& thisNode)
{
    const QStringList parts = storedPath.split(places::kSeparator);
    // No node: an invalid URL, which openOnDesktop reports as naming no computer.
    if (parts.size() < 2 || parts[1].isEmpty()) {
        return {};
    }
    const QString node = parts[1];
    // Node names compare without case, so "HOST" and "host" are both this computer.
    const bool local = node.compare(thisNode, Qt::CaseInsensitive) == 0;
    if (parts.size() == 2) {
        return local ? localUrl("/") : remoteUrl("smb", node, "/");
    }
    const QString drive = parts[2];
    // The names below the drive, as the file system spells them.
    QByteArray rest;
    for (qsizetype i = 3; i < parts.size(); ++i) {
        // Left unencoded here; localUrl and encodedPath encode it later.
        rest += '/' + places::fileNameBytes(parts[i]);
    }
    if (isDriveLetter(drive)) {
        if (local) {
            return localUrl(localDriveFolder(drive) + rest);
        }
        // The node's administrative share: the drive's letter and "$".
        QByteArray share = '/' + drive.left(1).toLower().toUtf8() + '$';
        for (qsizetype i = 3; i < parts.size(); ++i) {
            // Each name is encoded here, because remoteUrl takes a path already encoded.
            share += '/' + segment(places::fileNameBytes(parts[i]));
        }
        return remoteUrl("smb", node, share);
    }
    // A drive that is not a letter is named by its mount path, kept as it is.
    const QByteArray path = QFile::encodeName(drive) + rest;
    return local ? localUrl(path) : remoteUrl("sftp", node, encodedPath(path));
}

QUrl nodeFileUrl(const QString& node, const QString& nodePath, const QString& thisNode)
{
    if (node.isEmpty() || nodePath.isEmpty()) {
        return {};
    }
    const bool local = node.compare(thisNode, Qt::CaseInsensitive) == 0;
    if (isDriveLetter(QStringView(nodePath).left(2))) {
        // The part after "C:", with backslashes turned into slashes for the URL.
        QString rest = nodePath.mid(2);
        rest.replace(u'\\', u'/');
        if (local) {
            return localUrl(localDriveFolder(nodePath.left(2)) + rest.toUtf8());
        }
        QByteArray share = '/' + nodePath.left(1).toLower().toUtf8() + '$';
        for (const QString& name : rest.split(u'/', Qt::SkipEmptyParts)) {
            share += '/' + segment(name.toUtf8());
        }
        return remoteUrl("smb", node, share);
    }
    return local ? localUrl(QFile::encodeName(nodePath))
                 : remoteUrl("sftp", node, encodedPath(nodePath.toUtf8()));
}

// Every failure is shown as a critical message over parent, and nothing is opened. A local file is
// checked for existence first, so a missing one gets its own message.
void openOnDesktop(QWidget* parent, const QUrl& url)
{
    MessageRequest request;
    request.icon = MessageRequest::Icon::Critical;
    if (!url.isValid() || url.isEmpty()) {
        request.text = u"This place cannot be opened: it names no computer."_s;
        showMessage(parent, request);
        return;
    }
    if (url.isLocalFile()) {
        // The path's bytes exactly (a name need not be UTF-8), not the text the URL shows.
        const QByteArray bytes =
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        std::error_code failure;
        // With the error_code form, a failed check counts as not there instead of throwing.
        if (!std::filesystem::exists(std::filesystem::path(bytes.toStdString()), failure)) {
            request.text = u"%1 cannot be reached: it is not there (any more)."_s.arg(
                places::shownName(QFile::decodeName(bytes)));
            showMessage(parent, request);
            return;
        }
    }
    if (!QDesktopServices::openUrl(url)) {
        request.text = u"%1 cannot be reached: no program here opens it."_s.arg(
            places::shownName(url.toDisplayString(QUrl::PreferLocalFile)));
        showMessage(parent, request);
    }
}

// The clipboard is cleared first, so a tree, an empty list or a control of another kind leaves it
// empty.
void CopyControl(QWidget* ctl)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    if (auto* list = qobject_cast<QAbstractItemView*>(ctl)) {
        const QAbstractItemModel* model = list->model();
        // A tree of places is not copied: only a list of rows (a model without children).
        if (model == nullptr || model->columnCount() == 0 || model->rowCount() == 0
            || model->hasChildren(model->index(0, 0))) {
            return;
        }
        const int columns = model->columnCount();
        // A model may give the clipboard other texts than it shows (plain numbers, the unit in
        // the heading).
        const auto heading = [model](int c) {
            const QVariant copy = model->headerData(c, Qt::Horizontal, models::kCopyTextRole);
            return copy.isValid() ? copy.toString()
                                  : model->headerData(c, Qt::Horizontal).toString();
        };
        const auto cell = [model](int r, int c) {
            const QModelIndex index = model->index(r, c);
            const QVariant copy = index.data(models::kCopyTextRole);
            return copy.isValid() ? copy.toString() : index.data().toString();
        };
        QString text;
        for (int c = 0; c < columns; ++c) {
            text += heading(c) + u'\t';
        }
        // Removes the tab after the last heading.
        text.chop(1);
        text += u"\r\n"_s;
        for (int r = 0; r < model->rowCount(); ++r) {
            text += cell(r, 0);
            for (int c = 1; c < columns; ++c) {
                // Cells after the first are trimmed, so padding used for alignment stays off the
                // clipboard.
                text += u'\t' + cell(r, c).trimmed();
            }
            text += u"\r\n"_s;
        }
        clipboard->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(ctl)) {
        clipboard->setText(combo->currentText());
    } else if (auto* box = qobject_cast<QLineEdit*>(ctl)) {
        clipboard->setText(box->text());
    } else if (auto* chart = qobject_cast<QGraphicsView*>(ctl)) {
        // The chart as the user sees it, at the screen's pixel ratio; the clipboard offers it as
        // PNG (and the other image formats of the platform).
        clipboard->setImage(chart->grab().toImage());
    }
}

void PrintForm(QWidget* window)
{
    MessageRequest request;
    request.icon = MessageRequest::Icon::Critical;
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        request.text = u"No printer is installed, so the window cannot be printed.  Install a "
                       u"printer (a PDF printer will do) and print again."_s;
        showMessage(window, request);
        return;
    }
    // The window's inner area as it shows on the screen, at its size on the screen unless the
    // page is smaller.
    const QPixmap image = window->grab();
    QPrinter printer(info, QPrinter::HighResolution);
    printer.setDocName(window->windowTitle());
    QPainter painter;
    if (!painter.begin(&printer)) {
        request.text = u"The window could not be printed on %1: the printer refused the job."_s.arg(
            info.printerName());
        showMessage(window, request);
        return;
    }
    // The printable part of the page, in printer pixels.
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const QSizeF logical = QSizeF(image.size()) / image.devicePixelRatio();
    // The smallest of three scales: the screen size on paper, the page's width and the page's
    // height. Example: a 600 dpi printer and a 96 dpi window give 6.25, but an 800-pixel window on
    // a 4800-pixel page gives 6, so it prints at 6.
    const double scale =
        std::min({double(printer.resolution()) / window->logicalDpiX(),
                  page.width() / logical.width(), page.height() / logical.height()});
    painter.drawPixmap(QRectF(QPointF(0, 0), logical * scale), image, image.rect());
    painter.end();
}

// Rounds to single precision and writes the shortest text that reads back as that float, so 0.1 is
// written as "0.1".
QString singleText(double value)
{
    return QString::number(float(value), 'g', QLocale::FloatingPointShortest);
}

double singleFromText(const QString& text, double fallback)
{
    bool ok = false;
    const float value = text.trimmed().toFloat(&ok);
    // Empty text, non-numbers, infinities and NaN all give the fallback.
    return ok && std::isfinite(value) ? double(value) : fallback;
}

void writeSettingText(QStringView section, QStringView key, const QString& value)
{
    // The same organisation and application names as every placement setting here.
    QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
    settings.setValue(settingPath(section, key), value);
}

bool fileExists(const QString& name)
{
    // Empty names and directories both count as not existing.
    return !name.isEmpty() && QFileInfo(name).isFile();
}

bool locationExists(const QString& name)
{
    return isServerLocation(name) || fileExists(name);
}

// The room is the available area minus the frame. Size is clamped between 1 and the room, then the
// position is clamped so the window lies inside it. Example: room 0–1919, a window at x 1800 that
// is 400 wide moves to x 1520.
QRect fitOnScreen(const QRect& bounds, const QMargins& frame, const QRect& available)
{
    const QRect room = available.marginsRemoved(frame);
    QRect fitted(bounds.topLeft(),
                 QSize(std::clamp(bounds.width(), 1, std::max(1, room.width())),
                       std::clamp(bounds.height(), 1, std::max(1, room.height()))));
    fitted.moveLeft(std::clamp(fitted.left(), room.left(),
                               std::max(room.left(), room.right() + 1 - fitted.width())));
    fitted.moveTop(std::clamp(fitted.top(), room.top(),
                              std::max(room.top(), room.bottom() + 1 - fitted.height())));
    return fitted;
}

QMargins frameAllowance(const QWidget* window)
{
    // Real margins only come from a visible native window whose top margin is not zero; otherwise
    // kFrameAllowance is used.
    if (const QWindow* handle = window->windowHandle(); handle != nullptr && handle->isVisible()) {
        const QMargins real = handle->frameMargins();
        if (real.top() > 0) {
            return real;
        }
    }
    return kFrameAllowance;
}

QRect keptOnScreen(const QWidget* window, const QRect& bounds)
{
    const QMargins frame = frameAllowance(window);
    const QRect outer = bounds.marginsAdded(frame);
    // The screen that shows most of the window; none: the one nearest its centre.
    const QScreen* best = nullptr;
    qint64 shown = -1;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->geometry().intersected(outer);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        // A strict comparison, so the first screen in the list wins a tie.
        if (area > shown) {
            best = screen;
            shown = area;
        }
    }
    // No overlap with any screen: the screen under the centre, if any, and else the primary
    // screen.
    if (shown <= 0) {
        best = QGuiApplication::screenAt(outer.center());
    }
    if (best == nullptr) {
        best = QGuiApplication::primaryScreen();
    }
    // With no screen at all, the bounds are returned unchanged.
    return best == nullptr ? bounds : fitOnScreen(bounds, frame, best->availableGeometry());
}

// Each value missing from the settings falls back to the window's current bounds, converted to
// twips and back. The result says whether a width or a state was stored at all.
bool RestorePlacement(QWidget* window, const QString& name)
{
    const QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
    const auto text = [&settings, &name](QStringView key) {
        const QVariant value = settings.value(settingPath(name, key));
        // A value the settings read back as a list is joined with commas into one text again.
        return value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',')
                                                        : value.toString();
    };
    const bool stored = settings.contains(settingPath(name, u"WindowWidth"))
                        || settings.contains(settingPath(name, u"WindowState"));
    const int dpiX = window->logicalDpiX();
    const int dpiY = window->logicalDpiY();
    const QRect bounds = window->isMaximized() ? window->normalGeometry() : window->geometry();
    bool ok = false;
    // 2 means maximized; a missing or non-numeric state keeps the window's current one.
    int state = text(u"WindowState").trimmed().toInt(&ok);
    if (!ok) {
        state = window->isMaximized() ? 2 : 0;
    }
    // The stored twips, or the current pixels turned into twips, converted to pixels at this
    // screen's dpi.
    const auto twips = [&text](QStringView key, int dpi, int pixels) {
        return twipsToPixels(singleFromText(text(key), pixelsToTwips(pixels, dpi)), dpi);
    };
    const int left = twips(u"WindowLeft", dpiX, bounds.x());
    const int width = twips(u"WindowWidth", dpiX, bounds.width());
    const int top = twips(u"WindowTop", dpiY, bounds.y());
    const int height = twips(u"WindowHeight", dpiY, bounds.height());
    // A zero or negative size from the settings leaves the geometry as it is.
    if (width > 0 && height > 0) {
        // Stored on another screen, or at another scale: kept whole on this one.
        window->setGeometry(keptOnScreen(window, QRect(left, top, width, height)));
    }
    if (state == 2) {
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    } else {
        window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
    }
    return stored;
}

void SavePlacement(QWidget* window, const QString& name)
{
    // A minimized window stores nothing, so its last normal placement survives.
    if (window->isMinimized()) {
        return;
    }
    QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
    // Only the state is written, so the last stored normal bounds are kept for when it is
    // restored.
    if (window->isMaximized()) {
        settings.setValue(settingPath(name, u"WindowState"), u"2"_s);
        return;
    }
    const QRect bounds = window->geometry();
    const int dpiX = window->logicalDpiX();
    const int dpiY = window->logicalDpiY();
    settings.setValue(settingPath(name, u"WindowLeft"),
                      singleText(pixelsToTwips(bounds.x(), dpiX)));
    settings.setValue(settingPath(name, u"WindowWidth"),
                      singleText(pixelsToTwips(bounds.width(), dpiX)));
    settings.setValue(settingPath(name, u"WindowTop"), singleText(pixelsToTwips(bounds.y(), dpiY)));
    settings.setValue(settingPath(name, u"WindowHeight"),
                      singleText(pixelsToTwips(bounds.height(), dpiY)));
    // Written last, after the bounds, as 0 for a normal window.
    settings.setValue(settingPath(name, u"WindowState"), u"0"_s);
}

} // namespace kestrom::viewer
