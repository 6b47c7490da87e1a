// What the main window shows for the boxes' pair of periods: the recorded periods in the boxes,
// the tree of the pair and the list of the shown place read in one go, the list's columns and
// order, and the first screen. The user's handlers above call these.
#include "clientutilities.h"
#include "compare.h"
#include "comparelistmodel.h"
#include "kestromc.h"
#include "kestromcinternal.h"
#include "periods.h"
#include "places.h"
#include "placetreemodel.h"
#include "settings.h"
#include "windowparts.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// The width of the widest of `texts` in `font` (pixels), measured no further once one is
// `enough` wide. Shaping a text costs microseconds, too long for thousands of names: the sum of
// its characters' advances (each measured once) tells closely how wide a text can be, since
// kerning narrows far more than it widens, so texts are shaped widest first until none left can
// be wider (an allowance covers rounding and a widening pair). Texts beyond Latin-1 are always
// shaped.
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

void KestromC::ReadPeriods()
{
    QList<QDateTime> periods;
    (void)readScreen([&periods](kestrom::db::Database& db) { periods = queries::readPeriods(db); });
    m_periodCount = periods.size();
    if (m_periodCount > 0) {
        m_periodDates = periods;
    }
}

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

void KestromC::fillPeriodBoxes(QComboBox* first, QComboBox* second)
{
    if (m_periodCount == 0) {
        return;
    }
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
    const qsizetype entry = queries::comparisonPeriod(m_periodDates, ok ? rule : -1, m_lastlooked);
    if (entry < 0) {
        second->setCurrentIndex(-1);
        MessageRequest request;
        request.text = u"Incorect value for CompareField in LoadPeriods"_s;
        kestrom::showMessage(this, request);
        return;
    }
    second->setCurrentIndex(int(entry));
}

QDateTime KestromC::periodOf(const QComboBox* box) const
{
    const int index = box->currentIndex();
    return index >= 0 && index < m_periodCount ? m_periodDates[index] : QDateTime();
}

void KestromC::showPairInBoxes(const std::pair<QDateTime, QDateTime>& pair)
{
    const QScopedValueRollback loading(m_loadingPeriods, true);
    m_p1->setCurrentIndex(int(m_periodDates.indexOf(pair.first)));
    m_p2->setCurrentIndex(int(m_periodDates.indexOf(pair.second)));
}

void KestromC::MakeLColumns()
{
    m_listModel->setColumns(m_p1->currentText(), m_p2->currentText(),
                            m_p1->currentText() == m_p2->currentText());
    m_listModel->setP1Later(periodOf(m_p1) >= periodOf(m_p2));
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

void KestromC::TreeAllParents()
{
    (void)showScreen(QString(), true);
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
    Q_EMIT screenShown();
    return Screen::Shown;
}

void KestromC::loadTree(const QList<QString>& paths)
{
    const bool rebuilt = m_treeBuilt && m_treeModel->nodeCount() > 0;
    m_treeBuilt = true;
    {
        const QScopedValueRollback selecting(m_selecting, true);
        if (rebuilt) {
            // Another pair of periods: the tree shows as a new one would, only the root open,
            // while the places both pairs hold stay where they are.
            m_t->collapseAll();
        } else {
            m_treeModel->clear();
        }
        m_t->expand(m_treeModel->addRoot(u"All"_s));
    }
    setStatus(u"Loading tree..."_s);
    const QScopedValueRollback selecting(m_selecting, true);
    // Each computer shows as soon as it is in, while the rest loads; computers that come in
    // sooner than a screen refresh or two after the last paint wait for the next one.
    QElapsedTimer painted;
    const auto computerAdded = [this, &painted] {
        if (!painted.isValid() || painted.hasExpired(kRepaintMs)) {
            m_t->viewport()->repaint();
            painted.start();
        }
    };
    if (rebuilt) {
        m_treeModel->syncPaths(paths, computerAdded);
        // Open again where the tree was loaded afresh (a new root: `root` is gone with the old).
        m_t->expand(m_treeModel->index(0, 0));
    } else {
        m_treeModel->appendPaths(paths, computerAdded);
    }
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

void KestromC::selectNode(const QString& k)
{
    const QModelIndex node = m_treeModel->indexOfKey(k);
    if (node.isValid()) {
        const QScopedValueRollback selecting(m_selecting, true);
        m_t->setCurrentIndex(node);
    }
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

void KestromC::ShowFirstScreen()
{
    MakeLColumns();
    setListSort(settingNumber(u"Options", u"ListSortKey", 1, 0, 3),
                settingNumber(u"Options", u"ListSortOrder", 1, 0, 1));
    const QString root = places::kRootKey.toString();
    m_shownKey = root;
    m_selectedKey = root;
    if (showScreen(root, true) == Screen::Shown) {
        m_t->expand(m_treeModel->indexOfKey(root));
        selectNode(root);
    }
    // The list is what the user works in: Copy copies it, the arrows move in it.
    m_l->setFocus();
}
