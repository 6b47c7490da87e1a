// The Options dialog's Purging and Directory levels tabs offscreen, on real database files
// written through the gateway's save path: the limit spins, "Do it now" on rows at chosen ages
// and weekdays, its rollback, a purge waiting for a monitor's save; the level list, its spin,
// OK and Cancel. Message boxes are answered through their seam.

#include "database.h"
#include "elidedtext.h"
#include "frmoptions.h"
#include "kestromc.h"
#include "levelexample.h"
#include "messagebox.h"
#include "noderun.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUuid>

#include <functional>
#include <future>
#include <thread>

using namespace Qt::StringLiterals;
using kestrom::MessageAnswer;
using kestrom::MessageRequest;

namespace {

template <typename T> T* control(const QWidget& window, const QString& name)
{
    T* found = window.findChild<T*>(name);
    if (found == nullptr) {
        qFatal("no control %s", qPrintable(name));
    }
    return found;
}

// The stored text of a stamp.
QString stampText(const QDateTime& stamp)
{
    return stamp.toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

// 02:00 on the first day, counted back from today, between `nearest` and `farthest` days ago
// that `wanted` accepts.
QDateTime daysAgo(int nearest, int farthest, const std::function<bool(QDate)>& wanted)
{
    const QDate today = QDate::currentDate();
    for (int n = nearest; n <= farthest; ++n) {
        if (wanted(today.addDays(-n))) {
            return QDateTime(today.addDays(-n), QTime(2, 0));
        }
    }
    qFatal("no such day");
}

bool notFirst(QDate day)
{
    return day.day() != 1;
}

// A run of node N1 at `stamp`: one drive, so a row in each history table.
kestrom::test::NodeRun run(const QDateTime& stamp)
{
    return {u"N1"_s, stamp, {u"C:"_s}, {100}, {1000}, {u"C:"_s, u"C:\\."_s}, {600, 600}};
}

// Every table's rows, for telling that nothing changed.
QStringList allRows(const QString& path)
{
    QStringList rows;
    for (const QString& table : {u"Periods"_s, u"Dirs"_s, u"Parents"_s, u"Disks"_s, u"Todo"_s}) {
        for (const QString& row : kestrom::test::rowTexts(path, u"SELECT * FROM "_s + table)) {
            rows.append(table + u'|' + row);
        }
    }
    return rows;
}

QStringList levelTexts(const QTreeWidget& list)
{
    QStringList texts;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        texts.append(list.topLevelItem(i)->text(0) + u'|' + list.topLevelItem(i)->text(1));
    }
    return texts;
}

QStringList storedLevels(const QString& path)
{
    return kestrom::test::rowTexts(path, u"SELECT Nodename, DirParent, Levels FROM Todo"_s);
}

} // namespace

class TestOptions : public QObject
{
    Q_OBJECT

private:
    kestrom::test::ScratchSettings m_settings; // before anything reads a setting
    std::unique_ptr<QTemporaryDir> m_folder;
    QList<MessageRequest> m_messages;
    QString m_database;

    // The history rows of the purge tests, by name.
    QHash<QString, QDateTime> m_stamps;

    std::unique_ptr<KestromC> openWindow()
    {
        QSettings(u"Kestrom"_s, u"Kestrom"_s).setValue(u"Options/dbFilename"_s, m_database);
        KestromC::Options options;
        options.programFolder = m_folder->path();
        options.instanceName =
            u"kestrom-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto window = std::make_unique<KestromC>(options);
        if (!window->Form_Load()) {
            qFatal("the viewer did not start");
        }
        return window;
    }
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const MessageRequest& request : m_messages) {
            texts.append(request.text);
        }
        return texts;
    }
    QString setting(const QString& key) const
    {
        return QSettings(u"Kestrom"_s, u"Kestrom"_s).value(key).toString();
    }
    QStringList periodStamps() const
    {
        return kestrom::test::rowTexts(m_database, u"SELECT pdate FROM Periods"_s);
    }
    // The rows of Periods, Dirs, Parents and Disks.
    QList<qint64> tableRowCounts() const
    {
        QList<qint64> counts;
        for (const QString& table : {u"Periods"_s, u"Dirs"_s, u"Parents"_s, u"Disks"_s}) {
            counts.append(kestrom::test::rowTexts(m_database, u"SELECT count(*) FROM "_s + table)[0]
                              .toLongLong());
        }
        return counts;
    }
    QStringList stampsOf(const QStringList& names) const
    {
        QStringList texts;
        for (const QString& name : names) {
            texts.append(stampText(m_stamps.value(name)));
        }
        texts.sort();
        return texts;
    }
    // Periods at chosen ages and weekdays: three weeks or less old ("recent"); a Monday and a
    // Wednesday 5 to 8 weeks old; a Monday 100 days or more old; a 1st of a month half a year
    // old; a 1st of a month 368 to 399 days old.
    void makeHistory()
    {
        const auto monday = [](QDate d) {
            return d.dayOfWeek() == 1 && notFirst(d);
        };
        const auto wednesday = [](QDate d) {
            return d.dayOfWeek() == 3 && notFirst(d);
        };
        const auto first = [](QDate d) {
            return d.day() == 1;
        };
        m_stamps = {
            {u"recent"_s, daysAgo(3, 3, [](QDate) { return true; })},
            {u"monday"_s, daysAgo(35, 60, monday)},
            {u"wednesday"_s, daysAgo(35, 60, wednesday)},
            {u"oldMonday"_s, daysAgo(100, 130, monday)},
            {u"first"_s, daysAgo(150, 300, first)},
            {u"firstOld"_s, daysAgo(368, 399, first)},
        };
        for (const QDateTime& stamp : std::as_const(m_stamps)) {
            kestrom::test::saveRun(m_database, run(stamp));
        }
    }

private Q_SLOTS:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        m_settings.writeIni({});
        m_messages.clear();
        kestrom::setMessageHandler([this](const MessageRequest& request) {
            m_messages.append(request);
            return MessageAnswer::Ok;
        });
        m_database = kestrom::test::makeDatabase(m_folder->path(), 3);
    }
    void cleanup()
    {
        kestrom::setMessageHandler({});
        for (QWidget* window : QApplication::topLevelWidgets()) {
            window->hide();
        }
    }

    void limitSpins();
    void purgeOnChosenRows_data();
    void purgeOnChosenRows();
    void purgeAsksFirst();
    void purgeRollsBack();
    void purgeWaitsForMonitor();

    void levelsSpinCancelAndOk();
    void levelsOddRowsAndFailedWrite();
};

// --- Purging ----------------------------------------------------------------------------------

// Each spin button steps its own box within 2 to 400, always in the plural; a text without a
// number stays as it is.
void TestOptions::limitSpins()
{
    makeHistory();
    const auto window = openWindow();
    frmOptions dialog(*window);
    QVERIFY(dialog.Form_Load());
    const auto box = [&dialog](int i) {
        return control<QLineEdit>(dialog, u"period%1"_s.arg(i));
    };
    QVERIFY(box(0)->isReadOnly());

    dialog.spnA_SpinDown(1);
    QCOMPARE(box(1)->text(), u"2 months"_s);
    dialog.spnA_SpinDown(1);
    QCOMPARE(box(1)->text(), u"2 months"_s);
    dialog.spnA_SpinUp(1);
    QCOMPARE(box(1)->text(), u"3 months"_s);
    QCOMPARE(box(0)->text(), u"4 weeks"_s);
    QCOMPARE(box(2)->text(), u"365 days"_s);

    box(2)->setText(u"400 days"_s);
    dialog.spnA_SpinUp(2);
    QCOMPARE(box(2)->text(), u"400 days"_s);
    box(0)->setText(u"1 week"_s);
    dialog.spnA_SpinUp(0);
    QCOMPARE(box(0)->text(), u"2 weeks"_s);
    box(0)->setText(u"4weeks"_s);
    dialog.spnA_SpinUp(0);
    QCOMPARE(box(0)->text(), u"4weeks"_s);
    QCOMPARE(messageTexts(), QStringList());
}

void TestOptions::purgeOnChosenRows_data()
{
    QTest::addColumn<int>("firstDay");
    QTest::addColumn<QString>("everything");
    QTest::addColumn<QStringList>("survivors");
    QTest::newRow("defaults") << 0 << u"365 days"_s
                              << QStringList{u"recent"_s, u"monday"_s, u"first"_s};
    QTest::newRow("Wednesday, 400 days")
        << 2 << u"400 days"_s
        << QStringList{u"recent"_s, u"wednesday"_s, u"first"_s, u"firstOld"_s};
}

// The purge takes the limits and the weekday as the boxes show them, keeps the rows the rules
// keep in every history table, leaves Todo alone, records when it ran and refills the main
// window's period boxes.
void TestOptions::purgeOnChosenRows()
{
    QFETCH(int, firstDay);
    QFETCH(QString, everything);
    QFETCH(QStringList, survivors);
    makeHistory();
    const QStringList todo = storedLevels(m_database);
    const auto window = openWindow();
    QCOMPARE(window->p1()->count(), 6);
    frmOptions dialog(*window);
    QVERIFY(dialog.Form_Load());
    control<QComboBox>(dialog, u"cmbFirstDay"_s)->setCurrentIndex(firstDay);
    control<QLineEdit>(dialog, u"period2"_s)->setText(everything);

    auto* bar = control<QProgressBar>(dialog, u"pbarchive"_s);
    auto* button = control<QPushButton>(dialog, u"cmdDoitnow"_s);
    QList<int> progress;
    bool busyShown = true;
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        progress.append(value);
        busyShown = busyShown && !bar->isHidden() && button->isHidden()
                    && dialog.cursor().shape() == Qt::WaitCursor;
    });
    const QList<qint64> rowsBefore = tableRowCounts();
    dialog.show();
    button->click();

    // Asked once, with what goes; told once what went: the same count.
    const QList<qint64> rowsAfter = tableRowCounts();
    const QString removed = u"%1 periods (rows: Periods %1, Dirs %2, Parents %3, Disks %4)"_s
                                .arg(rowsBefore[0] - rowsAfter[0])
                                .arg(rowsBefore[1] - rowsAfter[1])
                                .arg(rowsBefore[2] - rowsAfter[2])
                                .arg(rowsBefore[3] - rowsAfter[3]);
    QCOMPARE(m_messages.size(), 2);
    QCOMPARE(m_messages[0].buttons, MessageRequest::Buttons::OkCancel);
    QVERIFY2(m_messages[0].text.startsWith(u"Purge old history from "_s + m_database + u"?"_s)
                 && m_messages[0].text.contains(u"This removes "_s + removed + u"."_s)
                 && m_messages[0].text.contains(
                     control<QComboBox>(dialog, u"cmbFirstDay"_s)->currentText() + u"s and"_s),
             qPrintable(m_messages[0].text));
    QCOMPARE(m_messages[1].text, u"Purged "_s + m_database + u": removed "_s + removed + u"."_s);
    const QStringList kept = stampsOf(survivors);
    QCOMPARE(periodStamps(), kept);
    for (const QString& table : {u"Dirs"_s, u"Parents"_s, u"Disks"_s}) {
        QCOMPARE(kestrom::test::rowTexts(m_database, u"SELECT DISTINCT pdate FROM "_s + table),
                 kept);
    }
    QCOMPARE(storedLevels(m_database), todo);
    QVERIFY(!setting(u"Archiving/LastDone"_s).isEmpty());
    // Not stored by the purge: the boxes are stored by OK.
    QCOMPARE(setting(u"Archiving/Period2"_s), QString());

    QCOMPARE(progress.first(), 5);
    QCOMPARE(progress.last(), 100);
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QVERIFY(busyShown);
    QVERIFY(!button->isHidden() && bar->isHidden());
    QVERIFY(dialog.cursor().shape() != Qt::WaitCursor);

    QCOMPARE(window->p1()->count(), survivors.size());
    QCOMPARE(window->p2()->count(), survivors.size());
    QCOMPARE(window->PeriodDates().first(), m_stamps.value(u"recent"_s));
    // Cancel leaves the purge done.
    dialog.cmdCancel_Click();
    QCOMPARE(periodStamps(), kept);
}

// Cancel at the question deletes nothing and records nothing; with nothing old enough there is
// no question at all.
void TestOptions::purgeAsksFirst()
{
    makeHistory();
    const QStringList before = allRows(m_database);
    const auto window = openWindow();
    frmOptions dialog(*window);
    QVERIFY(dialog.Form_Load());
    kestrom::setMessageHandler([this](const MessageRequest& request) {
        m_messages.append(request);
        return MessageAnswer::Cancel;
    });
    dialog.cmdDoitnow_Click();
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].text.contains(u"This removes 3 periods"_s));
    QCOMPARE(allRows(m_database), before);
    QCOMPARE(setting(u"Archiving/LastDone"_s), QString());
    QCOMPARE(window->p1()->count(), 6);

    m_messages.clear();
    control<QLineEdit>(dialog, u"period0"_s)->setText(u"100 weeks"_s);
    control<QLineEdit>(dialog, u"period1"_s)->setText(u"100 months"_s);
    control<QLineEdit>(dialog, u"period2"_s)->setText(u"400 days"_s);
    dialog.cmdDoitnow_Click();
    QCOMPARE(messageTexts(), QStringList{u"Nothing to purge: "_s + m_database
                                         + u" holds no period that the limits remove."_s});
    QCOMPARE(allRows(m_database), before);
}

// A purge that fails in its last table, or before it starts, leaves every table as it was and
// records nothing.
void TestOptions::purgeRollsBack()
{
    makeHistory();
    {
        const auto db = kestrom::db::openDatabase(m_database);
        // The newest row the purge deletes is the last it deletes: from Disks, the last table.
        db->execute(u"CREATE TABLE RefuseAt (pdate TEXT)"_s);
        db->execute(u"INSERT INTO RefuseAt VALUES (?)"_s,
                    {stampText(m_stamps.value(u"wednesday"_s))});
        db->execute(u"CREATE TRIGGER Refuse BEFORE DELETE ON Disks"
                    " WHEN OLD.pdate = (SELECT pdate FROM RefuseAt)"
                    " BEGIN SELECT RAISE(ABORT, 'disk full'); END"_s);
    }
    const QStringList before = allRows(m_database);
    const auto window = openWindow();
    frmOptions dialog(*window);
    QVERIFY(dialog.Form_Load());
    dialog.cmdDoitnow_Click();
    QCOMPARE(m_messages.size(), 2);
    QCOMPARE(m_messages[1].text, u"Rolling back due to: disk full"_s);
    QCOMPARE(allRows(m_database), before);
    QCOMPARE(setting(u"Archiving/LastDone"_s), QString());
    QCOMPARE(window->p1()->count(), 6);
    QVERIFY(!control<QPushButton>(dialog, u"cmdDoitnow"_s)->isHidden());
    QVERIFY(control<QProgressBar>(dialog, u"pbarchive"_s)->isHidden());
    QVERIFY(dialog.cursor().shape() != Qt::WaitCursor);

    m_messages.clear();
    control<QLineEdit>(dialog, u"period1"_s)->setText(u"months"_s);
    dialog.cmdDoitnow_Click();
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].text.startsWith(u"Rolling back due to: the limit \"months\""_s),
             qPrintable(m_messages[0].text));
    QCOMPARE(allRows(m_database), before);
}

// A monitor saving a run holds the write lock: the purge waits for it, then runs; the run's
// rows are all kept. The monitor ends its save only once the purge is about to take the lock
// (its bar stands at 5 %), so that the purge always meets the lock, however loaded the machine.
void TestOptions::purgeWaitsForMonitor()
{
    makeHistory();
    const auto window = openWindow();
    frmOptions dialog(*window);
    QVERIFY(dialog.Form_Load());
    const QDateTime runStamp(QDate::currentDate().addDays(-1), QTime(3, 0));
    std::promise<void> saving;
    std::promise<void> purgeStarting;
    connect(control<QProgressBar>(dialog, u"pbarchive"_s), &QProgressBar::valueChanged, this,
            [&purgeStarting](int percent) {
                if (percent == 5) {
                    purgeStarting.set_value();
                }
            });
    std::thread monitor([this, &saving, &purgeStarting, &runStamp] {
        kestrom::test::NodeRun node = run(runStamp);
        node.node = u"N2"_s;
        Kesz kesz(QString(), {});
        kesz.useDatabase(m_database);
        kesz.setNodename(node.node);
        kesz.setPdate(node.stamp);
        kesz.beginSave();
        kesz.SaveFree(node.drives, node.free, node.size, 1);
        kesz.SaveDirs(node.dirs, node.bytes, 2, 600);
        kesz.AddPeriod(kesz.pdate());
        saving.set_value();
        // Bounded only so that a purge that never starts fails the test instead of hanging it.
        (void)purgeStarting.get_future().wait_for(std::chrono::seconds(60));
        kesz.commitSave();
    });
    saving.get_future().wait();
    dialog.cmdDoitnow_Click();
    monitor.join();
    QCOMPARE(m_messages.size(), 2);
    QVERIFY2(m_messages[1].text.startsWith(u"Purged "_s), qPrintable(m_messages[1].text));
    QCOMPARE(periodStamps(), stampsOf({u"first"_s, u"monday"_s, u"recent"_s})
                                 << stampText(runStamp));
    QCOMPARE(kestrom::test::rowTexts(m_database, u"SELECT count(*) FROM Dirs WHERE pdate = ?"_s,
                                     {stampText(runStamp)}),
             QStringList{u"3"_s});
    QCOMPARE(window->p1()->count(), 4);
}

// --- Directory levels -------------------------------------------------------------------------

// A follower spun up and back down is a follower again; spinning the default row changes what
// the followers stand for; a node spun onto the default follows it. Cancel writes nothing; OK
// writes every row, changed or not, the default row as its number.
void TestOptions::levelsSpinCancelAndOk()
{
    kestrom::test::addNodeRow(m_database, u"alpha"_s, -1);
    kestrom::test::addNodeRow(m_database, u"beta"_s, 5);
    kestrom::test::addNodeRow(m_database, u"delta"_s, 6);
    kestrom::test::saveRun(m_database, run(QDateTime(QDate::currentDate(), QTime(2, 0))));
    const QStringList before = storedLevels(m_database);
    const auto window = openWindow();

    for (const bool ok : {false, true}) {
        frmOptions dialog(*window);
        QVERIFY(dialog.Form_Load());
        auto* list = control<QTreeWidget>(dialog, u"lvDl"_s);
        QCOMPARE(list->topLevelItemCount(), 0); // filled when the tab is entered
        dialog.tabs()->setCurrentIndex(frmOptions::DirectoryLevelsTab);
        // The second time round with the level the node's program set meanwhile.
        QCOMPARE(levelTexts(*list),
                 (QStringList{u"<Default>| 3"_s, u"alpha|<Default>"_s, u"beta| 5"_s,
                              ok ? u"delta| 7"_s : u"delta| 6"_s}));
        QCOMPARE(list->headerItem()->text(1), u"# Levels"_s);
        QCOMPARE(list->currentItem(), list->topLevelItem(0));
        QCOMPARE(control<kestrom::ElidedText>(dialog, u"lblExample"_s)->text(),
                 u"D:\\users\\vimbel etc"_s);

        list->setCurrentItem(list->topLevelItem(1)); // alpha, by the keyboard
        QCOMPARE(control<kestrom::ElidedText>(dialog, u"lblExample"_s)->text(), LevelExample(3));
        dialog.spnDl_SpinUp();
        QCOMPARE(list->topLevelItem(1)->text(1), u"4"_s);
        QCOMPARE(control<kestrom::ElidedText>(dialog, u"lblExample"_s)->text(), LevelExample(4));
        dialog.spnDl_SpinDown();
        QCOMPARE(list->topLevelItem(1)->text(1), u"<Default>"_s);

        list->setCurrentItem(list->topLevelItem(0));
        dialog.spnDl_SpinUp(); // the default becomes 4
        QCOMPARE(list->topLevelItem(0)->text(1), u"4"_s);
        list->setCurrentItem(list->topLevelItem(2));
        dialog.spnDl_SpinDown(); // beta 5 -> 4, the default
        QCOMPARE(list->topLevelItem(2)->text(1), u"<Default>"_s);
        QCOMPARE(messageTexts(), QStringList());

        // Meanwhile a node's configuration program changes its level.
        {
            const auto db = kestrom::db::openDatabase(m_database);
            db->execute(u"UPDATE Todo SET Levels = ? WHERE Nodename = ?"_s,
                        {ok ? 8 : 7, u"delta"_s});
        }
        if (ok) {
            dialog.cmdOK_Click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        } else {
            dialog.cmdCancel_Click();
            QCOMPARE(storedLevels(m_database),
                     QStringList(before).replaceInStrings(u"delta|R|6"_s, u"delta|R|7"_s));
        }
    }
    QCOMPARE(storedLevels(m_database),
             (QStringList{u"<defaultnodename>|<defaultnodename>|4"_s, u"alpha|R|-1"_s,
                          u"beta|R|-1"_s, u"delta|R|7"_s}));
}

// Rows of an unexpected shape are told once and left as they are; a failed write changes
// nothing, says the engine's words and keeps the dialog open.
void TestOptions::levelsOddRowsAndFailedWrite()
{
    kestrom::test::addNodeRow(m_database, u"alpha"_s, 4);
    kestrom::test::addNodeRow(m_database, u"low"_s, 1);
    kestrom::test::saveRun(m_database, run(QDateTime(QDate::currentDate(), QTime(2, 0))));
    {
        const auto db = kestrom::db::openDatabase(m_database);
        // A second row for alpha (under another parent), and a level that is no number.
        const QString insert =
            u"INSERT INTO Todo (Nodename, DirParent, Levels, NodenameKey, DirParentKey)"
            " VALUES (?, ?, ?, lower(?), lower(?))"_s;
        db->execute(insert, {u"alpha"_s, u"C:"_s, 6, u"alpha"_s, u"C:"_s});
        db->execute(insert, {u"gamma"_s, u"R"_s, u"abc"_s, u"gamma"_s, u"R"_s});
        db->execute(u"CREATE TRIGGER Refuse BEFORE UPDATE ON Todo"
                    " WHEN OLD.Nodename = 'alpha' AND OLD.DirParent = 'R'"
                    " BEGIN SELECT RAISE(ABORT, 'disk full'); END"_s);
    }
    const QStringList before = storedLevels(m_database);
    const auto window = openWindow();
    frmOptions dialog(*window);
    QVERIFY(dialog.Form_Load());
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.tabs()->setCurrentIndex(frmOptions::DirectoryLevelsTab);
    auto* list = control<QTreeWidget>(dialog, u"lvDl"_s);
    QCOMPARE(levelTexts(*list),
             (QStringList{u"<Default>| 3"_s, u"alpha| 4"_s, u"low| 1"_s, u"gamma|abc"_s}));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].text.contains(u"\"alpha\""_s) && m_messages[0].text.contains(u"C:"_s)
                 && m_messages[0].text.contains(u"\"gamma\""_s),
             qPrintable(m_messages[0].text));
    // Told once: entering the tab again lists the rows again, silently.
    dialog.tabs()->setCurrentIndex(frmOptions::DefaultsTab);
    dialog.tabs()->setCurrentIndex(frmOptions::DirectoryLevelsTab);
    QCOMPARE(m_messages.size(), 1);
    list->setCurrentItem(list->topLevelItem(3));
    dialog.spnDl_SpinUp(); // no level to step
    QCOMPARE(list->topLevelItem(3)->text(1), u"abc"_s);
    // A click with the mouse is one click; a depth below 2 has no example.
    dialog.show();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->topLevelItem(2)).center());
    QCOMPARE(list->currentItem(), list->topLevelItem(2));
    QCOMPARE(m_messages.size(), 2);
    QCOMPARE(m_messages[1].text, u"err in lvdl_click"_s);
    m_messages.removeLast();

    list->setCurrentItem(list->topLevelItem(1));
    dialog.spnDl_SpinUp();
    dialog.cmdOK_Click();
    QCOMPARE(m_messages.size(), 2);
    QCOMPARE(
        m_messages[1].text,
        u"Error: disk full.  The directory levels were not saved; the database is as it was."_s);
    QCOMPARE(storedLevels(m_database), before);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(list->topLevelItem(1)->text(1), u"5"_s);

    {
        const auto db = kestrom::db::openDatabase(m_database);
        db->execute(u"DROP TRIGGER Refuse"_s);
    }
    dialog.cmdOK_Click();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(m_messages.size(), 2);
    QCOMPARE(storedLevels(m_database),
             QStringList(before).replaceInStrings(u"alpha|R|4"_s, u"alpha|R|5"_s));
}

QTEST_MAIN(TestOptions)
#include "tst_options.moc"
