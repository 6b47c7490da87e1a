#include "kesz.h"

#include "database.h"
#include "location.h"
#include "lockwait.h"
#include "places.h"
#include "schema.h"
#include "settings.h"
#include "stamps.h"

#include <algorithm>
#include <initializer_list>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kestrom::db::Database;
using kestrom::db::DbError;
using kestrom::db::Params;

namespace {

// Texts of 255 characters or more are not stored (the length the columns were designed for).
constexpr qsizetype kMaxText = 255;

using kestrom::places::foldKey;
using kestrom::places::foldKeyInto;
using kestrom::places::LeafName;
using kestrom::places::ParentPath;

bool blank(QStringView text)
{
    return text.trimmed().isEmpty();
}

// A save uses the first n entries of each of its lists; a count beyond a list's end would read
// past it, so it is refused before anything is written.
void checkCount(const char16_t* method, qsizetype n, std::initializer_list<qsizetype> listSizes)
{
    for (const qsizetype size : listSizes) {
        if (n > size) {
            throw DbError(-1, u"%1: %2 entries asked for, a list holds %3"_s.arg(
                                  QStringView(method), QString::number(n), QString::number(size)));
        }
    }
}

// Deletes the rows that an earlier run of this node left with the same stamp: its node row in
// Dirs, and every Dirs and Parents row at or below R\node.
void deleteNodeRows(Database& db, const QString& stamp, const QString& nodename,
                    const QString& nodePath)
{
    const QString nodeKey = foldKey(nodePath);
    const QString below = nodeKey + kestrom::places::kSeparator;
    // The character after the separator: every key below the node sorts before it.
    const QString beyond = nodeKey + QChar(kestrom::places::kSeparator.unicode() + 1);
    db.execute(u"DELETE FROM Dirs WHERE pdate = ? AND DirParentKey = 'r' AND DirKey = ?"_s,
               {stamp, foldKey(nodename)});
    for (const QString& table : {u"Dirs"_s, u"Parents"_s}) {
        db.execute(u"DELETE FROM %1 WHERE pdate = ? AND DirParentKey = ?"_s.arg(table),
                   {stamp, nodeKey});
        db.execute(
            u"DELETE FROM %1 WHERE pdate = ? AND DirParentKey >= ? AND DirParentKey < ?"_s.arg(
                table),
            {stamp, below, beyond});
    }
}

} // namespace

Kesz::Kesz(QString programFolder, MessageSink showMessage, const QDateTime& now)
    : m_programFolder(std::move(programFolder))
{
    GetDBFilename();
    if (m_dbpath.isEmpty() && showMessage) {
        showMessage(u"Database must be configured, please review installation."_s);
    }
    m_defaultnodename = u"<defaultnodename>"_s;
    const int dawn = kestrom::dawnFromText(kestrom::readSettingText(u"Options", u"Dawn", u"0"_s));
    m_pdate = kestrom::periodStamp(now, dawn);
    m_skip = kSkip;
}

void Kesz::GetDBFilename()
{
    m_dbpath.clear();
    m_locationFound = false;
    const std::optional<QString> location = kestrom::readLocationFile(m_programFolder);
    m_locationFound = location.has_value();
    m_dbpath = location.value_or(QString());
}

Kesz::~Kesz()
{
    abandonSave();
}

void Kesz::useDatabase(const QString& path)
{
    m_dbpath = path;
    m_locationFound = true;
}

void Kesz::setNodename(const QString& name)
{
    m_nodename = kestrom::places::recordedNodeName(name);
}

Database& Kesz::connection(std::unique_ptr<Database>& owned)
{
    if (m_saveDb) {
        return *m_saveDb;
    }
    if (m_dbpath.isEmpty()) {
        const QString location = QString::fromUtf16(kestrom::kLocationFileName);
        throw DbError(
            -1,
            m_locationFound
                ? u"the first line of %1 in %2 names no database"_s.arg(location, m_programFolder)
                : u"no database is configured (no %1 in %2)"_s.arg(location, m_programFolder),
            kestrom::Error::Kind::NotFound);
    }
    owned = kestrom::db::openDatabase(m_dbpath);
    if (m_lockWait.count() > 0) {
        kestrom::db::setLockWait(
            *owned,
            [this](bool first) {
                if (first && m_takingLock && !m_waiting.isValid()) {
                    m_waiting.start();
                    notice(u"Waiting for the write lock of %1: another program holds it (waiting "
                           u"up to %2 s)"_s.arg(kestrom::displayLocation(m_dbpath))
                               .arg(m_lockWait.count()));
                }
                return true;
            },
            m_lockWait);
    }
    return *owned;
}

void Kesz::setLockWait(std::chrono::seconds limit)
{
    m_lockWait = limit;
}

void Kesz::notice(const QString& text) const
{
    if (m_notice) {
        m_notice(text);
    }
}

std::unique_ptr<kestrom::db::Transaction> Kesz::beginWrite(Database& db)
{
    m_waiting.invalidate();
    m_takingLock = true;
    std::unique_ptr<kestrom::db::Transaction> transaction;
    try {
        transaction = std::make_unique<kestrom::db::Transaction>(db);
    } catch (const DbError& error) {
        m_takingLock = false;
        if (error.kind() == kestrom::Error::Kind::Busy && m_waiting.isValid()) {
            throw DbError(error.code(),
                          u"%1: gave up waiting for the write lock after %2 s"_s.arg(
                              error.description(), QString::number(m_waiting.elapsed() / 1000)),
                          error.kind());
        }
        throw;
    }
    m_takingLock = false;
    if (m_waiting.isValid()) {
        notice(u"Got the write lock after %1 s"_s.arg(m_waiting.elapsed() / 1000));
    }
    return transaction;
}

void Kesz::beginSave()
{
    abandonSave();
    std::unique_ptr<Database> db;
    (void)connection(db);
    if (m_scratchSaves) {
        db->writeWithoutSync();
    }
    auto transaction = beginWrite(*db);
    m_saveDb = std::move(db);
    m_saveTransaction = std::move(transaction);
}

void Kesz::commitSave()
{
    if (!m_saveTransaction) {
        throw DbError(-1, u"commitSave without beginSave"_s);
    }
    m_saveTransaction->commit();
    m_saveTransaction.reset();
    m_saveDb.reset();
}

void Kesz::abandonSave() noexcept
{
    m_saveTransaction.reset(); // rolls back
    m_saveDb.reset();
}

void Kesz::requireNode() const
{
    // A blank name would give rows that belong to no node (R\ and below).
    if (m_nodename.trimmed().isEmpty()) {
        throw DbError(-1, u"this computer's name is blank: it cannot be recorded as a node"_s);
    }
}

qint16 Kesz::validLevel(const QVariant& stored, bool defaultRow) const
{
    const QString row = defaultRow ? u"the default row"_s : u"node "_s + m_nodename;
    bool isNumber = false;
    const qint64 level = stored.typeId() == QMetaType::LongLong || stored.typeId() == QMetaType::Int
                             ? (isNumber = true, stored.toLongLong())
                             : stored.toString().trimmed().toLongLong(&isNumber);
    if (!isNumber || stored.isNull()) {
        const qint16 used = defaultRow ? qint16(kestrom::db::kDefaultLevels) : qint16(-1);
        notice(u"The directory level stored for %1 is not a number (%2); %3 is used"_s.arg(
            row, stored.isNull() ? u"empty"_s : stored.toString(),
            used == -1 ? u"the default level"_s : QString::number(used)));
        return used;
    }
    if (level == -1 && !defaultRow) {
        return -1;
    }
    if (level < kestrom::db::kMinLevels || level > kestrom::db::kMaxLevels) {
        const qint16 used =
            qint16(std::clamp<qint64>(level, kestrom::db::kMinLevels, kestrom::db::kMaxLevels));
        notice(u"The directory level stored for %1 (%2) is outside %3 to %4; %5 is used"_s.arg(row)
                   .arg(level)
                   .arg(kestrom::db::kMinLevels)
                   .arg(kestrom::db::kMaxLevels)
                   .arg(used));
        return used;
    }
    return qint16(level);
}

QString Kesz::nodePath() const
{
    return kestrom::places::nodePath(m_nodename);
}

qint16 Kesz::DefaultDefaultLevel()
{
    std::unique_ptr<Database> owned;
    Database& db = connection(owned);
    const auto levels =
        db.query(u"SELECT Levels FROM Todo WHERE NodenameKey = ?"_s, {foldKey(m_defaultnodename)});
    return validLevel(levels->field(u"Levels"), true);
}

qint16 Kesz::DefaultLevel()
{
    requireNode();
    std::unique_ptr<Database> owned;
    Database& db = connection(owned);
    const QString sql = u"SELECT Levels FROM Todo WHERE NodenameKey = ? AND DirParentKey = 'r'"_s;
    // A node that has its row needs no write lock (on a crowded night others hold it); a new
    // one reads again and creates the row in one transaction, so that two programs of one node
    // starting at the same moment do not both add it.
    auto levels = db.query(sql, {foldKey(m_nodename)});
    std::unique_ptr<kestrom::db::Transaction> transaction;
    if (levels->eof()) {
        transaction = beginWrite(db);
        levels = db.query(sql, {foldKey(m_nodename)});
    }
    qint16 result = -1;
    if (levels->eof()) {
        const auto todo = db.openTable(u"Todo"_s);
        todo->addNew();
        todo->setField(u"Nodename", m_nodename);
        todo->setField(u"DirParent", kestrom::places::kRoot.toString());
        todo->setField(u"Levels", -1);
        todo->update();
    } else {
        result = validLevel(levels->field(u"Levels"), false);
    }
    if (result == -1) {
        const auto defaults = db.query(u"SELECT Levels FROM Todo WHERE NodenameKey = ?"_s,
                                       {foldKey(m_defaultnodename)});
        result = validLevel(defaults->field(u"Levels"), true);
    }
    if (transaction) {
        transaction->commit();
    }
    return result;
}

void Kesz::SetDefaultLevel(qint16 l)
{
    requireNode();
    std::unique_ptr<Database> owned;
    Database& db = connection(owned);
    const auto defaults =
        db.query(u"SELECT Levels FROM Todo WHERE NodenameKey = ?"_s, {foldKey(m_defaultnodename)});
    if (defaults->field(u"Levels").toInt() == l) {
        return;
    }
    const auto todo = db.openTable(u"Todo"_s);
    todo->setIndex(u"Todo");
    if (!todo->seek({m_nodename, kestrom::places::kRoot.toString()})) {
        throw DbError(-1, u"no Todo row for node "_s + m_nodename);
    }
    todo->edit();
    todo->setField(u"Levels", l);
    todo->update();
}

void Kesz::SetLogFile(const QString& logfilename)
{
    requireNode();
    std::unique_ptr<Database> owned;
    Database& db = connection(owned);
    const Params key = {foldKey(m_nodename), kestrom::places::kRootKey.toString()};
    const QString sql = u"SELECT LogFile FROM Todo WHERE NodenameKey = ? AND DirParentKey = ?"_s;
    const auto recorded = db.query(sql, key);
    if (recorded->eof()) {
        throw DbError(-1, u"no Todo row for node "_s + m_nodename);
    }
    // A path recorded by an earlier run needs no write lock.
    const QVariant path = recorded->field(u"LogFile");
    if (!path.isNull() && path.toString() == logfilename) {
        return;
    }
    // The log path alone: a node's login may change that column of its row and no other.
    const auto transaction = beginWrite(db);
    if (db.execute(u"UPDATE Todo SET LogFile = ? WHERE NodenameKey = ? AND DirParentKey = ?"_s,
                   Params{logfilename} + key)
        == 0) {
        // Read a moment ago: gone since, or out of this login's reach on a server.
        throw DbError(-1,
                      u"the Todo row of node %1 was not changed: it is gone, or the server's"
                      u" row policy keeps it from this login"_s.arg(m_nodename),
                      kestrom::Error::Kind::ReadOnly);
    }
    transaction->commit();
}

void Kesz::AddPeriod(const QDateTime& stamp)
{
    std::unique_ptr<Database> owned;
    Database& db = connection(owned);
    // The stamp is already recorded when another node's run of this period added it: passed
    // over without a failure (which a server would log, one per node on a crowded night). Any
    // other failure (a lock held too long, a damaged file) must not pass as success.
    db.execute(u"INSERT INTO Periods (pdate) VALUES (?) ON CONFLICT DO NOTHING"_s, {stamp});
}

QString Kesz::loginRefusal()
{
    requireNode();
    // A file has no logins: whoever may write it writes any node's rows.
    if (!kestrom::isServerLocation(m_dbpath)) {
        return {};
    }
    std::unique_ptr<Database> owned;
    Database& db = connection(owned);
    const QString login = db.loginName();
    if (login.isEmpty() || !db.hasTable(u"Kestrom_Logins"_s)) {
        return {};
    }
    const auto mapped = db.query(u"SELECT Nodename FROM Kestrom_Logins WHERE Login = ?"_s, {login});
    // A login mapped to no node (the owner's, an administrator's) is held by its grants alone.
    if (mapped->eof()) {
        return {};
    }
    const QString node = mapped->field(u"Nodename").toString();
    if (foldKey(node) == foldKey(m_nodename)) {
        return {};
    }
    return u"Login %1 writes node %2, and this computer is %3: nothing is measured or saved"_s.arg(
        login, node, m_nodename);
}

void Kesz::SaveFree(const QStringList& d, const QList<qint64>& f, const QList<qint64>& t,
                    qsizetype n)
{
    checkCount(u"SaveFree", n, {d.size(), f.size(), t.size()});
    requireNode();
    std::unique_ptr<Database> owned;
    Database& db = connection(owned);
    kestrom::db::Transaction transaction(db);
    const QString stamp = kestrom::dateTimeText(m_pdate);
    const QString parent = nodePath();
    const QString parentKey = foldKey(parent);
    db.execute(u"DELETE FROM Disks WHERE pdate = ? AND DiskParentKey = ?"_s, {stamp, parentKey});
    enum Column
    {
        Pdate,
        Disk,
        DiskParent,
        DiskFree,
        DiskSize,
        DiskKey,
        DiskParentKey
    };
    const auto disks =
        db.rowInserter(u"Disks"_s, {u"pdate"_s, u"Disk"_s, u"DiskParent"_s, u"DiskFree"_s,
                                    u"DiskSize"_s, u"DiskKey"_s, u"DiskParentKey"_s});
    disks->setText(Pdate, stamp);
    disks->setText(DiskParent, parent);
    disks->setText(DiskParentKey, parentKey);
    for (qsizetype i = 0; i < n; ++i) {
        if (d.at(i).size() >= kMaxText) {
            continue;
        }
        disks->setText(Disk, d.at(i));
        disks->setText(DiskKey, foldKey(d.at(i)));
        disks->setInt64(DiskFree, f.at(i));
        disks->setInt64(DiskSize, t.at(i));
        disks->insert();
    }
    transaction.commit();
}

void Kesz::SaveDirs(const QStringList& d, const QList<qint64>& s, qsizetype n, qint64 nodetotal)
{
    checkCount(u"SaveDirs", n, {d.size(), s.size()});
    requireNode();
    std::unique_ptr<Database> owned;
    Database& db = connection(owned);
    kestrom::db::Transaction transaction(db);
    const QString stamp = kestrom::dateTimeText(m_pdate);
    const QString node = nodePath();
    deleteNodeRows(db, stamp, m_nodename, node);

    // The stamp is bound once; a parent path and its key once per run of entries that share
    // it (the walk lays a directory's entries out together); leaf, its key and size per row.
    enum Column
    {
        Pdate,
        Dir,
        DirParent,
        Volmark,
        DirKey,
        DirParentKey
    };
    const auto dirs = db.rowInserter(u"Dirs"_s, {u"pdate"_s, u"Dir"_s, u"DirParent"_s, u"Volmark"_s,
                                                 u"DirKey"_s, u"DirParentKey"_s});
    dirs->setText(Pdate, stamp);
    // One Parents row for each run of consecutive entries that share a parent; gathered in the
    // same pass, written after the Dirs rows.
    QStringList parentRuns;
    QString path;
    QString key;
    bool parentBound = false;
    for (qsizetype i = 0; i < n; ++i) {
        path.clear();
        path.append(node);
        path.append(kestrom::places::kSeparator);
        path.append(d.at(i));
        const QStringView leaf = LeafName(path);
        const QStringView parent = ParentPath(path);
        const bool parentKept = !blank(parent) && parent.size() < kMaxText;
        if (parentKept && (parentRuns.isEmpty() || parent != parentRuns.constLast())) {
            parentRuns.append(parent.toString());
            parentBound = false;
        }
        if (!parentKept || blank(leaf) || s.at(i) == m_skip || leaf.size() >= kMaxText) {
            continue;
        }
        if (!parentBound) {
            // A saved entry's parent is always the run just gathered.
            dirs->setText(DirParent, parentRuns.constLast());
            foldKeyInto(parentRuns.constLast(), key);
            dirs->setText(DirParentKey, key);
            parentBound = true;
        }
        dirs->setText(Dir, leaf);
        foldKeyInto(leaf, key);
        dirs->setText(DirKey, key);
        dirs->setInt64(Volmark, s.at(i));
        dirs->insert();
    }
    dirs->setText(Dir, m_nodename);
    dirs->setText(DirKey, foldKey(m_nodename));
    dirs->setText(DirParent, kestrom::places::kRoot);
    dirs->setText(DirParentKey, kestrom::places::kRootKey);
    dirs->setInt64(Volmark, nodetotal);
    dirs->insert();

    const auto parents =
        db.rowInserter(u"Parents"_s, {u"pdate"_s, u"DirParent"_s, u"DirParentKey"_s});
    parents->setText(0, stamp);
    for (const QString& parent : std::as_const(parentRuns)) {
        parents->setText(1, parent);
        foldKeyInto(parent, key);
        parents->setText(2, key);
        parents->insert();
    }
    transaction.commit();
}

QString GetNodeName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return QString::fromLocal8Bit(name).trimmed();
}
