/*
 * Checks the benchmark helpers against a scratch database. One test compares the rows the bare
 * statements read with the rows written through the engine. The other checks that texts sent
 * through PostgreSQL's COPY text form are stored unchanged. Each test writes through a connection
 * in an inner scope, so that connection is closed before the helpers or the checks read.
 */
#include "benchsupport.h"
#include "database.h"
#include "testsupport.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace kestrom;

class TestBenchSupport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The bare statements read every row the engine reads, with the same values bound to "?"
    // and "?N" marks, each statement from its start on every run.
    void bareStatementsReadWhatTheEngineReads_data() { test::addEngineRows(); }
    void bareStatementsReadWhatTheEngineReads()
    {
        const test::ScratchDatabase scratch(test::currentEngine());
        // A one-element parameter list, bound to the first statement's "?" and reused as "?1" in
        // the second.
        const db::Params period{u"2026-01-02 02:00:00"_s};
        {
            const auto database = db::openDatabase(scratch.location());
            // Two stamps times three parents make six rows, with key values r\n0, r\n1 and r\n2.
            for (const QString& stamp : {period[0].toString(), u"2026-01-03 02:00:00"_s}) {
                for (int i = 0; i < 3; ++i) {
                    database->execute(u"INSERT INTO Parents (pdate, DirParent, DirParentKey)"
                                      u" VALUES (?, ?, ?)"_s,
                                      {stamp, u"r\\N%1"_s.arg(i), u"r\\n%1"_s.arg(i)});
                }
            }
        }
        const bench::BareStatements::Statements statements{
            {u"SELECT DirParent FROM Parents WHERE pdate = ?"_s, period},
            {u"SELECT DirParentKey FROM Parents WHERE DirParentKey > ?2 AND pdate <> ?1"_s,
             {period[0], u"r\\n0"_s}},
        };
        bench::BareStatements bare(scratch.location(), statements);
        // The first statement reads the 3 rows at period; the second reads the rows at the other
        // stamp with keys after r\n0, which are 2 rows. Running twice checks that each run starts
        // over.
        QCOMPARE(bare.run(), 3 + 2);
        QCOMPARE(bare.run(), 3 + 2);
        QVERIFY(!bare.plan().isEmpty());
    }

    // Texts the COPY form must escape arrive as they were, next to a plain integer.
    void copyKeepsEveryText()
    {
        // Only the postgresql engine is used, since COPY is a server command.
        const test::ScratchDatabase scratch(u"postgresql"_s);
        const QList<QByteArray> texts{"tab\there", "line\nbreak", "back\\slash\\N", "cr\rlf",
                                      "\xc3\xa9t\xc3\xa9 \\t"};
        QByteArray data;
        // Each data line holds the stamp, a tab, the text twice (for DirParent and DirParentKey)
        // and a newline.
        for (const QByteArray& text : texts) {
            bench::appendCopyText(data, "2026-01-02 02:00:00");
            data.append('\t');
            bench::appendCopyText(data, text);
            data.append('\t');
            bench::appendCopyText(data, text);
            data.append('\n');
        }
        {
            // Scoped so the server connection ends before queryRows reads; the copy is committed
            // explicitly.
            bench::BareServer server(scratch.location());
            server.command("BEGIN");
            server.copy("Parents", "pdate, DirParent, DirParentKey", data);
            server.command("COMMIT");
        }
        QStringList expected;
        for (const QByteArray& text : texts) {
            expected.append(QString::fromUtf8(text));
        }
        // Both lists are sorted, since the SELECT returns rows in no fixed order.
        expected.sort();
        QStringList stored;
        for (const QVariantList& row :
             test::queryRows(scratch.location(), u"SELECT DirParent FROM Parents"_s)) {
            stored.append(row.value(0).toString());
        }
        stored.sort();
        QCOMPARE(stored, expected);
    }
};

QTEST_GUILESS_MAIN(TestBenchSupport)
#include "tst_benchsupport.moc"
