// The main window's tree of recorded places: its load for the boxes' pair of periods, a click
// on a node, and finding a node by key.
#include "compare.h"
#include "comparelistmodel.h"
#include "kestromc.h"
#include "kestromcinternal.h"
#include "places.h"
#include "placetreemodel.h"

#include <QElapsedTimer>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QTreeView>

using namespace Qt::StringLiterals;
using kestrom::viewer::mainwindow::kRepaintMs;
using kestrom::viewer::mainwindow::settingNumber;
namespace places = kestrom::places;
namespace queries = kestrom::queries;

void KestromC::TreeAllParents()
{
    (void)showScreen(QString(), true);
}

void KestromC::loadTree(const QList<QString>& paths)
{
    m_treeBuilt = true;
    {
        const QScopedValueRollback selecting(m_selecting, true);
        m_treeModel->clear();
        const QModelIndex root = m_treeModel->addRoot(u"All"_s);
        m_t->expand(root);
    }
    setStatus(u"Loading tree..."_s);
    const QScopedValueRollback selecting(m_selecting, true);
    // Each computer shows as soon as it is in, while the rest loads; computers that come in
    // sooner than a screen refresh or two after the last paint wait for the next one.
    QElapsedTimer painted;
    m_treeModel->appendPaths(paths, [this, &painted] {
        if (!painted.isValid() || painted.hasExpired(kRepaintMs)) {
            m_t->viewport()->repaint();
            painted.start();
        }
    });
}

void KestromC::selectNode(const QString& k)
{
    const QModelIndex node = m_treeModel->indexOfKey(k);
    if (node.isValid()) {
        const QScopedValueRollback selecting(m_selecting, true);
        m_t->setCurrentIndex(node);
    }
}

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
