// The main window's two period boxes: the recorded periods, the pair the boxes start with, and
// what a change of either box shows again.
#include "clientutilities.h"
#include "comparelistmodel.h"
#include "kestromc.h"
#include "messagebox.h"
#include "periods.h"
#include "placetreemodel.h"
#include "settings.h"
#include "windowparts.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QTreeView>

using namespace Qt::StringLiterals;
using kestrom::MessageRequest;
namespace queries = kestrom::queries;
namespace viewer = kestrom::viewer;

// Reads the recorded periods through readScreen and ignores its result. m_periodCount always takes
// the new count, even zero, but m_periodDates keeps its old list when nothing was read.
void KestromC::ReadPeriods()
{
    QList<QDateTime> periods;
    (void)readScreen([&periods](kestrom::db::Database& db) { periods = queries::readPeriods(db); });
    m_periodCount = periods.size();
    if (m_periodCount > 0) {
        m_periodDates = periods;
    }
}

// Uses LastLooked1 unless it falls at or after today's midnight; then it uses LastLooked2. For
// example, LastLooked1 at 09:00 today is not before midnight today, so LastLooked2 is read. A
// missing or unreadable setting counts as now.
void KestromC::ReadLastLooked()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime today(now.date(), QTime(0, 0));
    const auto stored = [&now](QStringView key) {
        const QString text = kestrom::readSettingText(u"Usage", key, QString());
        const QDateTime when = viewer::periodFromText(text);
        return when.isValid() ? when : now;
    };
    m_lastlooked = stored(u"LastLooked1");
    if (today <= m_lastlooked) {
        m_lastlooked = stored(u"LastLooked2");
    }
}

void KestromC::LoadPeriods(QComboBox* first, QComboBox* second)
{
    // Refills the boxes first. The check below then compares what the refilled boxes name against
    // the pair the list was last loaded for.
    fillPeriodBoxes(first, second);
    // The main window's boxes may name another pair now (the comparison rule changed): the tree
    // and the list follow them.
    if (first == m_p1 && second == m_p2 && m_loaded
        && m_listPeriods != std::pair(periodOf(m_p1), periodOf(m_p2))) {
        // Runs only for the main window's own boxes, once the first screen is loaded.
        CheckPeriods();
    }
}

void KestromC::fillPeriodBoxes(QComboBox* first, QComboBox* second)
{
    if (m_periodCount == 0) {
        return;
    }
    // CheckPeriods returns at once while this flag is set. Clearing and refilling the boxes
    // therefore fires currentIndexChanged without showing a screen.
    const QScopedValueRollback loading(m_loadingPeriods, true);
    first->clear();
    second->clear();
    for (qsizetype i = 0; i < m_periodCount; ++i) {
        const QString text = viewer::periodText(m_periodDates[i]);
        first->addItem(text, m_periodDates[i]);
        second->addItem(text, m_periodDates[i]);
    }
    first->setCurrentIndex(0);

    const QString compareWhen = kestrom::readSettingText(u"Options", u"CompareWhen", u"0"_s);
    bool ok = false;
    const int rule = compareWhen.trimmed().toInt(&ok);
    const QDateTime newest = m_periodDates.first();
    qsizetype entry = -1;
    // A setting that is not a whole number, or a rule outside 0 to 5, goes to the default case.
    switch (ok ? rule : -1) {
    case 0:
        entry = queries::periodAtOrBefore(m_periodDates, m_lastlooked);
        break;
    case 1:
        // Picks the period after the newest in the list, or the newest itself when only one is
        // recorded.
        entry = m_periodCount > 1 ? 1 : 0;
        break;
    case 2:
        entry = queries::periodAtOrBefore(m_periodDates, queries::weekTarget(newest));
        break;
    case 3:
        entry = queries::periodAtOrBefore(m_periodDates, queries::monthTarget(newest));
        break;
    case 4:
        entry = queries::periodAtOrBefore(m_periodDates, queries::yearTarget(newest));
        break;
    case 5:
        // Picks the last entry in the list.
        entry = m_periodCount - 1;
        break;
    default: {
        // The second box is left with no choice, while the first box keeps index 0.
        second->setCurrentIndex(-1);
        MessageRequest request;
        request.text = u"Incorect value for CompareField in LoadPeriods"_s;
        kestrom::showMessage(this, request);
        return;
    }
    }
    second->setCurrentIndex(int(entry));
}

QDateTime KestromC::periodOf(const QComboBox* box) const
{
    const int index = box->currentIndex();
    // Gives an invalid QDateTime for an empty box (-1) or for an index past the recorded periods.
    return index >= 0 && index < m_periodCount ? m_periodDates[index] : QDateTime();
}

void KestromC::CheckPeriods()
{
    if (m_loadingPeriods || !m_loaded || m_database == nullptr) {
        return;
    }
    // Keys are taken before showScreen rebuilds the tree and list, so the same node and row can be
    // found again afterwards.
    const QString treeKey = m_treeModel->keyOf(m_t->currentIndex());
    QString listKey;
    const QModelIndexList rows = m_l->selectionModel()->selectedRows();
    if (!rows.isEmpty()) {
        listKey = m_listModel->rowKey(rows.first().row());
    }
    // Focus returns to the list only if its selected row is also the key the user chose last.
    const bool listWasChosen = !listKey.isEmpty() && listKey == m_selectedKey;

    MakeLColumns();
    const QString shown = m_shownKey;
    // Re-reads both the tree and the list for the place shown now, under the new pair.
    switch (showScreen(shown, true)) {
    case Screen::Dropped:
        return;
    case Screen::Failed:
        // The boxes name the pair that the tree and the list still show.
        showPairInBoxes(m_listPeriods);
        MakeLColumns();
        loadList(m_listKey, m_listChildren, m_listPeriods.first == m_listPeriods.second);
        m_sb->clearMessage();
        return;
    case Screen::Shown:
        break;
    }
    if (m_treeModel->indexOfKey(treeKey).isValid()) {
        selectNode(treeKey);
        t_NodeClick(treeKey);
    }
    const int row = m_listModel->rowOfKey(listKey);
    if (row >= 0) {
        // The flag makes the list's selectionChanged handler skip l_Click for this selection,
        // which the window makes itself.
        const QScopedValueRollback selecting(m_selecting, true);
        m_l->setCurrentIndex(m_listModel->index(row, 0));
    }
    if (listWasChosen) {
        m_l->setFocus();
    } else {
        m_t->setFocus();
    }
}

// A date no longer in m_periodDates gives indexOf -1, which leaves that box with no choice.
void KestromC::showPairInBoxes(const std::pair<QDateTime, QDateTime>& pair)
{
    const QScopedValueRollback loading(m_loadingPeriods, true);
    m_p1->setCurrentIndex(int(m_periodDates.indexOf(pair.first)));
    m_p2->setCurrentIndex(int(m_periodDates.indexOf(pair.second)));
}
