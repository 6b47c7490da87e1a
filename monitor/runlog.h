#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace kestrom::monitor {

// A text as a log line shows it: every control character made visible, so that a name holding
// CR LF cannot end a line or forge one. C0 controls (U+0000..U+001F) and DEL become their control
// pictures (CR is U+240D, LF U+240A, TAB U+2409, DEL U+2421); the C1 controls and the Unicode
// line and paragraph separators, which some viewers also break lines at, become "<U+0085>".
// Backslash escapes are not used: the backslash separates the components of recorded paths.
[[nodiscard]] QString visibleText(QStringView text);

// One line of the run's log, laid out in print zones: zone() starts an item at the next zone
// (zones are 14 columns wide and start at columns 1, 15, 29, ...), append() puts it right after
// the text so far. Numbers are written with a leading space unless negative and a trailing
// space: 2 is " 2 ", -13 is "-13 ". Every text item goes in as visibleText() shows it.
class PrintLine
{
public:
    PrintLine() = default;
    explicit PrintLine(QStringView first) { m_text.append(visibleText(first)); }

    PrintLine& zone(QStringView text);
    PrintLine& zone(const QString& text) { return zone(QStringView(text)); }
    PrintLine& zone(qint64 number);
    PrintLine& append(QStringView text);
    PrintLine& append(const QString& text) { return append(QStringView(text)); }
    PrintLine& append(qint64 number);

    [[nodiscard]] const QString& text() const noexcept { return m_text; }

    static constexpr qsizetype kZoneWidth = 14;

private:
    void padToZone();
    QString m_text;
};

[[nodiscard]] QString formatNumber(qint64 number);

// A log line made on a thread that does not write the log: when it happened (milliseconds since
// the epoch) and its items, each to start at the next print zone behind the date and time. The
// thread that owns the log lays it out (RunLog::write), so that only that thread reads the
// locale.
struct LaterLine
{
    qint64 msecs = 0;
    QStringList items;
};

// The monitor's log, "volmarks.log" in the program's folder, created afresh by every run. Lines
// end with CR LF and are flushed one by one, so that the log of a run that was killed shows how
// far it came.
class RunLog
{
public:
    // Creates or truncates the file; false (with errorString()) when that fails.
    [[nodiscard]] bool open(const QString& path);
    [[nodiscard]] QString errorString() const { return m_file.errorString(); }

    void write(const PrintLine& line);
    void write(const LaterLine& line);
    void writeBlank();
    void close() { m_file.close(); }

    // Empty while every line went into the file whole; otherwise why the first one did not (a
    // full disk). Writing goes on after a failure, so that lines fit again once space is freed.
    [[nodiscard]] const QString& writeError() const noexcept { return m_writeError; }

    // The current date and time in the locale's short date and long time ("DT").
    [[nodiscard]] static QString now();
    // The same for a moment in milliseconds since the epoch.
    [[nodiscard]] static QString dateTimeText(qint64 msecs);

private:
    void put(const QByteArray& bytes);

    QFile m_file;
    QString m_writeError;
};

} // namespace kestrom::monitor
