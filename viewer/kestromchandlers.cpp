// The main window's answers to the user: a click on a node of the tree, on a row of the list or
// on a column's heading, and another period in a box (also when another window or the Options
// dialog changed what the boxes hold); finding a node by key.
#include "comparelistmodel.h"
#include "kestromc.h"
#include "kestromcinternal.h"
#include "placetreemodel.h"

#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QTreeView>

void KestromC::t_NodeClick(const QString& k)
{
    if (!m_treeBuilt || k.isEmpty()) {
        return;
    }
    m_selectedKey = k;
    if (k == m_shownKey) {
        return;
    }
    const QString key = k; // `k` may be one of the window's own keys, changed below
    m_shownKey = key;
    selectNode(key);
    (void)showScreen(key, false);
}

bool KestromC::FindT(const QString& k)
{
    const QModelIndex node = m_treeModel->indexOfKey(k);
    if (!node.isValid()) {
        return false;
    }
    for (QModelIndex above = node.parent(); above.isValid(); above = above.parent()) {
        m_t->expand(above);
    }
    m_t->scrollTo(node);
    const QString key = m_treeModel->keyOf(node);
    t_NodeClick(key);
    // The node may have gone while its list was read (the user chose other periods).
    selectNode(m_shownKey);
    return true;
}

void KestromC::l_Click()
{
    const QModelIndexList rows = m_l->selectionModel()->selectedRows();
    if (m_listModel->rowCount() == 0 || rows.isEmpty()) {
        return;
    }
    m_selectedKey = m_listModel->rowKey(rows.first().row());
    setStatus(m_selectedKey.mid(2));
}

void KestromC::l_ColumnClick(int i)
{
    if (!m_listModel->hasColumns() || i < 1 || i > m_listModel->columnCount()) {
        return;
    }
    const int column = i - 1;
    Qt::SortOrder order = m_listModel->sortOrder();
    if (column == m_listModel->sortColumn()) {
        order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        const QString heading = m_listModel->headerData(column, Qt::Horizontal).toString();
        order = heading.startsWith(u"Size"_s) || heading.startsWith(u"Change"_s)
                    ? Qt::DescendingOrder
                    : Qt::AscendingOrder;
    }
    m_listModel->sort(column, order);
    m_l->header()->setSortIndicator(column, order);
}

void KestromC::LoadPeriods(QComboBox* first, QComboBox* second)
{
    fillPeriodBoxes(first, second);
    // The main window's boxes may name another pair now (the comparison rule changed): the tree
    // and the list follow them.
    if (first == m_p1 && second == m_p2 && m_loaded
        && m_listPeriods != std::pair(periodOf(m_p1), periodOf(m_p2))) {
        CheckPeriods();
    }
}

void KestromC::CheckPeriods()
{
    if (m_loadingPeriods || !m_loaded || m_database == nullptr) {
        return;
    }
    const QString treeKey = m_treeModel->keyOf(m_t->currentIndex());
    QString listKey;
    const QModelIndexList rows = m_l->selectionModel()->selectedRows();
    if (!rows.isEmpty()) {
        listKey = m_listModel->rowKey(rows.first().row());
    }
    const bool listWasChosen = !listKey.isEmpty() && listKey == m_selectedKey;

    MakeLColumns();
    const QString shown = m_shownKey;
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
        const QScopedValueRollback selecting(m_selecting, true);
        m_l->setCurrentIndex(m_listModel->index(row, 0));
    }
    if (listWasChosen) {
        m_l->setFocus();
    } else {
        m_t->setFocus();
    }
}

void KestromC::comparisonChanged()
{
    LoadPeriods(m_p1, m_p2);
}

void KestromC::historyPurged()
{
    ReadPeriods();
    LoadPeriods(m_p1, m_p2);
}
