// The directory levels of the nodes and the default as the Options dialog lists and saves them:
// rows read as stored (values that are no level named, never wrapped), rows of an unexpected
// shape skipped, every row written back in one transaction, a failed write rolled back.

#include "database.h"
#include "levels.h"
#include "optionrules.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace kestrom::queries;

namespace {

// A Todo row as raw values, for rows no program of ours would write.
void addTodoRow(kestrom::db::Database& db, const QString& node, const QString& parent,
                const QVariant& levels)
{
    db.execute(u"INSERT INTO Todo (Nodename, DirParent, Levels, NodenameKey, DirParentKey)"
               " VALUES (?, ?, ?, lower(?), lower(?))"_s,
               {node, parent, levels, node, parent});
}

// Levels of every Todo row as "name|parent|levels", sorted.
QStringList storedLevels(const QString& path)
{
    return kestrom::test::rowTexts(path, u"SELECT Nodename, DirParent, Levels FROM Todo"_s);
}

LevelRow row(const QString& name, std::optional<qint16> levels, const QString& stored,
             bool isDefault = false)
{
    return LevelRow{name, isDefault, levels, stored};
}

} // namespace

class TestLevels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = kestrom::test::makeDatabase(m_dir.path(), 3, QString::number(++m_count));
        m_db = kestrom::db::openDatabase(m_path);
    }
    void cleanup() { m_db.reset(); }

    void readsRowsAsStored()
    {
        // Two rows for one node need a file without the unique index (a hand-made one).
        m_db->execute(u"DROP INDEX Todo_Todo"_s);
        addTodoRow(*m_db, u"alpha"_s, u"R"_s, -1);
        addTodoRow(*m_db, u"Beta"_s, u"R"_s, 5);
        addTodoRow(*m_db, u"gamma"_s, u"R"_s, 70000);
        addTodoRow(*m_db, u"delta"_s, u"R"_s, u"abc"_s);
        addTodoRow(*m_db, u"eps"_s, u"R"_s, QVariant());
        addTodoRow(*m_db, u"zeta"_s, u"R"_s, 2.5);
        addTodoRow(*m_db, u"alpha"_s, u"C:"_s, 4);
        addTodoRow(*m_db, u"BETA"_s, u"R"_s, 6);

        const LevelRows read = readLevels(*m_db);
        const QList<LevelRow> expected = {
            row(u"<defaultnodename>"_s, 3, u"3"_s, true),
            row(u"alpha"_s, -1, u"-1"_s),
            row(u"Beta"_s, 5, u"5"_s),
            row(u"gamma"_s, std::nullopt, u"70000"_s),
            row(u"delta"_s, std::nullopt, u"abc"_s),
            row(u"eps"_s, std::nullopt, u"NULL"_s),
            row(u"zeta"_s, std::nullopt, u"2.5"_s),
        };
        QCOMPARE(read.rows, expected);
        QCOMPARE(read.skipped.size(), 2);
        QVERIFY2(read.skipped[0].contains(u"\"alpha\""_s) && read.skipped[0].contains(u"C:"_s),
                 qPrintable(read.skipped[0]));
        QVERIFY2(read.skipped[1].contains(u"second"_s) && read.skipped[1].contains(u"BETA"_s),
                 qPrintable(read.skipped[1]));
    }

    // A follower spun up and back down saves -1; the default row stores its number; every
    // listed row is written, changed or not; settings that find no row are skipped.
    void savesEveryRow()
    {
        addTodoRow(*m_db, u"alpha"_s, u"R"_s, -1);
        addTodoRow(*m_db, u"Beta"_s, u"R"_s, 5);
        addTodoRow(*m_db, u"gamma"_s, u"R"_s, 70000);
        m_db->execute(u"CREATE TABLE Written (Nodename TEXT)"_s);
        m_db->execute(u"CREATE TRIGGER Count AFTER UPDATE ON Todo BEGIN"
                      " INSERT INTO Written VALUES (NEW.Nodename); END"_s);

        const LevelRows read = readLevels(*m_db);
        QCOMPARE(read.rows.size(), 4);
        const qint16 defaultDepth = *read.rows[0].levels;
        QString alpha = DisplayLevel(*read.rows[1].levels);
        QCOMPARE(alpha, u"<Default>"_s);
        alpha = spinLevel(alpha, false, defaultDepth, 1);
        QCOMPARE(alpha, u"4"_s);
        alpha = spinLevel(alpha, false, defaultDepth, -1);
        QCOMPARE(alpha, u"<Default>"_s);
        const QString beta = spinLevel(DisplayLevel(*read.rows[2].levels), false, defaultDepth, 1);

        QList<LevelSetting> settings;
        settings.append(*levelSetting(read.rows[0].nodeName, true, DisplayLevel(defaultDepth)));
        settings.append(*levelSetting(u"alpha"_s, false, alpha));
        settings.append(*levelSetting(u"BETA"_s, false, beta));
        QVERIFY(!levelSetting(u"gamma"_s, false, u"70000 (unreadable)"_s)); // not written
        settings.append(LevelSetting{u"ghost"_s, false, qint16(4)});
        settings.append(LevelSetting{u"Alpha"_s, false, qint16(8)});
        settings.append(LevelSetting{QString(), true, std::nullopt});

        const QStringList skipped = saveLevels(*m_db, settings);
        QCOMPARE(skipped.size(), 3);
        QVERIFY2(skipped[0].contains(u"ghost"_s), qPrintable(skipped[0]));
        QVERIFY2(skipped[1].contains(u"Alpha"_s), qPrintable(skipped[1]));
        QVERIFY2(skipped[2].contains(u"default"_s), qPrintable(skipped[2]));
        QCOMPARE(storedLevels(m_path),
                 (QStringList{u"<defaultnodename>|<defaultnodename>|3"_s, u"Beta|R|6"_s,
                              u"alpha|R|-1"_s, u"gamma|R|70000"_s}));
        QCOMPARE(kestrom::test::rowTexts(m_path, u"SELECT Nodename FROM Written"_s),
                 (QStringList{u"<defaultnodename>"_s, u"Beta"_s, u"alpha"_s}));
    }

    void failedWriteRollsBack()
    {
        addTodoRow(*m_db, u"alpha"_s, u"R"_s, 4);
        addTodoRow(*m_db, u"beta"_s, u"R"_s, 5);
        m_db->execute(u"CREATE TRIGGER Refuse BEFORE UPDATE ON Todo WHEN OLD.Nodename = 'beta'"
                      " BEGIN SELECT RAISE(ABORT, 'disk full'); END"_s);
        const QStringList before = storedLevels(m_path);
        const QList<LevelSetting> settings = {{QString(), true, qint16(7)},
                                              {u"alpha"_s, false, std::nullopt},
                                              {u"beta"_s, false, qint16(2)}};
        const auto error = kestrom::test::errorOf([&] { (void)saveLevels(*m_db, settings); });
        QVERIFY(error.has_value());
        QCOMPARE(error->description(), u"disk full"_s);
        QCOMPARE(m_db->transactionDepth(), 0);
        QCOMPARE(storedLevels(m_path), before);
    }

private:
    QTemporaryDir m_dir;
    int m_count = 0;
    QString m_path;
    std::unique_ptr<kestrom::db::Database> m_db;
};

QTEST_GUILESS_MAIN(TestLevels)
#include "tst_levels.moc"
