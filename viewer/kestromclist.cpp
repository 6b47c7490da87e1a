// The main window's list comparing the entries below the shown place: its columns, its rows
// for the boxes' pair of periods, its widths and its order.
#include "compare.h"
#include "comparelistmodel.h"
#include "kestromc.h"

#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStatusBar>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;
namespace models = kestrom::models;
namespace queries = kestrom::queries;

namespace {

// wide. Shaping a text costs microseconds, too long for thousands of names: the sum of its
// characters' advances (each measured once) tells closely how wide a text can be, since
// kerning narrows far more than it widens, so texts are shaped widest first until none left
// can be wider (an allowance covers rounding and a widening pair). Texts beyond Latin-1 are
// always shaped.
int widestText(const QStringList& texts, const QFont& font, int enough)
{
    const QFontMetrics metrics(font);
    const QFontMetricsF advances(font);
    std::array<qreal, 256> advance;
    advance.fill(-1);
    std::vector<std::pair<qreal, qsizetype>> bounds; // upper bound, index in texts
    bounds.reserve(std::size_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        qreal bound = 1 + 0.25 * qreal(texts[i].size());
        for (const QChar c : texts[i]) {
            if (c.unicode() > 0xff) {
                bound = std::numeric_limits<qreal>::infinity();
                break;
            }
            qreal& known = advance[c.unicode()];
            if (known < 0) {
                known = advances.horizontalAdvance(c);
            }
            bound += known;
        }
        bounds.emplace_back(bound, i);
    }
    std::sort(bounds.begin(), bounds.end(), std::greater<>());
    int widest = 0;
    for (const auto& [bound, i] : bounds) {
        if (bound <= widest || widest >= enough) {
            break;
        }
        widest = qMax(widest, metrics.horizontalAdvance(texts[i]));
    }
    return widest;
}

} // namespace

void KestromC::MakeLColumns()
{
    m_listModel->setColumns(m_p1->currentText(), m_p2->currentText(),
                            m_p1->currentText() == m_p2->currentText());
    m_l->repaint();
    const int w = int(std::floor((twips(m_l->width()) - 1515) / 4));
    if (w > 0) {
        setColumnWidths(px(w));
    }
    m_l->header()->setSortIndicator(m_listModel->sortColumn(), m_listModel->sortOrder());
}

void KestromC::MakeL(const QString& d)
{
    (void)showScreen(d, false);
}

KestromC::Screen KestromC::showScreen(const QString& d, bool withTree)
{
    const int screen = ++m_screen;
    const QDateTime first = periodOf(m_p1);
    const QDateTime second = periodOf(m_p2);
    // No rows under a selection they do not belong to: the list stays empty while it is read.
    if (!d.isEmpty()) {
        m_listModel->clearRows();
    }
    setCursor(Qt::WaitCursor);
    setStatus(withTree ? u"Issuing Tree SQL query..."_s : u"Issuing List SQL query ..."_s);
    QList<QString> paths;
    QList<queries::ChildSizes> children;
    const ScreenRead read = readScreen([&, d = QString(d)](kestrom::db::Database& db) {
        if (withTree) {
            paths = queries::parentsOfPair(db, first, second);
        }
        if (!d.isEmpty()) {
            children = queries::childrenOfPair(db, d, first, second);
        }
    });
    if (screen != m_screen || read == ScreenRead::Closed) {
        // The user moved on meanwhile: the later screen shows instead. Or the window closes.
        return Screen::Dropped;
    }
    unsetCursor();
    if (read == ScreenRead::Failed) {
        // What was shown stays: the list's rows, and the tree's node they belong to.
        m_shownKey = m_listKey;
        m_selectedKey = m_listKey;
        selectNode(m_listKey);
        loadList(m_listKey, m_listChildren, m_listPeriods.first == m_listPeriods.second);
        m_sb->clearMessage();
        return Screen::Failed;
    }
    if (withTree) {
        loadTree(paths);
    }
    if (!d.isEmpty()) {
        m_listPeriods = {first, second};
        m_listKey = d;
        m_listChildren = children;
        loadList(d, children, first == second);
    }
    setStatus(m_shownKey.mid(2));
    return Screen::Shown;
}

void KestromC::loadList(const QString& d, const QList<queries::ChildSizes>& children, bool same)
{
    m_listModel->clearRows();
    if (!children.isEmpty()) {
        setStatus(u"Loading list..."_s);
        const qint64 c = m_listModel->addRows(
            d, children, same, [this](qint64 readSoFar) { setStatus(QString::number(readSoFar)); });
        setStatus(QString::number(c));
        setStatus(u"Calculating change..."_s);
        m_listModel->calculateChange();
        setStatus(u"Sorting..."_s);
        m_listModel->sort(m_listModel->sortColumn(), m_listModel->sortOrder());
        m_l->header()->setSortIndicator(m_listModel->sortColumn(), m_listModel->sortOrder());
        // The names read whole where the list has room: up to half its width, and never so wide
        // that the other columns leave the list. Besides the text a name needs room for the
        // icon and the item's margins.
        const int others = m_l->header()->length()
                           - m_l->header()->sectionSize(models::CompareListModel::NameColumn);
        const int room = qMin(m_l->viewport()->width() / 2, m_l->viewport()->width() - others);
        const int besides = m_l->iconSize().width() + m_l->fontMetrics().height() * 2;
        QStringList texts;
        texts.reserve(m_listModel->rowCount());
        for (int r = 0; r < m_listModel->rowCount(); ++r) {
            texts.append(m_listModel->index(r, 0).data().toString());
        }
        const int names = qMin(widestText(texts, m_l->font(), room - besides) + besides, room);
        if (names > m_l->header()->sectionSize(models::CompareListModel::NameColumn)) {
            m_l->header()->resizeSection(models::CompareListModel::NameColumn, names);
        }
    }
}

void KestromC::setColumnWidths(int width)
{
    // Never narrower than the heading with its sort mark: a cut heading reads as another word.
    const QStyle* style = m_l->header()->style();
    const int extra = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, m_l->header())
                      + style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, m_l->header())
                      + 2 * style->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, m_l->header());
    for (int c = 0; c < m_listModel->columnCount(); ++c) {
        const QString heading = m_listModel->headerData(c, Qt::Horizontal).toString();
        const int needed = m_l->header()->fontMetrics().horizontalAdvance(heading) + extra;
        m_l->header()->resizeSection(c, qMax(width, needed));
    }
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

void KestromC::setListSort(int column, int order)
{
    if (!m_listModel->hasColumns()) {
        return;
    }
    const Qt::SortOrder sortOrder = order == 0 ? Qt::AscendingOrder : Qt::DescendingOrder;
    m_listModel->sort(column, sortOrder);
    m_l->header()->setSortIndicator(m_listModel->sortColumn(), sortOrder);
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
