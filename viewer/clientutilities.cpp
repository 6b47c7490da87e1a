#include "clientutilities.h"

#include "messagebox.h"
#include "places.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSettings>
#include <QSysInfo>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrom::viewer {

namespace {

const QString kPeriodFormat = u"dd-MMM-yyyy hh:mm"_s;

// A recorded name as the file system spells it, as bytes: "/" was a backslash, U+F780..U+F7FF
// a byte that is not UTF-8, the escape U+F700 keeps the character after it as it is, and a
// name made only of blank pictures was made of blanks.
QByteArray nativeName(QStringView recorded)
{
    bool onlyPictures = !recorded.isEmpty();
    for (const QChar c : recorded) {
        onlyPictures = onlyPictures && c.unicode() >= 0x2400 && c.unicode() <= 0x2420;
    }
    QByteArray bytes;
    for (qsizetype i = 0; i < recorded.size(); ++i) {
        const char16_t c = recorded[i].unicode();
        if (c == places::kNameEscape && i + 1 < recorded.size()) {
            bytes.append(recorded.mid(++i, 1).toUtf8());
        } else if (c >= 0xF780 && c <= 0xF7FF) {
            bytes.append(char(c - places::kNameEscape));
        } else if (c == u'/') {
            bytes.append('\\');
        } else if (onlyPictures) {
            bytes.append(c == 0x2420 ? ' ' : char(c - 0x2400));
        } else {
            bytes.append(recorded.mid(i, 1).toUtf8());
        }
    }
    return bytes;
}

bool isDriveLetter(QStringView drive)
{
    return drive.size() == 2 && drive[1] == u':' && drive[0].isLetter();
}

QUrl withPath(const QString& scheme, const QString& host, const QByteArray& path)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPath(QString::fromUtf8(QByteArray(path.startsWith('/') ? "" : "/") + path),
                QUrl::TolerantMode);
    return url;
}

QString settingPath(QStringView section, QStringView key)
{
    return section.toString() + u'/' + key.toString();
}

} // namespace

int twipsToPixels(double twips, int dpi)
{
    return int(std::lround(twips * dpi / kTwipsPerInch));
}

double pixelsToTwips(int pixels, int dpi)
{
    return double(pixels) * kTwipsPerInch / dpi;
}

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

QDateTime periodFromText(const QString& text, const QLocale& locale)
{
    QDateTime stamp = locale.toDateTime(text.trimmed(), kPeriodFormat);
    if (!stamp.isValid()) {
        stamp = QLocale::c().toDateTime(text.trimmed(), kPeriodFormat);
    }
    return stamp;
}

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
        qsizetype run = 1;
        while (i + run < fmt.size() && fmt[i + run] == c) {
            ++run;
        }
        const auto number = [run](int value) {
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
            out += fmt.mid(i, run).toString();
            break;
        }
        // An "m" straight after the hour (separators between) means minutes.
        if (c.isLetter()) {
            afterHour = c.toLower() == u'h';
        }
        i += run;
    }
    if (!dateSep.isNull() && dateSep != u'/') {
        out.replace(dateSep, u'/');
    }
    return out;
}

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
    if (parts.size() < 2 || parts[1].isEmpty()) {
        return {};
    }
    const QString node = parts[1];
    const bool local = node.compare(thisNode, Qt::CaseInsensitive) == 0;
    if (parts.size() == 2) {
        return local ? QUrl::fromLocalFile(u"/"_s) : withPath(u"smb"_s, node, "/");
    }
    const QString drive = parts[2];
    QByteArray rest;
    for (qsizetype i = 3; i < parts.size(); ++i) {
        rest += '/' + nativeName(parts[i]);
    }
    if (isDriveLetter(drive)) {
        return withPath(u"smb"_s, node, '/' + drive.left(1).toLower().toUtf8() + '$' + rest);
    }
    // A drive that is not a letter is named by its mount path, kept as it is.
    QByteArray path = QFile::encodeName(drive);
    if (path.endsWith('/')) {
        path.chop(1);
    }
    path += rest;
    if (path.isEmpty()) {
        path = "/";
    }
    if (local) {
        return QUrl::fromLocalFile(QFile::decodeName(path));
    }
    return withPath(u"sftp"_s, node, path);
}

QUrl nodeFileUrl(const QString& node, const QString& nodePath, const QString& thisNode)
{
    if (node.isEmpty() || nodePath.isEmpty()) {
        return {};
    }
    if (isDriveLetter(QStringView(nodePath).left(2))) {
        QString rest = nodePath.mid(2);
        rest.replace(u'\\', u'/');
        return withPath(u"smb"_s, node, (u'/' + nodePath.left(1).toLower() + u'$' + rest).toUtf8());
    }
    if (node.compare(thisNode, Qt::CaseInsensitive) == 0) {
        return QUrl::fromLocalFile(nodePath);
    }
    return withPath(u"sftp"_s, node, nodePath.toUtf8());
}

void openOnDesktop(QWidget* parent, const QUrl& url)
{
    MessageRequest request;
    request.icon = MessageRequest::Icon::Critical;
    if (!url.isValid() || url.isEmpty()) {
        request.text = u"This place cannot be opened: it names no computer."_s;
        showMessage(parent, request);
        return;
    }
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
        request.text =
            u"%1 cannot be reached: it is not there (any more)."_s.arg(url.toLocalFile());
        showMessage(parent, request);
        return;
    }
    if (!QDesktopServices::openUrl(url)) {
        request.text = u"%1 cannot be reached: no program here opens it."_s.arg(
            url.toDisplayString(QUrl::PreferLocalFile));
        showMessage(parent, request);
    }
}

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
        QString text;
        for (int c = 0; c < columns; ++c) {
            text += model->headerData(c, Qt::Horizontal).toString() + u'\t';
        }
        text.chop(1);
        text += u"\r\n"_s;
        for (int r = 0; r < model->rowCount(); ++r) {
            text += model->index(r, 0).data().toString();
            for (int c = 1; c < columns; ++c) {
                text += u'\t' + model->index(r, c).data().toString().trimmed();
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
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const QSizeF logical = QSizeF(image.size()) / image.devicePixelRatio();
    const double scale =
        std::min({double(printer.resolution()) / window->logicalDpiX(),
                  page.width() / logical.width(), page.height() / logical.height()});
    painter.drawPixmap(QRectF(QPointF(0, 0), logical * scale), image, image.rect());
    painter.end();
}

QString singleText(double value)
{
    return QString::number(float(value), 'g', QLocale::FloatingPointShortest);
}

double singleFromText(const QString& text, double fallback)
{
    bool ok = false;
    const float value = text.trimmed().toFloat(&ok);
    return ok && std::isfinite(value) ? double(value) : fallback;
}

void writeSettingText(QStringView section, QStringView key, const QString& value)
{
    QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
    settings.setValue(settingPath(section, key), value);
}

bool fileExists(const QString& name)
{
    return !name.isEmpty() && QFileInfo(name).isFile();
}

void RestorePlacement(QWidget* window, const QString& name)
{
    const QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
    const auto text = [&settings, &name](QStringView key) {
        const QVariant value = settings.value(settingPath(name, key));
        return value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',')
                                                        : value.toString();
    };
    const int dpiX = window->logicalDpiX();
    const int dpiY = window->logicalDpiY();
    const QRect bounds = window->isMaximized() ? window->normalGeometry() : window->geometry();
    bool ok = false;
    int state = text(u"WindowState").trimmed().toInt(&ok);
    if (!ok) {
        state = window->isMaximized() ? 2 : 0;
    }
    const auto twips = [&text](QStringView key, int dpi, int pixels) {
        return twipsToPixels(singleFromText(text(key), pixelsToTwips(pixels, dpi)), dpi);
    };
    const int left = twips(u"WindowLeft", dpiX, bounds.x());
    const int width = twips(u"WindowWidth", dpiX, bounds.width());
    const int top = twips(u"WindowTop", dpiY, bounds.y());
    const int height = twips(u"WindowHeight", dpiY, bounds.height());
    if (width > 0 && height > 0) {
        window->setGeometry(left, top, width, height);
    }
    if (state == 2) {
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    } else {
        window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
    }
}

void SavePlacement(QWidget* window, const QString& name)
{
    if (window->isMinimized()) {
        return;
    }
    QSettings settings(u"Kestrom"_s, u"Kestrom"_s);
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
    settings.setValue(settingPath(name, u"WindowState"), u"0"_s);
}

} // namespace kestrom::viewer
