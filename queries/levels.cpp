#include "levels.h"

#include "database.h"
#include "optionrules.h"
#include "places.h"
#include "schema.h"

#include <QSet>
#include <QVariant>

#include <limits>

using namespace Qt::StringLiterals;

namespace kestrom::queries {

namespace {

QString defaultName()
{
    return QString::fromUtf16(kestrom::db::kDefaultNodeName);
}

// A stored Levels value as a 16-bit level; empty for NULL, a fraction, a text that is no whole
// number, or a number beyond 16 bits (never wrapped into range).
std::optional<qint16> storedLevel(const QVariant& value)
{
    qint64 n = 0;
    // Each stored type is first brought to a 64-bit whole number and then range-checked: 3.0 gives
    // 3, " 12 " gives 12, while 3.5 and 40000 give none.
    switch (value.typeId()) {
    case QMetaType::LongLong:
        n = value.toLongLong();
        break;
    case QMetaType::Double: {
        const double d = value.toDouble();
        // A double is accepted only if converting it to an integer and back leaves it unchanged,
        // which is how fractions are rejected.
        if (d != double(qint64(d))) {
            return std::nullopt;
        }
        n = qint64(d);
        break;
    }
    case QMetaType::QString: {
        bool ok = false;
        n = value.toString().trimmed().toLongLong(&ok);
        if (!ok) {
            return std::nullopt;
        }
        break;
    }
    default:
        return std::nullopt;
    }
    if (n < std::numeric_limits<qint16>::min() || n > std::numeric_limits<qint16>::max()) {
        return std::nullopt;
    }
    return qint16(n);
}

} // namespace

LevelRows readLevels(db::Database& db)
{
    const QString defaultKey = places::foldKey(defaultName());
    const QString rootKey = places::foldKey(places::kRoot);
    LevelRows result;
    QSet<QString> listed; // folded names of the rows listed so far
    // A plain scan returns the rows in the order they were added.
    db.forEach(u"SELECT Nodename, DirParent, Levels FROM Todo"_s, {}, [&](const db::Row& row) {
        LevelRow level;
        level.nodeName = row.text(0);
        const QString parent = row.text(1);
        const QString key = places::foldKey(level.nodeName);
        level.isDefault = key == defaultKey;
        const QVariant stored = row.value(2);
        level.levels = storedLevel(stored);
        level.storedLevels = stored.isNull() ? u"NULL"_s : stored.toString();

        // The default row must have the default name as its own parent, and every node row must
        // have the root as its parent.
        const QString expectedParent = level.isDefault ? defaultKey : rootKey;
        if (places::foldKey(parent) != expectedParent) {
            result.skipped.append(
                u"Todo row \"%1\" left out: its parent is \"%2\", not \"%3\""_s.arg(
                    level.nodeName, parent, level.isDefault ? defaultName() : places::kRoot));
            return;
        }
        // The first row of a folded name wins; later ones are only reported in skipped.
        if (listed.contains(key)) {
            result.skipped.append(
                level.isDefault
                    ? u"a second default row in Todo left out"_s
                    : u"a second Todo row for node \"%1\" left out"_s.arg(level.nodeName));
            return;
        }
        listed.insert(key);
        result.rows.append(level);
    });
    return result;
}

std::optional<LevelSetting> levelSetting(const QString& nodeName, bool isDefault, QStringView text)
{
    // An empty level here means the node follows the default. That differs from a returned
    // nullopt, which means the text was not accepted.
    if (!isDefault && text == kDefaultLevelText) {
        return LevelSetting{nodeName, false, std::nullopt};
    }
    // The default depth is never asked for: "<Default>" on the default row reads as no level.
    const std::optional<qint16> level =
        text == kDefaultLevelText ? std::nullopt : GetLevel(text, kFollowsDefault);
    if (!level) {
        return std::nullopt;
    }
    return LevelSetting{nodeName, isDefault, level};
}

QStringList saveLevels(db::Database& db, const QList<LevelSetting>& settings)
{
    QStringList skipped;
    QSet<QString> written; // folded names of the rows written so far
    const QString defaultKey = places::foldKey(defaultName());

    // The transaction is committed only after the loop, so an error raised mid-way leaves none of
    // the updates.
    db::Transaction transaction(db);
    const auto todo = db.openTable(u"Todo"_s);
    todo->setIndex(u"Todo");
    const qsizetype levels = todo->fieldIndex(u"Levels");
    for (const LevelSetting& setting : settings) {
        const QString name = setting.isDefault ? defaultName() : setting.nodeName;
        const QString shown = setting.isDefault ? kDefaultLevelText.toString() : name;
        if (setting.isDefault && !setting.level) {
            skipped.append(u"the default row was not saved: it needs a number"_s);
            continue;
        }
        const QString key = setting.isDefault ? defaultKey : places::foldKey(name);
        if (written.contains(key)) {
            skipped.append(u"a second level for \"%1\" was not saved"_s.arg(shown));
            continue;
        }
        const QString parent = setting.isDefault ? defaultName() : places::kRoot.toString();
        if (!todo->seek({name, parent})) {
            skipped.append(u"no Todo row for \"%1\": its level was not saved"_s.arg(shown));
            continue;
        }
        // A name is marked as written only after its row was found, so a failed seek does not
        // block a later setting for that name.
        written.insert(key);
        todo->edit();
        // A node with no level of its own is stored as kFollowsDefault.
        todo->setField(levels, int(setting.level.value_or(kFollowsDefault)));
        todo->update();
    }
    transaction.commit();
    return skipped;
}

} // namespace kestrom::queries
